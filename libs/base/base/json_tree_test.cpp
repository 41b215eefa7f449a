#include "base/json_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace base::json {
namespace {

struct ParseCase {
  const char* name;
  std::string text;
  std::string expected;  // the error's text, or the compact form of the value
};

TEST(JsonParse, MessagesAndPositionsFollowSerdeJson) {
  const ParseCase cases[] = {
      {"empty input", "", "EOF while parsing a value at line 1 column 0"},
      {"only whitespace", " \n ", "EOF while parsing a value at line 2 column 1"},
      {"bare word", "yes", "expected value at line 1 column 1"},
      {"misspelt literal", "nul!", "expected ident at line 1 column 4"},
      {"cut literal", "tru", "EOF while parsing a value at line 1 column 3"},
      {"trailing text", "{} x", "trailing characters at line 1 column 4"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"key not a string", "{1: 2}", "key must be a string at line 1 column 2"},
      {"trailing comma in object", "{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"trailing comma in array", "[1, ]", "trailing comma at line 1 column 5"},
      {"missing comma in array", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"missing comma in object", "{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"cut array", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"cut array after value", "[1", "EOF while parsing a list at line 1 column 2"},
      {"cut object", "{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"cut string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"raw control character", "\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"bad escape", "\"\\q\"", "invalid escape at line 1 column 3"},
      {"lone trailing surrogate", "\"\\udc00\"",
       "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate alone", "\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"invalid UTF-8", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"invalid UTF-8 after plain text", "\"ab\xff\"", "invalid unicode code point at line 1 column 5"},
      {"raw control character after plain text", "\"abc\ndef\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"minus alone", "-x", "invalid number at line 1 column 2"},
      {"no fraction digits", "1.x", "invalid number at line 1 column 3"},
      {"no exponent digits", "1ex", "invalid number at line 1 column 3"},
      {"too large", "1e400", "number out of range at line 1 column 5"},
      {"position on a later line", "{\n  \"a\": [1,\n  2 3]\n}",
       "expected `,` or `]` at line 3 column 5"},
      // Values.
      {"integers and floats", "[0, -5, 18446744073709551615, 1.5, -0, 1e2]",
       "[0,-5,18446744073709551615,1.5,-0.0,100.0]"},
      {"above u64 becomes a float", "18446744073709551616", "1.8446744073709552e19"},
      {"plain text between escapes", "\"ab\\\"cd\\\\ef\\u0001gh\x7f \xc3\xa9 \\tij\"",
       "\"ab\\\"cd\\\\ef\\u0001gh\x7f \xc3\xa9 \\tij\""},
      {"escapes and surrogate pairs", "\"\\u00e9\\ud83d\\ude00\\n\\/\"", "\"é😀\\n/\""},
      {"duplicate key keeps the last value in the first place", "{\"a\":1,\"b\":2,\"a\":3}",
       "{\"a\":3,\"b\":2}"},
  };
  for (const auto& c : cases) {
    auto got = parse(c.text);
    std::string text = got ? to_text(*got, Style::compact) : got.error().text();
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

TEST(JsonParse, NestingStopsAtTheLimit) {
  std::string ok(kDepthLimit - 1, '[');
  ok += std::string(kDepthLimit - 1, ']');
  EXPECT_TRUE(parse(ok).has_value());

  std::string deep(kDepthLimit, '[');
  deep += std::string(kDepthLimit, ']');
  auto got = parse(deep);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "recursion limit exceeded at line 1 column 128");

  // Far deeper than any stack would take: must fail, not crash.
  std::string huge(1'000'000, '[');
  EXPECT_FALSE(parse(huge).has_value());
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parse(objects).has_value());
}

TEST(JsonWrite, DeepValuesWriteWithoutRecursion) {
  Value v = Value::array();
  for (int i = 0; i < 100'000; ++i) {
    Value outer = Value::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  std::string text = to_text(v, Style::compact);
  EXPECT_EQ(text.size(), 2u * 100'001u);
  EXPECT_FALSE(tree_of(v).has_value());
}

TEST(JsonWrite, ShortestFloats) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.2, "0.2"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;

  // A float keeps its own shortest form when stored as a double.
  EXPECT_EQ(format_double(widen_float(0.2f)), "0.2");
  EXPECT_EQ(format_double(widen_float(0.7f)), "0.7");
  EXPECT_EQ(format_double(static_cast<double>(0.2f)), "0.20000000298023224");
  EXPECT_EQ(static_cast<float>(widen_float(0.1f)), 0.1f);
}

TEST(JsonWrite, PrettyLayoutAndEscapes) {
  auto value = parse(R"({"a": [], "b": {}, "c": [1, {"d": "x"}], "e": "q\"\\/\u0001\u001f\b\f\n\r\tü\u007f"})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_text(*value),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": \"x\"\n"
            "    }\n"
            "  ],\n"
            "  \"e\": \"q\\\"\\\\/\\u0001\\u001f\\b\\f\\n\\r\\tü\x7f\"\n"
            "}");
  EXPECT_EQ(to_text(*value, Style::compact),
            "{\"a\":[],\"b\":{},\"c\":[1,{\"d\":\"x\"}],\"e\":\"q\\\"\\\\/\\u0001\\u001f\\b\\f\\n\\r\\tü\x7f\"}");
  EXPECT_EQ(to_text(Value(42)), "42");
  EXPECT_EQ(to_text(Value::array()), "[]");
}

TEST(JsonWrite, SortedKeysAtEveryDepthInByteOrder) {
  // Upper case before lower, a prefix before its longer key, UTF-8 after ASCII; arrays keep
  // their order.
  const std::string text = R"({"z": 1, "é": 2, "a": {"b": [3, {"y": 4, "x": 5}], "B": null}, "aa": [], "A": {}})";
  auto value = parse(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_text(*value, Style::compact, KeyOrder::sorted),
            R"({"A":{},"a":{"B":null,"b":[3,{"x":5,"y":4}]},"aa":[],"z":1,"é":2})");
  // The order of nlohmann's std::map, which peers of a sorted wire form often write with.
  EXPECT_EQ(to_text(*value, Style::compact, KeyOrder::sorted), nlohmann::json::parse(text).dump());
  auto resorted = parse(to_text(*value, Style::compact, KeyOrder::sorted));
  ASSERT_TRUE(resorted.has_value());
  EXPECT_EQ(to_text(*value, Style::pretty, KeyOrder::sorted), to_text(*resorted, Style::pretty));
  EXPECT_EQ(to_text(*value, Style::compact, KeyOrder::as_given), to_text(*value, Style::compact));
}

TEST(JsonWrite, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  Value v = std::string("a\xff" "b\xc3");
  std::string text = to_text(v);
  EXPECT_EQ(text, "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  EXPECT_TRUE(parse(text).has_value());
}

TEST(JsonError, PathForms) {
  Error e = Error("boom")
                .within(Segment::of_key("output"))
                .within(Segment::of_index(2))
                .within(Segment::of_key("replacements"));
  EXPECT_EQ(e.path_text(), "replacements[2].output");
  EXPECT_EQ(e.json_pointer(), "/replacements/2/output");
  EXPECT_EQ(Error("x").path_text(), ".");
  EXPECT_EQ(Error("x").json_pointer(), "");
  EXPECT_EQ(Error("x").within(Segment::of_key("a/b~c")).json_pointer(), "/a~1b~0c");
  EXPECT_EQ(Error("x").within(Segment::of_index(0)).path_text(), "[0]");
}

}  // namespace
}  // namespace base::json
