#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/report.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace demo {

enum class Mode : std::uint8_t { hold, toggle };
constexpr auto json_words(base::json::For<Mode>) {
  return base::json::words<Mode>("Mode", "hold", "toggle");
}

enum class Corner : std::uint8_t { top_right, top_left, bottom_right, bottom_left };
constexpr auto json_words(base::json::For<Corner>) {
  return base::json::words<Corner>("Corner", "top_right", "top_left", "bottom_right",
                                   "bottom_left");
}

enum class Only : std::uint8_t { one };
constexpr auto json_words(base::json::For<Only>) { return base::json::words<Only>("Only", "one"); }

struct Calendar {
  bool remind = true;
  std::uint8_t lead_minutes = 1;
  float volume = 0.5f;
  double ratio = 0.25;
  std::int16_t offset = 0;
  std::vector<std::string> excluded;
  std::optional<std::string> folder;
};
const base::json::Record<Calendar>& json_record(base::json::For<Calendar>) {
  using base::json::field;
  static const auto record = base::json::record<Calendar>(
      "Calendar", field("remind", &Calendar::remind), field("lead_minutes", &Calendar::lead_minutes),
      field("volume", &Calendar::volume), field("ratio", &Calendar::ratio),
      field("offset", &Calendar::offset), field("excluded", &Calendar::excluded).skip_if_empty(),
      field("folder", &Calendar::folder));
  return record;
}

// A name given either as a string or as {"name": "..."} (an older form).
struct Label {
  std::string name;
};
inline base::json::Result<Label> read_label(const base::json::Node& node) {
  if (node.is_object()) {
    if (const auto* name = node.find("name")) {
      auto got = base::json::read<std::string>(*name);
      if (!got) return std::unexpected(std::move(got).error().within(base::json::Segment::of_key("name")));
      return Label{*got};
    }
  }
  auto got = base::json::read<std::string>(node);
  if (!got) return std::unexpected(std::move(got).error());
  return Label{*got};
}
inline base::json::Result<base::json::Value> write_label(const Label& label) {
  return base::json::Value(label.name);
}

struct Settings {
  std::optional<base::json::Value> raw;
  Mode mode = Mode::hold;
  Calendar calendar;
  Label label{"default"};
  std::map<std::string, bool> groups;
  std::optional<Corner> corner;
  bool notice = false;
  std::vector<std::string> retired;
  std::vector<std::string> migrations{"a", "b"};
};
const base::json::Record<Settings>& json_record(base::json::For<Settings>) {
  using base::json::field;
  static const auto record = base::json::record<Settings>(
      "Settings", field("raw", &Settings::raw).skip_if_none(), field("mode", &Settings::mode),
      field("calendar", &Settings::calendar).alias("old_calendar"),
      field("label", &Settings::label).read_with(read_label).write_with(write_label),
      field("groups", &Settings::groups).skip_if_empty(), field("corner", &Settings::corner),
      field("notice", &Settings::notice).skip_if_false(),
      field("retired", &Settings::retired).read_only(), field("migrations", &Settings::migrations));
  return record;
}

struct Pair {
  std::string heard;
  std::string written;
};
const base::json::Record<Pair>& json_record(base::json::For<Pair>) {
  using base::json::field;
  static const auto record = base::json::record<Pair>("Pair", field("heard", &Pair::heard).required(),
                                  field("written", &Pair::written));
  return record;
}

// Untagged: a plain key name or a chord.
struct Chord {
  std::vector<std::string> keys;
};
const base::json::Record<Chord>& json_record(base::json::For<Chord>) {
  static const auto record = base::json::record<Chord>("Chord", base::json::field("keys", &Chord::keys).required());
  return record;
}
struct Shortcut : std::variant<std::string, Chord> {
  using variant::variant;
};
const base::json::Union<Shortcut>& json_union(base::json::For<Shortcut>) {
  static const auto u = base::json::untagged<Shortcut>("Shortcut");
  return u;
}

