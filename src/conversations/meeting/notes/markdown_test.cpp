#include "meeting/notes/markdown.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/log.hpp"
#include "durable/durable.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::notes {
namespace {

namespace fs = std::filesystem;

TranscriptEntry line(MeetingSource source, std::uint64_t start_ms, std::string text,
                     std::optional<std::string> name = std::nullopt) {
  return {source, start_ms, start_ms + 1000, std::move(text), std::nullopt, std::move(name)};
}

MeetingNotes notes_of(std::string summary, std::optional<NotesWriter> writer = std::nullopt) {
  MeetingNotes notes;
  notes.title = "T";
  notes.summary = std::move(summary);
  notes.written_by = std::move(writer);
  return notes;
}

const std::string kSection = notes_section(notes_of("New."));

TEST(MarkdownBlocks, TurnsAndChapterSections) {
  EXPECT_EQ(turn_paragraph(line(MeetingSource::microphone, 65'000, "  Hello there  ")), "**You** · 01:05\nHello there\n\n");
  EXPECT_EQ(turn_header(line(MeetingSource::system, 10'800'000, "x", "Anna")), "**Anna** · 180:00");
  EXPECT_EQ(transcript_body({}), "_No speech was transcribed._\n");

  const std::vector<Chapter> chapters = {{"Intro", 10'000, "Hi."}, {"Budget", 60'000, ""}};
  const std::vector<TranscriptEntry> lines = {line(MeetingSource::system, 0, "before"),
                                              line(MeetingSource::system, 20'000, " one "),
                                              line(MeetingSource::microphone, 30'000, "two"),
                                              line(MeetingSource::system, 90'000, "three")};
  const auto sections = chapter_sections(chapters, lines, [](const TranscriptEntry& e) {
    return e.source == MeetingSource::system ? std::string("Guest") : std::string("Me");
  });
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].markdown, "## Intro\n\nHi.\n\n**Guest** · 00:20\none\n\n**Me** · 00:30\ntwo");
  EXPECT_EQ(sections[1].markdown, "## Budget\n\n\n\n**Guest** · 01:30\nthree");
  EXPECT_EQ(sections[1].start_ms, 60'000u);
}

TEST(NotesSection, SummaryBlockAndAttribution) {
  EXPECT_EQ(notes_section(notes_of(" Budget approved. ", writer::AppleIntelligence{})),
            "<!-- tavrin:notes -->\n## Summary\n\nBudget approved.\n\n_Written on this computer by the on-device model; the "
            "transcript below has the details._\n<!-- /tavrin:notes -->\n");
  const struct {
    std::optional<NotesWriter> writer;
    const char* attribution;
  } writers[] = {
      {std::nullopt, "_The transcript below has the details._"},
      {writer::RozoDedu{}, "_Written by RozoDedu's default model; the transcript below has the details._"},
      {writer::RozoDedu{"r1"}, "_Written by r1 through RozoDedu; the transcript below has the details._"},
      {writer::Agent{"Claude", std::nullopt}, "_Written by Claude; the transcript below has the details._"},
      {writer::Agent{"Claude", "opus"}, "_Written by Claude (opus); the transcript below has the details._"},
      {writer::Tavrin{"t"}, "_Written by Tavrin; the transcript below has the details._"},
  };
  for (const auto& w : writers) {
    const std::string section = notes_section(notes_of("", w.writer));
    EXPECT_NE(section.find("\n\n" + std::string(w.attribution) + "\n"), std::string::npos) << section;
  }
  EXPECT_NE(notes_section(notes_of("")).find("## Summary\n\n_Nothing to summarize._\n\n"), std::string::npos);
  EXPECT_NE(notes_section(notes_of("Intro\n## Decisions\n####\n#no"))
                .find("Intro\n### Decisions\n####\n#no\n"),
            std::string::npos);

  const MeetingNotes apple = notes_of("Budget approved.", writer::AppleIntelligence{});
  EXPECT_EQ(notes_text_lines(notes_section(apple)),
            (std::vector<std::string>{"## Summary", "", "Budget approved.", "", ""}));
  EXPECT_EQ(notes_markdown(apple), "## Summary\n\nBudget approved.");
  // An export written before the line named this computer keeps the Mac's wording, left out too.
  EXPECT_EQ(notes_text_lines("<!-- tavrin:notes -->\n## Summary\n\nOK.\n\n_Written on this Mac by Apple "
                             "Intelligence; the transcript below has the details._\n<!-- /tavrin:notes -->\n"),
            (std::vector<std::string>{"## Summary", "", "OK.", "", ""}));
}

class MarkdownFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "Weekly sync.md"; }
  void write(const std::string& text) const { support::write_file(file(), text); }
  std::string read() const { return support::read_file(file()); }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      if (e.path().filename().string().ends_with(".notes.tmp")) out.push_back(e.path().filename().string());
    }
    return out;
  }
  support::TempDir dir_;
};

TEST_F(MarkdownFile, NotesSectionPlacementAndHeading) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"current markers, every byte around them kept",
       "# Weekly sync\r\nintro\r\n<!-- tavrin:notes -->\nold\n<!-- /tavrin:notes -->\r\nafter\n",
       "# Renamed\nintro\r\n" + kSection + "after\n"},
      {"legacy markers become current ones in place", "# Other\n\n<!-- notes -->\nold\n<!-- /notes -->\n\n## Transcript\n",
       "# Other\n\n" + kSection + "\n## Transcript\n"},
      {"before the transcript, after one empty line", "# Weekly sync \n\n## Transcript\n\nbody\n",
       "# Renamed\n\n" + kSection + "\n## Transcript\n\nbody\n"},
      {"appended after an empty line", "text", "text\n\n" + kSection},
      {"appended after one line feed more", "text\n", "text\n\n" + kSection},
      {"appended as it is", "text\n\n", "text\n\n" + kSection},
      {"an empty file", "", kSection},
      {"an edited closing marker keeps the transcript",
       "# x\n<!-- tavrin:notes -->\nold\n  <!-- /tavrin:notes -->\n\n## Transcript\n\nbody",
       "# x\n" + kSection + "\n## Transcript\n\nbody"},
      {"an edited closing marker and no transcript", "a\n<!-- tavrin:notes -->\nold\n <!-- /tavrin:notes -->\ntail",
       "a\n" + kSection},
      {"only the first heading is looked at", "intro\n# Agenda\n# Weekly sync\n", "intro\n# Agenda\n# Weekly sync\n\n" + kSection},
  };
  for (const auto& c : cases) {
    write(c.before);
    std::optional<std::string> sha256;
    ASSERT_TRUE(update_markdown_notes(file(), sha256, "Weekly sync", " Renamed ", kSection).has_value()) << c.name;
    EXPECT_EQ(read(), c.after) << c.name;
    EXPECT_EQ(sha256, std::nullopt) << c.name;  // none was stored, so none is made up
  }
  EXPECT_TRUE(leftovers().empty());
}

