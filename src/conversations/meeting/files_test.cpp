#include "meeting/files.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavrin::meeting {
namespace {

namespace fs = std::filesystem;

TranscriptEntry line(MeetingSource source, std::uint64_t start, std::uint64_t end, std::string text) {
  TranscriptEntry e;
  e.source = source;
  e.start_ms = start;
  e.end_ms = end;
  e.text = std::move(text);
  return e;
}

TEST(MeetingFiles, TranscriptFilesReadOnlyTheirCompleteLines) {
  support::TempDir dir;
  const std::string a = R"({"source":"system","start_ms":0,"end_ms":1,"text":"a"})";
  const std::string b = R"({"source":"microphone","start_ms":2,"end_ms":3,"text":"b"})";
  struct Case {
    std::string text;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"", {}},
      {a, {}},                                  // a single line still being written
      {a + "\n" + b, {"a"}},                    // the last line lacks its line feed
      {a + "\n\n" + b + "\n", {"a", "b"}},      // empty lines between records are skipped
  };
  for (const Case& c : cases) {
    support::write_file(dir.path() / "transcript.ndjson", c.text);
    const auto read = read_transcript_entries(dir.path() / "transcript.ndjson");
    ASSERT_TRUE(read) << c.text;
    std::vector<std::string> texts;
    for (const auto& e : *read) texts.push_back(e.text);
    EXPECT_EQ(texts, c.texts) << c.text;
  }
  support::write_file(dir.path() / "transcript.ndjson", a + "\n{\"source\":\"system\"}\n");
  EXPECT_FALSE(read_transcript_entries(dir.path() / "transcript.ndjson"));  // no partial list
  const auto missing = read_transcript_entries(dir.path() / "nosuch.ndjson");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().alternate().starts_with("could not read ")) << missing.error().alternate();
}

TEST(MeetingFiles, RollingTranscriptKeepsTheLastCoverage) {
  const std::string text = R"({"covered_ms":{"system":1000}})"
                           "\n"
                           R"({"source":"system","start_ms":0,"end_ms":1,"text":"first"})"
                           "\n\n"
                           R"({"covered_ms":{"system":2000,"microphone":1500}})"
                           "\n"
                           R"({"source":"microphone","start_ms":2,"end_ms":3,"text":"second"})"
                           "\n";
  auto lines = read_rolling_lines(text);
  ASSERT_TRUE(lines) << lines.error().alternate();
  const RollingSplit split = split_rolling_lines(std::move(*lines));
  ASSERT_TRUE(split.coverage);
  EXPECT_EQ(split.coverage->system, 2000U);
  EXPECT_EQ(split.coverage->microphone, 1500U);
  ASSERT_EQ(split.entries.size(), 2U);
  EXPECT_EQ(split.entries[0].text, "first");
  EXPECT_EQ(split.entries[1].text, "second");
  EXPECT_FALSE(read_rolling_lines("{\"nothing\":1}\n"));
}

TEST(MeetingFiles, PendingFinalsAreTheFoldersWithTheMarker) {
  support::TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  support::write_file(dir.path() / "b" / "final.pending", "");
  support::write_file(dir.path() / "loose.txt", "");
  EXPECT_EQ(pending_final_ids(fs::directory_iterator(dir.path())), std::vector<std::string>{"b"});
}

TEST(MeetingFiles, ExportedMarkdownBodyAndName) {
  EXPECT_EQ(transcript_markdown_body({}), "_No speech was transcribed._\n");
  const TranscriptEntry entries[] = {line(MeetingSource::microphone, 7'000, 8'000, "  Hello "),
                                     line(MeetingSource::microphone, 9'000, 10'000, "again"),
                                     line(MeetingSource::system, 65'000, 66'000, "Hi")};
  EXPECT_EQ(transcript_markdown_body(entries), "**You** · 00:07\nHello again\n\n**Them** · 01:05\nHi\n\n");

  support::TempDir dir;
  struct Case {
    std::uint32_t n;
    std::string name;
  };
  for (const Case& c : {Case{1, "Weekly sync.md"}, Case{3, "Weekly sync (3).md"}}) {
    EXPECT_EQ(export_path_candidate(dir.path(), "Weekly sync", c.n), dir.path() / c.name);
  }
  support::write_file(dir.path() / "Weekly sync.md", "");
  EXPECT_EQ(export_path_candidate(dir.path(), "Weekly sync", 1), std::nullopt);

  struct Safe {
    std::string in;
    std::string out;
  };
  const Safe names[] = {{"Q3: plan/review?", "Q3- plan-review-"},
                        {"a\tb", "a b"},
                        {"\"*<>\\|", "------"},
                        {"Käik \u00A0\u0085x", "Käik \u00A0 x"},
                        {"", ""}};
  for (const Safe& c : names) EXPECT_EQ(file_name_safe(c.in), c.out) << c.in;
}

TEST(MeetingFiles, IncompleteNoteFollowsTheTrackOrigins) {
  struct Case {
    WholeOutcome outcome;
    std::optional<std::string> incomplete;
  };
  const Case cases[] = {
      {{TrackOrigin::whole, TrackOrigin::whole, {"ignored"}}, std::nullopt},
      {{TrackOrigin::whole, TrackOrigin::live, {}}, "Tavrin stopped taking requests."},
      {{TrackOrigin::live, TrackOrigin::none, {"one", "two"}}, "one\ntwo"},
  };
  for (const Case& c : cases) {
    MeetingManifest m;
    m.incomplete = "old";
    set_incomplete(c.outcome, m);
    EXPECT_EQ(m.incomplete, c.incomplete);
    EXPECT_EQ(m.system.text.has_value(), c.outcome.system != TrackOrigin::none);
    EXPECT_EQ(m.microphone.text.has_value(), c.outcome.microphone != TrackOrigin::none);
  }
}

TEST(MeetingFiles, BlankTitlesAndNames) {
  EXPECT_EQ(non_blank_title(std::string("   ")), std::nullopt);
  EXPECT_EQ(non_blank_title(std::string(" Plan ")), " Plan ");
  EXPECT_EQ(non_blank_title(std::nullopt), std::nullopt);
  const std::vector<std::string> names{" Ann ", "", "  ", "Bob"};
  EXPECT_EQ(non_blank_names(names), (std::vector<std::string_view>{"Ann", "Bob"}));
}

}  // namespace
}  // namespace tavrin::meeting