// Internally tagged by "type".
struct Start {
  std::uint32_t at = 0;
};
const base::json::Record<Start>& json_record(base::json::For<Start>) {
  static const auto record = base::json::record<Start>("Start", base::json::field("at", &Start::at).required());
  return record;
}
struct Stop {
  std::optional<std::string> reason;
};
const base::json::Record<Stop>& json_record(base::json::For<Stop>) {
  static const auto record = base::json::record<Stop>("Stop", base::json::field("reason", &Stop::reason));
  return record;
}
struct Event : std::variant<Start, Stop> {
  using variant::variant;
};
const base::json::Union<Event>& json_union(base::json::For<Event>) {
  static const auto u = base::json::tagged<Event>("Event", "type", "start", "stop");
  return u;
}

struct Holder {
  std::vector<Shortcut> shortcuts;
  std::vector<Event> events;
  std::vector<Pair> pairs;
};
const base::json::Record<Holder>& json_record(base::json::For<Holder>) {
  using base::json::field;
  static const auto record = base::json::record<Holder>("Holder", field("shortcuts", &Holder::shortcuts),
                                    field("events", &Holder::events),
                                    field("pairs", &Holder::pairs));
  return record;
}

// A record whose first field's own fields stand in its object.
struct Stamp {
  std::string id;
  std::uint64_t at = 0;
};
const base::json::Record<Stamp>& json_record(base::json::For<Stamp>) {
  using base::json::field;
  static const auto record =
      base::json::record<Stamp>("Stamp", field("id", &Stamp::id).required(), field("at", &Stamp::at));
  return record;
}
struct Entry {
  Stamp stamp;
  std::string text;
  std::optional<std::string> note;
};
const base::json::Record<Entry>& json_record(base::json::For<Entry>) {
  using base::json::field;
  static const auto record = base::json::record<Entry>("Entry", base::json::flatten(&Entry::stamp),
                                                       field("text", &Entry::text).required(),
                                                       field("note", &Entry::note));
  return record;
}

}  // namespace demo

