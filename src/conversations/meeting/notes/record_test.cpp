#include "meeting/notes/record.hpp"

#include <gtest/gtest.h>

#include "meeting/manifest.hpp"

namespace tavrin::meeting::notes {
namespace {

using base::json::Style;

MeetingNotes titled(std::string title, std::string summary = "") {
  MeetingNotes notes;
  notes.title = std::move(title);
  notes.summary = std::move(summary);
  return notes;
}

TEST(NotesRecord, ReadsLenientlyAndWritesItsKeysInOrder) {
  const auto bare = base::json::read_text<MeetingNotes>(R"({"title":"T","unknown":1})");
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_EQ(*bare, titled("T"));
  EXPECT_EQ(base::json::write_text(*bare, Style::compact).value(),
            R"({"title":"T","summary":"","generated_at_ms":0,"elapsed_ms":0,"excerpt_chars":0,"transcript_chars":0})");

  const struct {
    const char* name;
    const char* json;
    MeetingNotes expected;
  } reads[] = {
      {"a null writer is none", R"({"title":"T","written_by":null})", titled("T")},
      {"the seven values in order", R"(["T","S",1,2,3,4,{"writer":"tavrin","template":"t"}])",
       {"T", "S", 1, 2, 3, 4, NotesWriter(writer::Tavrin{"t"})}},
      {"a summary of texts", R"({"title":"T","summary":["  a ", "", "b"]})", titled("T", "a b")},
  };
  for (const auto& r : reads) {
    const auto got = base::json::read_text<MeetingNotes>(r.json);
    ASSERT_TRUE(got.has_value()) << r.name << ": " << got.error().message();
    EXPECT_EQ(*got, r.expected) << r.name;
  }
}

TEST(NotesRecord, WriterFormsReadInAnyOrderAndWriteTagFirst) {
  const struct {
    const char* json;
    NotesWriter expected;
    const char* written;
  } cases[] = {
      {R"({"name":"Claude","model":"opus","writer":"agent"})", writer::Agent{"Claude", "opus"},
       R"({"writer":"agent","name":"Claude","model":"opus"})"},
      {R"({"writer":"agent","name":"Codex"})", writer::Agent{"Codex", std::nullopt}, R"({"writer":"agent","name":"Codex"})"},
      {R"({"writer":"rozodedu","model":null})", writer::RozoDedu{}, R"({"writer":"rozodedu"})"},
      {R"({"writer":"apple_intelligence","extra":true})", writer::AppleIntelligence{}, R"({"writer":"apple_intelligence"})"},
      {R"({"writer":"tavrin"})", writer::Tavrin{}, R"({"writer":"tavrin"})"},
  };
  for (const auto& c : cases) {
    const auto got = base::json::read_text<NotesWriter>(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message();
    EXPECT_EQ(*got, c.expected) << c.json;
    EXPECT_EQ(base::json::write_text(*got, Style::compact).value(), c.written) << c.json;
  }
}

TEST(NotesRecord, BadWritersAndTitlesFailTheManifest) {
  const struct {
    const char* notes;
    const char* error;
  } cases[] = {
      {R"({"summary":"s"})", "missing field `title`"},
      {R"({"title":"T","written_by":{"writer":"agent"}})", "missing field `name`"},
      {R"({"title":"T","written_by":{"writer":"Agent"}})",
       "unknown variant `Agent`, expected one of `apple_intelligence`, `rozodedu`, `agent`, `tavrin`"},
      {R"({"title":"T","written_by":{"writer":"tavrin","writer":"tavrin"}})", "duplicate field `writer`"},
      {R"({"title":"T","written_by":{"name":"x"}})", "missing field `writer`"},
  };
  MeetingManifest manifest;
  manifest.id = "m1";
  const std::string text = manifest_text(manifest).value();
  const std::string null_notes = R"("notes": null)";
  ASSERT_NE(text.find(null_notes), std::string::npos) << text;
  for (const auto& c : cases) {
    std::string changed = text;
    changed.replace(changed.find(null_notes), null_notes.size(), std::string(R"("notes": )") + c.notes);
    const auto read = parse_manifest(changed);
    ASSERT_FALSE(read.has_value()) << c.notes;
    EXPECT_NE(read.error().alternate().find(c.error), std::string::npos) << read.error().alternate();
  }
  EXPECT_FALSE(parse_manifest(text)->notes.has_value());
}

}  // namespace
}  // namespace tavrin::meeting::notes
