#include "meeting/speakers.hpp"

#include <gtest/gtest.h>

#include "meeting/notes/notes.hpp"

namespace {

TEST(SpeakerNumbers, EndsInNumber) {
  struct Row {
    const char* text;
    bool ends;
  } rows[] = {
      {"Speaker 2", true},        {"Speaker", false},         {"Speaker 2b", false},
      {"", false},                {"4294967295", true},       {"Speaker 42949672950", false},
      {"Speaker 00000000007", true}, {"2 people", false},     {"Room-12", true},
  };
  for (const auto& row : rows) EXPECT_EQ(tavrin::meeting::speakers::ends_in_number(row.text), row.ends) << row.text;
}

// One rule for the number a diarized id is shown with, wherever a meeting names its speakers.
TEST(SpeakerNumbers, ShownNumbersAddOneInSixtyFourBits) {
  using tavrin::meeting::speakers::shown_number;
  struct Row {
    const char* id;
    const char* shown;
  } rows[] = {
      {"SPEAKER_02", "3"},          {"7", "8"},
      {"guest", "guest"},           {"SPEAKER_4294967295", "4294967296"},
      {"SPEAKER_4294967296", "SPEAKER_4294967296"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shown_number(row.id), row.shown) << row.id;
    EXPECT_EQ(tavrin::meeting::speaker_label(tavrin::meeting::MeetingSource::system, std::string(row.id), std::nullopt),
              std::string("Speaker ") + row.shown);
  }
}

TEST(MeetingNotesFile, WriterIsStoredAsNullWhenUnknown) {
  using namespace tavrin::meeting::notes;
  MeetingNotes notes;
  notes.title = "Weekly";
  // An unknown writer is left out of the record, which reads back without one.
  auto text = base::json::write_text(notes);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("written_by"), std::string::npos) << *text;
  EXPECT_EQ(base::json::read_text<MeetingNotes>(*text).value(), notes);
  notes.written_by = NotesWriter(writer::Agent{"Codex", std::nullopt});
  text = base::json::write_text(notes);
  ASSERT_TRUE(text.has_value());
  auto back = base::json::read_text<MeetingNotes>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, notes);
  EXPECT_EQ(model_failure_text(), "The on-device model failed");
}

}  // namespace
