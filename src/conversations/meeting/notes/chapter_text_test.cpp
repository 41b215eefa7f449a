#include "meeting/notes/chapter_text.hpp"

#include <gtest/gtest.h>

#include "meeting/notes/topic_words.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::notes {
namespace {

TEST(ChapterTexts, CutTextAtASpaceOrACharacter) {
  const struct {
    const char* text;
    std::size_t limit;
    const char* out;
  } cases[] = {
      {"Alpha beta, gamma", 12, "Alpha beta…"},
      {"abcdefghijklmnopqrst", 8, "abcdefgh…"},
      {"ab\xC3\xA9z", 3, "ab…"},  // the limit falls inside "é"
      {"a.b: c. d", 9, "a.b: c. d"},  // exactly at the limit
      {"v1.2: next step", 7, "v1.2…"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_text(c.text, c.limit), c.out) << c.text << " at " << c.limit;
}

TEST(ChapterTexts, PromptLinesAndVocabulary) {
  const TranscriptEntry line{MeetingSource::system, 3'723'000, 3'724'000, "  Numbers first, then hiring.  ", "spk_1", {}};
  EXPECT_EQ(prompt_line(line, 3600), "[62:03] Speaker 2: Numbers first, then hiring.");
  EXPECT_EQ(prompt_line(line, 15), "[62:03] Speaker 2: Numbers first…");
  EXPECT_EQ(numbered_line(7, line), "L7 [62:03] Speaker 2: Numbers first, then hiring.");
  // Among a transcript whose microphone has a speaker numbered alike, the line names its track.
  const TranscriptEntry mine{MeetingSource::microphone, 0, 1'000, "Hi.", "spk_1", {}};
  const std::vector<TranscriptEntry> both{line, mine};
  EXPECT_EQ(numbered_line(7, line, SpeakerLabels(both)), "L7 [62:03] Speaker 2 (system audio): Numbers first, then hiring.");

  const std::string long_term(50, 'x');
  const std::string terms[] = {"  Acme   Corp ", " ", long_term};
  EXPECT_EQ(vocabulary_line(terms), "Names and terms that may appear: Acme Corp, " + long_term.substr(0, 40) + "\n\n");
  const std::string blank[] = {"  "};
  EXPECT_EQ(vocabulary_line(blank), "");
  EXPECT_EQ(chapter_section({"  Intro ", 0, ""}, ""), "## Intro");
}

TEST(TopicWords, ContentWordsAndOverlap) {
  using Words = std::set<std::string>;
  const struct {
    const char* text;
    Words words;
  } cases[] = {
      {"Budget Review", {"budget"}},
      {"Hiring plans", {"hiring", "plan"}},
      {"The meeting", {}},
      {"Q&A", {}},
      {"Décisions clés", {"clé", "décision"}},
      {"2024 roadmap", {"2024", "roadmap"}},
      {"Q3 bus", {"bus"}},
      {"This week", {"week"}},
      {"Ⅻ notes", {"note"}},  // a letter number counts as a letter, and one character is too short
  };
  for (const auto& c : cases) EXPECT_EQ(topic_words(c.text), c.words) << c.text;

  const std::string q3[] = {"Q3 budget"};
  const std::string plans[] = {"Hiring plan", "Office move"};
  const std::string hiring[] = {"Hiring plan"};
  EXPECT_EQ(topic_overlap("Budget Review", q3), 1.0F);
  EXPECT_EQ(topic_overlap("Hiring plans", plans), 1.0F);
  EXPECT_EQ(topic_overlap("New office layout", hiring), 0.0F);
  EXPECT_EQ(topic_overlap("The meeting", {}), 1.0F);
  EXPECT_FLOAT_EQ(topic_overlap("Office layout", plans), 0.5F);
}

TEST(TopicTitle, NamesTheLongestDistinctTopics) {
  const std::vector<Chapter> four = {{"Intro", 0, ""}, {"Budget", 60'000, ""}, {"Hiring plan", 300'000, ""},
                                     {"Office move", 420'000, ""}};
  const struct {
    const char* name;
    const char* base;
    std::vector<Chapter> chapters;
    std::optional<std::uint64_t> length;
    const char* title;
  } cases[] = {
      {"one chapter", "  Weekly sync ", {{"Intro", 0, ""}}, 600'000, "Weekly sync"},
      {"the three longest in chapter order", "Sync", four, 900'000, "Sync: Budget, Hiring plan, Office move"},
      {"the meeting's length unknown", "Sync", four, std::nullopt, "Sync: Intro, Budget, Hiring plan"},
      {"a length before the last start", "Sync", four, 1, "Sync: Intro, Budget, Hiring plan"},
      {"Budget and budget once", "Sync", {{"Budget", 0, ""}, {"budget", 60'000, ""}}, 120'000, "Sync: Budget"},
      {"chapters that repeat the base title", "Budget review", {{"Budget", 0, ""}, {"Budget reviews", 60'000, ""}},
       120'000, "Budget review"},
      {"a chapter half new", "Budget review", {{"Budget", 0, ""}, {"budget numbers", 60'000, ""}}, 120'000,
       "Budget review: budget numbers"},
  };
  for (const auto& c : cases) EXPECT_EQ(topic_title(c.base, c.chapters, c.length), c.title) << c.name;
  // 80 + 2 + 11 fits, another 2 + 12 would not.
  const std::string long_base(80, 'T');
  EXPECT_EQ(topic_title(long_base, {{{"Alpha topic", 0, ""}, {"Beta subject", 60'000, ""}}}, 120'000),
            long_base + ": Alpha topic");
}

TEST(ChapterCopy, ReadsTheMeetingFolderByItsIdAlone) {
  support::TempDir dir;
  const auto meetings = dir.path() / "meetings";
  std::filesystem::create_directories(meetings / "m1");
  MeetingManifest manifest;
  manifest.id = "m1";
  manifest.status = MeetingStatus::complete;
  manifest.chapters = {{"Intro", 0, "Hello."}, {"Budget", 60'000, ""}};
  ASSERT_TRUE(write_manifest(meetings / "m1", manifest).has_value());
  support::write_file(meetings / "m1" / "transcript.ndjson",
                      entry_line({MeetingSource::microphone, 1000, 2000, "Welcome.", {}, {}}) + "\n" +
                          entry_line({MeetingSource::system, 61'000, 62'000, "Numbers.", {}, {}}) + "\n");
  support::write_file(meetings / "m1" / "transcript.md", "# Meeting\n");
  EXPECT_EQ(chapter_copy_text_in(meetings, "m1", 0).value(), "## Intro\n\nHello.\n\n**You** · 00:01\nWelcome.");
  EXPECT_EQ(chapter_copy_text_in(meetings, "m1", 1).value(), "## Budget\n\n**Them** · 01:01\nNumbers.");
  EXPECT_EQ(chapter_copy_text_in(meetings, "m1", 2).error().message(), "the meeting has no chapter 3");
  // An id that is not a folder name reads nothing outside "meetings".
  support::write_file(dir.path() / "manifest.json", "{}");
  for (const std::string& id : {std::string(), std::string("."), std::string(".."), std::string("../m1"),
                               std::string("m1\0x", 4)}) {
    const auto refused = chapter_copy_text_in(meetings, id, 0);
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_TRUE(refused.error().message().starts_with("No meeting with id")) << refused.error().message();
  }
}

}  // namespace
}  // namespace tavrin::meeting::notes