// The export's folder is the user's own and may be shared: a link planted at the name of the
// notes' temporary file never gets its target written, and a title from an agent reaches the
// heading with its control characters escaped (and is found there again by the next retitle).
TEST_F(MarkdownFile, APlantedLinkAndAHostileTitleChangeNothingElse) {
  write("# Weekly sync\n\n## Transcript\n\nbody\n");
  const fs::path victim = dir_ / "victim.txt";
  support::write_file(victim, "keep me");
  fs::create_symlink(victim, dir_ / ".Weekly sync.md.notes.tmp");
  std::optional<std::string> sha256;
  const std::string hostile = "\x1b]0;owned\x07\x1b[2JPlan\u202E";
  ASSERT_TRUE(update_markdown_notes(file(), sha256, "Weekly sync", hostile, kSection).has_value());
  EXPECT_EQ(support::read_file(victim), "keep me");
  EXPECT_TRUE(read().starts_with("# \\u{1b}]0;owned\\u{7}\\u{1b}[2JPlan\\u{202e}\n")) << read();
  EXPECT_TRUE(leftovers().empty());
  ASSERT_TRUE(retitle_markdown(file(), sha256, hostile, "Plan").has_value());
  EXPECT_TRUE(read().starts_with("# Plan\n")) << read();
}