namespace base::json {
namespace {

using demo::Calendar;
using demo::Holder;
using demo::Settings;

struct Case {
  const char* name;
  std::string text;
  std::string error;  // the error's text when read from text
  std::string path = ".";
};

template <class T, std::size_t N>
void expect_text_errors(const Case (&cases)[N]) {
  for (const auto& c : cases) {
    auto got = read_text<T>(c.text);
    if (!got) {
      EXPECT_EQ(got.error().text(), c.error) << c.name;
      EXPECT_EQ(got.error().path_text(), c.path) << c.name;
    } else {
      EXPECT_EQ("ok", c.error) << c.name;
    }
  }
}

TEST(JsonRecord, ReadsByTheOneRule) {
  const Case cases[] = {
      {"empty object takes the defaults", "{}", "ok"},
      {"unknown members skipped, however nested", R"({"x": {"y": [1, {"z": null}]}, "mode": "toggle"})", "ok"},
      {"duplicate field", R"({"mode": "hold", "mode": "hold"})",
       "duplicate field `mode` at line 1 column 23"},
      {"alias and key are one field", R"({"calendar": {}, "old_calendar": {}})",
       "duplicate field `calendar` at line 1 column 31"},
      {"wrong type names the record", R"({"calendar": "x"})",
       "invalid type: string \"x\", expected struct Calendar at line 1 column 16", "calendar"},
      {"a map where a record's field wants a bool", R"({"calendar": {"remind": {}}})",
       "invalid type: map, expected a boolean at line 1 column 24", "calendar.remind"},
      {"a sequence for the record", "5", "invalid type: integer `5`, expected struct Settings at line 1 column 1"},
      {"string for bool", R"({"calendar": {"remind": "yes"}})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 29", "calendar.remind"},
      {"null for bool", R"({"calendar": {"remind": null}})",
       "invalid type: null, expected a boolean at line 1 column 28", "calendar.remind"},
      {"integer out of u8", R"({"calendar": {"lead_minutes": 300}})",
       "invalid value: integer `300`, expected u8 at line 1 column 33", "calendar.lead_minutes"},
      {"negative into u8", R"({"calendar": {"lead_minutes": -1}})",
       "invalid value: integer `-1`, expected u8 at line 1 column 32", "calendar.lead_minutes"},
      {"float into integer", R"({"calendar": {"lead_minutes": 1.5}})",
       "invalid type: floating point `1.5`, expected u8 at line 1 column 33", "calendar.lead_minutes"},
      {"out of i16", R"({"calendar": {"offset": -40000}})",
       "invalid value: integer `-40000`, expected i16 at line 1 column 30", "calendar.offset"},
      {"string for float", R"({"calendar": {"volume": "1"}})",
       "invalid type: string \"1\", expected f32 at line 1 column 27", "calendar.volume"},
      {"bool for double", R"({"calendar": {"ratio": true}})",
       "invalid type: boolean `true`, expected f64 at line 1 column 27", "calendar.ratio"},
      {"map for a list", R"({"retired": {}})", "invalid type: map, expected a sequence at line 1 column 12",
       "retired"},
      {"bad list element", R"({"migrations": ["a", 2]})",
       "invalid type: integer `2`, expected a string at line 1 column 22", "migrations[1]"},
      {"list for a map", R"({"groups": [true]})", "invalid type: sequence, expected a map at line 1 column 11",
       "groups"},
      {"bad map value", R"({"groups": {"a": 1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 18", "groups.a"},
      {"unknown word, two words", R"({"mode": "Hold"})",
       "unknown variant `Hold`, expected `hold` or `toggle` at line 1 column 15", "mode"},
      {"unknown word, more words", R"({"corner": "off"})",
       "unknown variant `off`, expected one of `top_right`, `top_left`, `bottom_right`, `bottom_left` at line 1 column 16",
       "corner"},
      {"word as a one-key object", R"({"mode": {"toggle": null}})", "ok"},
      {"one-key object with a value", R"({"mode": {"toggle": 1}})",
       "invalid type: integer `1`, expected unit at line 1 column 21", "mode"},
      {"empty object for a word", R"({"mode": {}})", "expected value at line 1 column 11", "mode"},
      {"two keys for a word", R"({"mode": {"hold": null, "toggle": null}})",
       "expected value at line 1 column 22", "mode"},
      {"number for a word", R"({"mode": 1})", "expected value at line 1 column 10", "mode"},
      {"null for a required word", R"({"mode": null})", "expected value at line 1 column 10", "mode"},
      {"null for an optional word", R"({"corner": null})", "ok"},
      {"custom reader, older form", R"({"label": {"name": "x"}})", "ok"},
      {"custom reader error", R"({"label": {"name": 5}})",
       "invalid type: integer `5`, expected a string at line 1 column 20", "label.name"},
      {"raw value of any kind", R"({"raw": [1, {"a": null}]})", "ok"},
      {"record as an array", R"({"calendar": [false, 9]})", "ok"},
      {"array too long", R"({"calendar": [true, 1, 0.5, 0.25, 0, [], null, 7]})",
       "trailing characters at line 1 column 48", "calendar"},
      {"bad array element", R"({"calendar": [true, "x"]})",
       "invalid type: string \"x\", expected u8 at line 1 column 23", "calendar[1]"},
  };
  expect_text_errors<Settings>(cases);
}

TEST(JsonRecord, RequiredFields) {
  const Case cases[] = {
      {"present", R"({"heard": "a"})", "ok"},
      {"missing", R"({"written": "b"})", "missing field `heard` at line 1 column 16"},
      {"missing from empty object", "{}", "missing field `heard` at line 1 column 2"},
      {"short array", "[]", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {"array with the required element", R"(["a"])", "ok"},
  };
  expect_text_errors<demo::Pair>(cases);
}

TEST(JsonRecord, Unions) {
  const Case cases[] = {
      {"untagged alternatives", R"({"shortcuts": ["Esc", {"keys": ["a", "b"]}]})", "ok"},
      {"untagged: no alternative reads", R"({"shortcuts": [{"key": "a"}]})",
       "data did not match any variant of untagged enum Shortcut at line 1 column 27", "shortcuts[0]"},
      {"tagged alternatives", R"({"events": [{"type": "start", "at": 3}, {"reason": "done", "type": "stop"}]})", "ok"},
      {"tag missing", R"({"events": [{"at": 3}]})", "missing field `type` at line 1 column 21", "events[0]"},
      {"tag unknown", R"({"events": [{"type": "pause"}]})",
       "unknown variant `pause`, expected `start` or `stop` at line 1 column 28", "events[0]"},
      {"tag twice", R"({"events": [{"type": "stop", "type": "stop"}]})",
       "duplicate field `type` at line 1 column 35", "events[0]"},
      {"tag not a string", R"({"events": [{"type": 1}]})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 22", "events[0]"},
      {"error inside the alternative", R"({"events": [{"type": "start"}]})",
       "missing field `at` at line 1 column 29", "events[0]"},
      {"tagged union wants an object", R"({"events": ["start"]})",
       "invalid type: string \"start\", expected internally tagged enum Event at line 1 column 19", "events[0]"},
  };
  expect_text_errors<Holder>(cases);

  auto holder = read_text<Holder>(R"({"shortcuts": ["Esc", {"keys": ["a"]}], "events": [{"at": 3, "type": "start"}, {"type": "stop"}]})");
  ASSERT_TRUE(holder.has_value());
  ASSERT_EQ(holder->shortcuts.size(), 2u);
  EXPECT_EQ(std::get<std::string>(holder->shortcuts[0]), "Esc");
  EXPECT_EQ(std::get<demo::Chord>(holder->shortcuts[1]).keys, std::vector<std::string>{"a"});
  EXPECT_EQ(std::get<demo::Start>(holder->events[0]).at, 3u);
  EXPECT_EQ(write_text(*holder, Style::compact).value(),
            R"({"shortcuts":["Esc",{"keys":["a"]}],"events":[{"type":"start","at":3},{"type":"stop","reason":null}],"pairs":[]})");
}

TEST(JsonRecord, FlattenedFieldsShareTheObject) {
  const Case cases[] = {
      {"both records' keys in one object", R"({"text": "t", "at": 3, "id": "a"})", "ok"},
      {"the record's own fields are read first", R"({"id": 1, "text": 2})",
       "invalid type: integer `2`, expected a string at line 1 column 19", "text"},
      {"its own missing field comes first", R"({"at": 3})", "missing field `text` at line 1 column 9"},
      {"the flattened record's missing field", R"({"text": "t"})", "missing field `id` at line 1 column 13"},
      {"a flattened key twice", R"({"id": "a", "text": "t", "id": "b"})",
       "duplicate field `id` at line 1 column 29"},
  };
  expect_text_errors<demo::Entry>(cases);
  auto array = read_text<demo::Entry>(R"(["a", 3, "t"])");
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error().message(), "invalid type: sequence, expected struct Entry");

  const demo::Entry entry{{"a", 3}, "t", std::nullopt};
  const std::string text = R"({"id":"a","at":3,"text":"t","note":null})";
  EXPECT_EQ(write_text(entry, Style::compact).value(), text);
  auto back = read_text<demo::Entry>(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->stamp.id, "a");
  EXPECT_EQ(back->stamp.at, 3u);
  EXPECT_EQ(back->text, "t");
}

TEST(JsonRecord, ReadFromAValueHasPathsAndValueForms) {
  const struct {
    const char* name;
    const char* json;
    const char* error;
    const char* path;
  } cases[] = {
      {"type error, no position", R"({"calendar": {"remind": "yes"}})",
       "invalid type: string \"yes\", expected a boolean", "calendar.remind"},
      {"empty object for a word", R"({"mode": {}})", "invalid value: map, expected map with a single key", "mode"},
      {"two keys for a word", R"({"mode": {"hold": null, "toggle": null}})",
       "invalid value: map, expected map with a single key", "mode"},
      {"number for a word", R"({"mode": 1})", "invalid type: integer `1`, expected string or map", "mode"},
      {"null for a word", R"({"mode": null})", "invalid type: null, expected string or map", "mode"},
      {"one-key object with a value", R"({"mode": {"toggle": 1}})", "invalid type: integer `1`, expected unit", "mode"},
      {"array too long", R"({"calendar": [true, 1, 0.5, 0.25, 0, [], null, 7]})",
       "invalid length 8, expected fewer elements in array", "calendar"},
      {"record as an array", "[null, 1]", "invalid type: integer `1`, expected string or map", "[1]"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.json);
    ASSERT_TRUE(value.has_value()) << c.name;
    auto got = read_value<Settings>(*value);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text(), c.error) << c.name;
    EXPECT_FALSE(got.error().position().has_value()) << c.name;
    EXPECT_EQ(got.error().path_text(), c.path) << c.name;
  }
  auto ok = read_value<Settings>(*parse(R"({"mode": {"toggle": null}})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->mode, demo::Mode::toggle);
}

TEST(JsonRecord, MissingMembersTakeTheDefaultsAndPresentOnesReplaceThem) {
  auto s = read_text<Settings>(R"({"calendar": {"remind": false}, "migrations": [], "corner": "bottom_left", "retired": ["x"], "old_calendar_unknown": 1})");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_FALSE(s->calendar.remind);
  EXPECT_EQ(s->calendar.lead_minutes, 1);
  EXPECT_FLOAT_EQ(s->calendar.volume, 0.5f);
  EXPECT_TRUE(s->migrations.empty());  // no merging with the default list
  EXPECT_EQ(s->corner, demo::Corner::bottom_left);
  EXPECT_EQ(s->label.name, "default");
  EXPECT_EQ(s->retired, std::vector<std::string>{"x"});
  EXPECT_FALSE(s->raw.has_value());

  auto aliased = read_text<Settings>(R"({"old_calendar": {"lead_minutes": 5}})");
  ASSERT_TRUE(aliased.has_value());
  EXPECT_EQ(aliased->calendar.lead_minutes, 5);

  auto raw_null = read_text<Settings>(R"({"raw": null})");
  ASSERT_TRUE(raw_null.has_value());
  ASSERT_TRUE(raw_null->raw.has_value());
  EXPECT_TRUE(raw_null->raw->is_null());

  auto groups = read_text<Settings>(R"({"groups": {"b": true, "a": false, "b": false}})");
  ASSERT_TRUE(groups.has_value());
  EXPECT_EQ(groups->groups, (std::map<std::string, bool>{{"a", false}, {"b", false}}));

  auto int_as_float = read_text<Calendar>(R"({"volume": 7, "ratio": -2})");
  ASSERT_TRUE(int_as_float.has_value());
  EXPECT_EQ(int_as_float->volume, 7.0f);
  EXPECT_EQ(int_as_float->ratio, -2.0);
}

TEST(JsonRecord, PrettyOutputIsByteExact) {
  Settings s;
  s.raw = Value::parse(R"({"z": 1, "a": [true]})");  // a raw value keeps its own member order
  s.mode = demo::Mode::toggle;
  s.calendar.volume = 0.2f;
  s.calendar.ratio = 1.0;
  s.calendar.excluded = {"work\x01\ttab", "ü/\"q\""};
  s.label.name = "line\nbreak";
  s.groups = {{"meetings", true}, {"dictation", false}};
  s.notice = true;
  s.retired = {"never written"};
  s.migrations = {};
  EXPECT_EQ(write_text(s).value(),
            "{\n"
            "  \"raw\": {\n"
            "    \"z\": 1,\n"
            "    \"a\": [\n"
            "      true\n"
            "    ]\n"
            "  },\n"
            "  \"mode\": \"toggle\",\n"
            "  \"calendar\": {\n"
            "    \"remind\": true,\n"
            "    \"lead_minutes\": 1,\n"
            "    \"volume\": 0.2,\n"
            "    \"ratio\": 1.0,\n"
            "    \"offset\": 0,\n"
            "    \"excluded\": [\n"
            "      \"work\\u0001\\ttab\",\n"
            "      \"ü/\\\"q\\\"\"\n"
            "    ],\n"
            "    \"folder\": null\n"
            "  },\n"
            "  \"label\": \"line\\nbreak\",\n"
            "  \"groups\": {\n"
            "    \"dictation\": false,\n"
            "    \"meetings\": true\n"
            "  },\n"
            "  \"corner\": null,\n"
            "  \"notice\": true,\n"
            "  \"migrations\": []\n"
            "}");

  // Skip rules: default record leaves out raw, groups, notice, retired and an empty list.
  EXPECT_EQ(write_text(Settings{}, Style::compact).value(),
            R"({"mode":"hold","calendar":{"remind":true,"lead_minutes":1,"volume":0.5,"ratio":0.25,"offset":0,"folder":null},"label":"default","corner":null,"migrations":["a","b"]})");
}

TEST(JsonRecord, RoundTrip) {
  const std::string text =
      R"({"raw":[1,-2,3.5,"x",null,{"k":{}}],"mode":"toggle","calendar":{"remind":false,"lead_minutes":255,"volume":0.1,"ratio":1e-7,"offset":-32768,"excluded":["a\u0000b","é"],"folder":"/tmp"},"label":"l","groups":{"a":true},"corner":"top_left","notice":true,"migrations":["m"]})";
  auto first = read_text<Settings>(text);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  auto written = write_text(*first, Style::compact);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, text);
  auto pretty = write_text(*first);
  auto second = read_text<Settings>(*pretty);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(write_text(*second, Style::compact).value(), text);
  EXPECT_EQ(second->calendar.volume, 0.1f);

  auto value = write_value(*first);
  ASSERT_TRUE(value.has_value());
  auto from_value = read_value<Settings>(*value);
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(write_text(*from_value, Style::compact).value(), text);
}

TEST(JsonRecord, WordSets) {
  EXPECT_EQ(word_of(demo::Corner::bottom_right), "bottom_right");
  EXPECT_EQ(words_of<demo::Mode>().size(), 2u);
  auto one = read_text<demo::Only>(R"("two")");
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().text(), "unknown variant `two`, expected `one` at line 1 column 5");
  EXPECT_EQ(write_text(demo::Corner::top_left).value(), "\"top_left\"");
}

TEST(JsonRecord, ErrorsBecomeReports) {
  auto fail = []() -> base::Result<int> {
    auto got = BASE_TRY(read_text<Calendar>("{"));
    return got.lead_minutes;
  };
  auto r = fail();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "EOF while parsing an object at line 1 column 1");
}

TEST(JsonRecord, ADuplicateIsKnownByItsKindAndField) {
  // Readers that forgive a repeated member find it this way, never by the message.
  auto twice = read_text<Settings>(R"({"calendar": {}, "old_calendar": {}})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), Error::Kind::duplicate_field);
  EXPECT_EQ(twice.error().field(), "calendar");
  auto wrong = read_text<Settings>(R"({"calendar": "x"})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), Error::Kind::other);
  EXPECT_EQ(wrong.error().field(), "");
}

}  // namespace
}  // namespace base::json
