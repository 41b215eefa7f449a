#include "control/transcript_cli/history.hpp"

#include <gtest/gtest.h>


#include "labs/labs.hpp"
#include "support/pattern.hpp"
#include "support/temp_dir.hpp"
#include "support/time_zone.hpp"

namespace tavrin::control::transcript_cli {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kNow = 20'000 * kDay + kDay / 2;  // noon UTC

std::string entry(std::uint64_t id, std::uint64_t timestamp, const std::string& final_text, const std::string& extra = "",
                  const std::string& raw = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"timestamp_ms":)" + std::to_string(timestamp) +
         R"(,"kind":"dictation","raw_text":")" + (raw.empty() ? final_text : raw) + R"(","final_text":")" + final_text +
         "\"" + extra + "}";
}

class OfflineHistory : public ::testing::Test {
 protected:
  void SetUp() override { saved_mask_ = labs::LABS_MASK.peek(); }
  void TearDown() override { labs::LABS_MASK.store(saved_mask_); }
  void write_entries(const std::vector<std::string>& entries) {
    std::string text = R"({"version":1,"next_id":100,"entries":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    support::write_file(dir_ / "history.json", text + "]}");
  }
  base::Result<std::string> run(cli::HistoryArgs args) {
    auto out = run_history(args, dir_.path(), kNow);
    if (!out) return std::unexpected(std::move(out).error());
    return std::move(out->text);
  }
  static cli::HistoryArgs stats(bool json = false) {
    cli::HistoryArgs args;
    args.command = cli::history_command::Stats{std::nullopt, std::nullopt, json};
    return args;
  }
  static void labs_on() { labs::LABS_MASK.store(1U << 18); }

  support::TempDir dir_;
  support::ScopedTimeZone zone_{"UTC"};
  labs::LabsMask saved_mask_ = 0;
};

TEST_F(OfflineHistory, ListingNewestFirstWithTruncation) {
  write_entries({entry(7, kNow - 10, "seven", R"(,"application":"Slack","processing":{"profile":"tone","latency_ms":1})"),
                 entry(9, kNow - 10, "nine"), entry(3, kNow - 20, "three")});
  cli::HistoryArgs args;
  args.limit = 2;
  EXPECT_EQ(*run(args),
            "2024-10-04T11:59:59+00:00 · Unknown app\nnine\n"
            "2024-10-04T11:59:59+00:00 · Slack · tone\nseven\n"
            "More matches; raise --limit or narrow the time range.\n");
  args.limit = 3;
  args.oldest_first = true;
  args.json = true;
  args.raw = true;
  const std::string json = *run(args);
  EXPECT_TRUE(json.starts_with("{\n  \"version\": 1,\n  \"retention\": \"forever\",\n  \"entries\": [\n")) << json;
  EXPECT_LT(json.find("\"id\": 3"), json.find("\"id\": 7"));
  EXPECT_LT(json.find("\"id\": 7"), json.find("\"id\": 9"));
  EXPECT_NE(json.find("\"application\": null"), std::string::npos);
  EXPECT_NE(json.find("\"mode\": \"tone\""), std::string::npos);
  EXPECT_NE(json.find("\"raw_text\": \"three\""), std::string::npos);
  EXPECT_TRUE(json.ends_with("\"truncated\": false\n}\n"));
}

TEST_F(OfflineHistory, SearchRanksAndRoundsScores) {
  write_entries({entry(1, kNow - 30, "budget budget plan"), entry(2, kNow - 20, "lunch"),
                 entry(3, kNow - 10, "nothing here", "", "budget talk")});
  cli::HistoryArgs args;
  args.search = "budget";
  const std::string text = *run(args);
  // rank order, not time order: the denser match first
  EXPECT_LT(text.find("budget budget plan"), text.find("nothing here")) << text;
  EXPECT_EQ(text.find("lunch"), std::string::npos);
  EXPECT_NE(text.find(" · score "), std::string::npos);
  args.json = true;
  const std::string json = *run(args);
  EXPECT_NE(json.find("\"snippet\": \"budget talk\""), std::string::npos) << json;
  // each score in its short two-decimal form, never the float's long double spelling
  const auto decimals = support::find_all(json, R"re("score": (-?\d+(\.\d+)?))re", 2);
  for (const auto& digits : decimals) EXPECT_LE(digits.size(), 3U) << json;
  EXPECT_EQ(decimals.size(), 2U) << json;
  args.search = " ,. ";
  ASSERT_FALSE(run(args));
  EXPECT_EQ(run(args).error().alternate(), "The search query has no words.");

  struct Case {
    float score;
    float stored;
  };
  for (const Case& c : {Case{0.125F, 0.13F}, Case{3.14159F, 3.14F}, Case{-0.125F, -0.13F}}) {
    EXPECT_EQ(score_two_decimals(c.score), c.stored) << c.score;
  }
}

