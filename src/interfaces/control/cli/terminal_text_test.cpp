#include "control/cli/terminal_text.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace tavrin::control::cli {
namespace {

TEST(TerminalText, OneRuleForEveryControlCharacter) {
  struct Row {
    const char* name;
    std::string text;
    std::string lines;
    std::string json;
  };
  const Row rows[] = {
      {"plain text and line feeds kept", "Hello\nмир €\n", "Hello\nмир €\n", "Hello\nмир €\n"},
      {"a title sequence ended by BEL", "\x1b]0;owned\x07", "\\u{1b}]0;owned\\u{7}", "\\u001b]0;owned\\u0007"},
      {"NUL, CR and tab", std::string("a\0b\rc\td", 7), "a\\0b\\rc\\td", "a\\u0000b\\u000dc\\u0009d"},
      {"DEL and a C1 control", "x\x7f\u009b2J", "x\\u{7f}\\u{9b}2J", "x\\u007f\\u009b2J"},
      {"bidirectional controls", "a\u202Eb\u2066c", "a\\u{202e}b\\u{2066}c", "a\\u202eb\\u2066c"},
      {"bytes that are not UTF-8 kept", "a\xFF", "a\xFF", "a\xFF"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(printable_text(row.text, TextForm::lines), row.lines) << row.name;
    EXPECT_EQ(printable_text(row.text, TextForm::json), row.json) << row.name;
  }
}

// The JSON writer escapes C0 itself; what it leaves as it is, the printed form escapes, and a JSON
// reader reads back the same text.
TEST(TerminalText, JsonKeepsItsMeaning) {
  const std::string text = "T\x1b[2J\r\x7f\u0085\u202E";
  base::json::Value value = base::json::Value::object();
  value["title"] = text;
  const std::string printed =
      printable_text(base::json::to_text(value, base::json::Style::pretty) + "\n", TextForm::json);
  EXPECT_EQ(printed, "{\n  \"title\": \"T\\u001b[2J\\r\\u007f\\u0085\\u202e\"\n}\n");
  EXPECT_EQ(base::json::parse(printed).value()["title"], text);
}

}  // namespace
}  // namespace tavrin::control::cli
