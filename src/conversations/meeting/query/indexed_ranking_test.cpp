// The ranking of a folder of many meetings, read every way a search reads it, against the
// reports kept in testdata/indexed_ranking.txt: the order, the scores, the snippets and the counts
// per meeting stay those the search gave when it read every transcript it ranked.
// TAVRIN_WRITE_SEARCH_GOLDEN=1 writes the file again from the plain read.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "meeting/query/query.hpp"
#include "meeting/query/search_index.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"
#include "support/tree_paths.hpp"

namespace tavrin::meeting::query {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kRankingStart = 1'767'621'900'000;
constexpr std::string_view kGolden = "src/conversations/meeting/query/testdata/indexed_ranking.txt";

// 80 meetings of 40 lines drawn by a fixed pseudo-random walk: both tracks, two named speakers
// and an unnamed one, gaps that join lines into passages or split them, some meetings with
// stored notes or a title of their own, rare words in a few, and a two-word spelling of one.
void write_ranking_corpus(const fs::path& meetings) {
  static const char* const kWords[] = {"budget", "team",    "launch",  "customer", "plan",   "week",   "design",
                                       "review", "number",  "sales",   "hiring",   "office", "update", "issue",
                                       "quarter", "road",   "map",     "data",     "report", "call",   "pricing",
                                       "we",     "should",  "think",   "about",    "the",    "price",  "priced"};
  static const char* const kRare[] = {"kestrel", "onboarding", "cast roll", "kestrels", "offsite"};
  std::uint32_t state = 99;
  const auto next = [&] {
    state = state * 1'103'515'245U + 12'345U;
    return (state >> 16) & 0x7FFF;
  };
  for (int m = 0; m < 80; ++m) {
    const fs::path folder = meetings / ("meeting-" + std::to_string(1000 + m));
    fs::create_directories(folder);
    std::string extra;
    if (m % 9 == 4) extra = R"(,"notes":{"title":"Pricing plan","summary":"The kestrel launch budget.","written_by":{"writer":"agent","name":"Claude"}})";
    const std::string title = m % 7 == 3 ? "Kestrel pricing sync" : "Meeting " + std::to_string(m);
    support::write_file(folder / "manifest.json",
                        R"({"schema_version":1,"id":"x","title":")" + title +
                            R"(","status":"complete","created_at_ms":)" +
                            std::to_string(kRankingStart - static_cast<std::uint64_t>(m) * 3'600'000) + extra +
                            R"(,"duration_ms":600000,"system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                            R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
    std::string lines;
    std::uint64_t at = 0;
    for (int l = 0; l < 40; ++l) {
      std::string text;
      const int words = 3 + static_cast<int>(next() % 16);
      for (int w = 0; w < words; ++w) text += std::string(w == 0 ? "" : " ") + kWords[next() % std::size(kWords)];
      if (next() % 23 == 0) text += std::string(" ") + kRare[next() % std::size(kRare)];
      const int who = static_cast<int>(next() % 4);
      std::string speaker;
      if (who == 1) speaker = R"(,"speaker":"SPEAKER_01","name":"Nela")";
      if (who == 2) speaker = R"(,"speaker":"SPEAKER_02","name":"Oskar Lind")";
      if (who == 3) speaker = R"(,"speaker":"SPEAKER_03")";
      const std::uint64_t length = 1'000 + next() % 5'000;
      lines += R"({"source":")" + std::string(who == 0 ? "microphone" : "system") + R"(","start_ms":)" +
               std::to_string(at) + R"(,"end_ms":)" + std::to_string(at + length) + R"(,"text":")" + text + "\"" +
               speaker + "}\n";
      at += length + (next() % 3 == 0 ? 4'000 : 200);
    }
    support::write_file(folder / "transcript.ndjson", lines);
    support::write_file(folder / "transcript.md", "# " + title + "\n");
  }
}

struct RankingQuery {
  std::string query;
  std::uint32_t limit = 10;
  bool fuzzy = true;
  std::optional<std::string> speaker;
  std::optional<std::string> since;
};

// Every report, each after the line that names its query.
std::string ranking_reports(const LoadedMeetings& loaded) {
  const std::vector<VocabularyEntry> vocabulary = {{"Kestrel", {"cast roll"}}};
  const RankingQuery queries[] = {
      {"pricing"},
      {"pricing", 50},
      {"budget review"},
      {"\"launch plan\""},
      {"customer \"road map\""},
      {"kestrl"},
      {"onboard"},
      {"nela"},
      {"oskar pricing"},
      {"kestrel"},
      {"pricing budget", 10, false},
      {"pricing", 10, true, "Nela"},
      {"review", 10, true, std::nullopt, std::to_string(kRankingStart / 1'000 - 20 * 3'600)},
      {"zebra"},
      {"\"zebra plan\""},  // a phrase with a word no transcript holds
      {"plan \"zebra\""},
  };
  std::string out;
  for (const RankingQuery& q : queries) {
    SearchArgs args;
    args.query = q.query;
    args.limit = q.limit;
    args.fuzzy = q.fuzzy;
    args.speaker = q.speaker;
    args.since = q.since;
    out += "=== " + q.query + " limit " + std::to_string(q.limit) + (q.fuzzy ? "" : " exact") +
           (q.speaker ? " by " + *q.speaker : "") + (q.since ? " since " + *q.since : "") + "\n";
    const auto report = search_report(loaded, args, vocabulary, kRankingStart + 3'600'000);
    out += report ? *report : "error: " + report.error().message() + "\n";
  }
  return out;
}

TEST(IndexedRanking, EveryWayOfReadingRanksAsReadingEveryTranscriptDid) {
  const support::ScopedTimeZone tz("UTC");
  const support::TempDir dir;
  const fs::path meetings = dir.path() / "meetings";
  write_ranking_corpus(meetings);
  const auto index = SearchIndex::in_data(dir.path() / "data", meetings);

  const auto plain = load_meetings(meetings);
  ASSERT_TRUE(plain);
  const std::string expected = ranking_reports(*plain);
  if (std::getenv("TAVRIN_WRITE_SEARCH_GOLDEN") != nullptr) support::write_file(support::in_tree(kGolden), expected);
  EXPECT_EQ(expected, support::read_file(support::in_tree(kGolden)));

  struct RankingWay {
    const char* what;
    std::function<base::Result<LoadedMeetings>()> load;
  };
  const RankingWay ways[] = {
      {"building the index", [&] { return load_meetings(meetings, index); }},
      {"from the folder's records", [&] { return load_meetings(meetings, index); }},
      {"from the entries alone", [&] {
         fs::remove(index->folder_file_path());
         return load_meetings(meetings, index);
       }},
      {"counted", [&] { return load_counted(meetings); }},
      {"one catalogue, twice", [&] {
         MeetingCatalogue catalogue(meetings, index);
         EXPECT_TRUE(catalogue.load_meetings());
         return catalogue.load_meetings();
       }},
  };
  for (const RankingWay& way : ways) {
    SCOPED_TRACE(way.what);
    const auto loaded = way.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ranking_reports(*loaded), expected);
  }
}

}  // namespace
}  // namespace tavrin::meeting::query