TEST_F(OfflineHistory, FiltersRetentionAndMissingFiles) {
  cli::HistoryArgs args;
  EXPECT_EQ(*run(args), "No history matches.\n");  // no history.json: no entries, no error
  write_entries({entry(1, kNow - 8 * kDay, "old one"), entry(2, kNow, "Slack words", R"(,"application":"Slack")"),
                 entry(3, kNow, "beta", R"(,"application":"Slack Beta")"), entry(4, kNow, "final", "", "hello raw")});
  support::write_file(dir_ / "settings.json", R"({"history_retention":"week","other":{"broken":[}})");
  EXPECT_FALSE(run(args));  // not JSON at all: the retention cannot be read
  support::write_file(dir_ / "settings.json", R"({"history_retention":"week","other":5})");
  args.json = true;
  EXPECT_EQ(run(args)->find("old one"), std::string::npos);
  args.json = false;
  args.app = "SLACK";
  EXPECT_EQ(*run(args), "2024-10-04T12:00:00+00:00 · Slack\nSlack words\n");
  args.app.reset();
  args.grep = "HELLO";
  EXPECT_NE(run(args)->find("final"), std::string::npos);
  args.grep = "";
  EXPECT_NE(run(args)->find("beta"), std::string::npos);
}

TEST_F(OfflineHistory, SinceAndUntilBounds) {
  write_entries({entry(1, kNow - 2 * kDay, "two days ago"), entry(2, kNow - 1'000, "a second ago")});
  cli::HistoryArgs args;
  args.since = "1d";
  EXPECT_EQ(run(args)->find("two days ago"), std::string::npos);
  args.since = "  ";  // blank: no bound
  EXPECT_NE(run(args)->find("two days ago"), std::string::npos);
  args.since = args.until = "2024-10-04";  // the same date: its whole day
  EXPECT_NE(run(args)->find("a second ago"), std::string::npos);
  args.since = std::to_string(kNow - 1'000);
  args.until = std::to_string(kNow);
  EXPECT_NE(run(args)->find("a second ago"), std::string::npos);  // since includes, until excludes
  args.until = std::to_string(kNow - 1'000);
  EXPECT_EQ(run(args).error().message(), "since must be earlier than until");
  args.since = "soon";
  EXPECT_NE(run(args).error().message().find("Could not read the time \"soon\""), std::string::npos);

  labs_on();
  auto window = stats();
  std::get<cli::history_command::Stats>(*window.command).since = "1d";
  EXPECT_NE(run(window)->find("Dictations: 1\n"), std::string::npos);
}

TEST_F(OfflineHistory, ReadFailures) {
  struct Case {
    const char* name;
    std::string history;
    const char* cause;
  };
  const Case cases[] = {
      {"version 2", R"({"version":2,"next_id":1,"entries":[]})", "unsupported history version"},
      {"version 0", R"({"version":0,"next_id":1,"entries":[]})", "unsupported history version"},
      {"not json", "{", "EOF while parsing"},
  };
  for (const Case& c : cases) {
    support::write_file(dir_ / "history.json", c.history);
    auto failed = run({});
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().message(), "could not read history.json") << c.name;
    EXPECT_NE(failed.error().alternate().find(c.cause), std::string::npos) << failed.error().alternate();
  }
  support::write_file(dir_ / "history.json", std::string(kHistoryReadLimit + 1, ' '));
  EXPECT_NE(run({}).error().alternate().find("history file exceeds the read limit"), std::string::npos);
  fs::remove(dir_ / "history.json");
  support::write_file(dir_ / "settings.json", std::string(kSettingsReadLimit + 1, ' '));
  EXPECT_EQ(run({}).error().message(), "settings file exceeds the read limit");
}

TEST_F(OfflineHistory, StatsNeedTheLabsFeature) {
  support::write_file(dir_ / "history.json", "broken");
  labs::LABS_MASK.store(1U << 2);  // a cached mask without the feature's bit
  auto off = run(stats());
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message(),
            "Dictation stats are a Labs feature and are off. Turn them on with `tavrin labs on history-stats` or in "
            "Settings › Labs.");
}

TEST_F(OfflineHistory, StatsTextAndJson) {
  labs_on();
  EXPECT_EQ(*run(stats()), "No retained dictations.\n");
  EXPECT_EQ(*run(stats(true)),
            "{\n  \"version\": 2,\n  \"retention\": \"forever\",\n  \"dictations\": 0,\n  \"words\": 0,\n"
            "  \"audio_ms\": 0,\n  \"words_per_minute\": null,\n  \"changed_before_paste\": 0,\n"
            "  \"streak_days\": 0,\n  \"active_days\": 0,\n  \"top_apps\": []\n}\n");
  write_entries({entry(1, kNow, "one two", R"(,"application":"Mail","audio_ms":1000)"),
                 entry(2, kNow - kDay, "three", R"(,"application":"Slack")", "Three"),
                 entry(3, kNow - 3 * kDay, "four", R"(,"application":"Mail")")});
  EXPECT_EQ(*run(stats()),
            "Dictations: 3\nWords: 4\nWords per minute: 120\nChanged before pasting: 1 (33%)\n"
            "Daily streak: 2 (active days: 3)\nTop apps: Mail 2, Slack 1\n");
  const std::string json = *run(stats(true));
  EXPECT_NE(json.find("\"top_apps\": [\n    {\n      \"application\": \"Mail\",\n      \"dictations\": 2\n    },"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace tavrin::control::transcript_cli
