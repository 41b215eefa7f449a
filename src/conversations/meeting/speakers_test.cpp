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