TEST_F(MarkdownFile, DigestFollowsOnlyTheAppsOwnWrites) {
  write("# Weekly sync\n\n## Transcript\n\nbody\n");
  std::optional<std::string> sha256 = durable::sha256_text(read());
  ASSERT_TRUE(update_markdown_notes(file(), sha256, "Weekly sync", "Budget", kSection).has_value());
  EXPECT_EQ(sha256, durable::sha256_file(file()).value());
  ASSERT_TRUE(retitle_markdown(file(), sha256, "Budget", "Plan").has_value());
  EXPECT_EQ(read().substr(0, 7), "# Plan\n");
  const auto app_written = sha256;
  EXPECT_EQ(app_written, durable::sha256_file(file()).value());

  // Edited by hand: still retitled and given notes, the digest stays what the app last wrote.
  write(read() + "my note\n");
  ASSERT_TRUE(retitle_markdown(file(), sha256, "Plan", "Later").has_value());
  ASSERT_TRUE(update_markdown_notes(file(), sha256, "Later", "Later", notes_section(notes_of(""))).has_value());
  EXPECT_EQ(sha256, app_written);
  EXPECT_TRUE(read().starts_with("# Later\n"));
  EXPECT_NE(read().find("my note\n"), std::string::npos);
}

TEST_F(MarkdownFile, SafeReplaceNeverOverwritesAConcurrentChange) {
  write("# Weekly sync\n");
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  std::optional<std::string> sha256 = durable::sha256_text("# Weekly sync\n");
  const auto raced = replace_markdown(file(), sha256, "# Weekly sync\n", "# New\n", [&] { write("# Theirs\n"); });
  ASSERT_FALSE(raced.has_value());
  EXPECT_EQ(raced.error().message(), "the Markdown changed while it was being updated");
  EXPECT_EQ(read(), "# Theirs\n");
  EXPECT_EQ(sha256, durable::sha256_text("# Weekly sync\n"));
  EXPECT_TRUE(leftovers().empty());

  ASSERT_TRUE(retitle_markdown(file(), sha256, "Theirs", "Mine").has_value());
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  const auto no_folder = replace_markdown("notes.md", sha256, "a", "b");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().message(), "notes.md has no folder");
  const auto missing = retitle_markdown(dir_ / "gone.md", sha256, "a", "b");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("could not read " + (dir_ / "gone.md").string()));
}

TEST_F(MarkdownFile, TranscriptAndSpeakerUpdatesKeepHandEdits) {
  const std::vector<TranscriptEntry> before = {line(MeetingSource::system, 0, "Hi."),
                                               line(MeetingSource::microphone, 5'000, "Hello.")};
  std::vector<TranscriptEntry> after = before;
  after[0].text = "Hi all.";
  write("# Weekly sync\n\n## Transcript\n\n" + transcript_body(before));
  std::optional<std::string> sha256 = durable::sha256_text(read());
  ASSERT_TRUE(update_markdown_transcript(file(), sha256, before, after, "m1").has_value());
  EXPECT_EQ(read(), "# Weekly sync\n\n## Transcript\n\n" + transcript_body(after));
  EXPECT_EQ(sha256, durable::sha256_text(read()));

  // The transcript changed by hand (or lost its empty line): logged, left byte for byte, success.
  for (const std::string& edited : {"# Weekly sync\n\n## Transcript\n\n" + transcript_body(after) + "mine\n",
                                   "# Weekly sync\n\n## Transcript\n" + transcript_body(after)}) {
    write(edited);
    base::log::Capture log;
    ASSERT_TRUE(update_markdown_transcript(file(), sha256, after, before, "m1").has_value());
    EXPECT_EQ(read(), edited);
    const auto events = log.find("the exported Markdown's transcript was changed by hand; left as it is");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "tavrin::meeting::edit");
    EXPECT_EQ(events[0].field("meeting"), "m1");
  }

  // Naming a speaker rewrites the matching header lines only, each with its own line ending,
  // wherever else the file was edited.
  std::vector<TranscriptEntry> named = after;
  named[0].name = "Anna";
  write("# Weekly sync\r\n\r\n## Transcript\r\n\r\n**Them** · 00:00\r\nHi all, edited.\r\n\r\n**You** · 00:05\nHello.\n\n"
        "**Them** · 00:00");
  const auto kept = sha256;
  ASSERT_TRUE(rename_markdown_speakers(file(), sha256, after, named).has_value());
  EXPECT_EQ(read(), "# Weekly sync\r\n\r\n## Transcript\r\n\r\n**Anna** · 00:00\r\nHi all, edited.\r\n\r\n**You** · 00:05\n"
                    "Hello.\n\n**Anna** · 00:00");
  EXPECT_EQ(sha256, kept);
}

}  // namespace
}  // namespace tavrin::meeting::notes
