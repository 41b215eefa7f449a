#include "kivra_ui/stories/live_notes/script.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavrin::kivra_ui::live_notes::script {
namespace {

TEST(LiveNotesScript, ReadsAnEntryAsAnObjectOrAnArrayAndNeedsAllFourValues) {
  const Entry want{"microphone", 4000, 9384, "Hello there"};
  struct Case {
    const char* text;
    bool reads;
  };
  for (const Case& c : {
           Case{R"({"source":"microphone","start_ms":4000,"end_ms":9384,"text":"Hello there"})", true},
           Case{R"({"source":"microphone","start_ms":4000,"end_ms":9384,"text":"Hello there","speaker":2})", true},
           Case{R"(["microphone",4000,9384,"Hello there"])", true},
           Case{R"({"source":"microphone","start_ms":4000,"end_ms":9384,"text":"Hello there"}  )", true},
           Case{R"({"source":"microphone","start_ms":4000,"text":"Hello there"})", false},
           Case{R"({"source":"microphone","start_ms":4000,"end_ms":9384,"text":"Hello there"} x)", false},
           Case{R"({"source":"microphone","start_ms":-1,"end_ms":9384,"text":"Hello there"})", false},
       }) {
    SCOPED_TRACE(c.text);
    const auto entry = read_entry(c.text);
    EXPECT_EQ(entry.has_value(), c.reads);
    if (entry) {
      EXPECT_EQ(*entry, want);
    }
  }
}

TEST(LiveNotesScript, LinesSkipBlankPiecesAndTakeTheirTopicByPosition) {
  std::string text = "\n   \n";
  for (int n = 0; n < 60; ++n) {
    text += R"({"source":")" + std::string(n % 2 == 0 ? "system" : "microphone") + R"(","start_ms":)" +
            std::to_string(n * 10) + R"(,"end_ms":)" + std::to_string(n * 10 + 5) + R"(,"text":"line )" +
            std::to_string(n) + "\"}\n\t\n";
  }
  const auto lines = parse_lines(text);
  ASSERT_TRUE(lines) << lines.error().alternate();
  ASSERT_EQ(lines->size(), 60U);
  EXPECT_EQ((*lines)[1], (Line{"line 1", 10, 15, 0, true}));
  EXPECT_FALSE((*lines)[0].microphone);
  const std::pair<std::size_t, std::size_t> topics[] = {{18, 0}, {19, 1}, {38, 1}, {39, 2}, {58, 2}, {59, 3}};
  for (const auto& [line, topic] : topics) {
    EXPECT_EQ((*lines)[line].topic, topic) << line;
  }
  EXPECT_FALSE(parse_lines(text + R"({"source":"system"})" + "\n")) << "one unreadable piece fails the text";
}

TEST(LiveNotesScript, WordsBetweenCountTheLinesEndingAfterFromUpToTo) {
  const std::vector<Line> lines = {{"one two", 0, 1000}, {"three  four\tfive", 1000, 2000}, {" ", 2000, 3000}};
  EXPECT_EQ(words_between(lines, 2000, 2000), 0U);
  EXPECT_EQ(words_between(lines, 3000, 1000), 0U);
  EXPECT_EQ(words_between(lines, 1000, 2000), 3U) << "a line at from is left out, one at to counted";
  EXPECT_EQ(words_between(lines, 0, 3000), 5U);
  EXPECT_EQ(words_between(lines, 2000, 3000), 0U) << "a line of one space";
}

}  // namespace
}  // namespace tavrin::kivra_ui::live_notes::script
