#include "history/stats.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/time_zone.hpp"

namespace tavrin::history {
namespace {

constexpr std::uint64_t kDayMillis = 86'400'000;
// Noon UTC of day 20,000, so that the local day is the same in every time zone a test runs in.
constexpr std::uint64_t kNoon = 20'000 * kDayMillis + kDayMillis / 2;
constexpr std::int64_t kToday = 20'000;

HistoryEntry entry_at(std::uint64_t timestamp, std::string final_text = "one two", std::uint64_t audio_ms = 0) {
  HistoryEntry entry;
  entry.timestamp_ms = timestamp;
  entry.raw_text = final_text;
  entry.final_text = final_text;
  entry.audio_ms = audio_ms;
  return entry;
}

class LocalZone : public ::testing::Test {
 protected:
  void zone(const char* tz) { zone_.set(tz); }
  support::ScopedTimeZone zone_{"UTC"};
};

TEST_F(LocalZone, EmptyHistoryGivesZeros) {
  EXPECT_EQ(compute_stats({}, {}, kToday), DictationStats{});
}

TEST_F(LocalZone, WordsSpeedAndChanges) {
  std::vector<HistoryEntry> entries{entry_at(kNoon, "  two   words  ", 0), entry_at(kNoon, std::string(), 0)};
  entries[1].raw_text = "x";
  auto stats = compute_stats(entries, {}, kToday);
  EXPECT_EQ(stats.words, 2U);
  EXPECT_EQ(stats.words_per_minute, std::nullopt);
  EXPECT_EQ(stats.changed_before_paste, 1U);  // differing only at the ends is no change

  std::string words_100;
  for (int i = 0; i < 100; ++i) words_100 += "w ";
  stats = compute_stats(std::vector{entry_at(kNoon, words_100, 45'000)}, {}, kToday);
  EXPECT_EQ(stats.words_per_minute, 133U);
  std::string words_250;
  for (int i = 0; i < 250; ++i) words_250 += "w ";
  stats = compute_stats(std::vector{entry_at(kNoon, words_250, 60'000), entry_at(kNoon, "not timed", 0)}, {}, kToday);
  EXPECT_EQ(stats.words_per_minute, 250U);
  EXPECT_EQ(stats.words, 252U);
  stats = compute_stats(std::vector{entry_at(kNoon, "a", ~0ULL), entry_at(kNoon, "b", 5)}, {}, kToday);
  EXPECT_EQ(stats.audio_ms, ~0ULL);
}

TEST_F(LocalZone, Streaks) {
  struct Case {
    const char* name;
    std::vector<int> days_ago;
    std::uint32_t streak;
    std::uint32_t active;
  };
  const Case cases[] = {
      {"today, yesterday and three days ago", {0, 1, 3}, 2, 3},
      {"yesterday and the day before", {1, 2}, 2, 2},
      {"today only", {0, 0}, 1, 1},
      {"two days ago only", {2}, 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<HistoryEntry> entries;
    for (int ago : c.days_ago) entries.push_back(entry_at(kNoon - static_cast<std::uint64_t>(ago) * kDayMillis));
    const auto stats = compute_stats(entries, {}, kToday);
    EXPECT_EQ(stats.streak_days, c.streak) << c.name;
    EXPECT_EQ(stats.active_days, c.active) << c.name;
  }
}

TEST_F(LocalZone, TopApplications) {
  std::vector<HistoryEntry> entries;
  const auto add = [&](std::optional<std::string> app, int count) {
    for (int i = 0; i < count; ++i) {
      entries.push_back(entry_at(kNoon));
      entries.back().application = app;
    }
  };
  add("Slack", 3);
  add("Mail", 3);
  add("Notes", 2);
  add("slack", 2);
  add(" Zed ", 2);
  add("Aa", 1);
  add("Bb", 1);
  add("  ", 1);
  add(std::nullopt, 1);
  const auto stats = compute_stats(entries, {}, kToday);
  using App = std::pair<std::string, std::uint64_t>;
  EXPECT_EQ(stats.top_apps, (std::vector<App>{{"Mail", 3}, {"Slack", 3}, {"Notes", 2}, {"Zed", 2}, {"slack", 2}}));
}

TEST_F(LocalZone, WindowLeavesOutOlderEntries) {
  const std::vector<HistoryEntry> entries{entry_at(kNoon - 8 * kDayMillis), entry_at(kNoon)};
  const HistoryWindow week{retention_cut_off(HistoryRetention::week, kNoon), {}, {}};
  EXPECT_EQ(compute_stats(entries, week, kToday).dictations, 1U);
  EXPECT_EQ(compute_stats(entries, {}, kToday).dictations, 2U);
  EXPECT_TRUE((HistoryWindow{{}, 5, 9}).contains(5));
  EXPECT_FALSE((HistoryWindow{{}, 5, 9}).contains(9));
}

TEST_F(LocalZone, LocalDayFollowsTheZone) {
  EXPECT_EQ(local_day(0), 0);
  zone("EET-2");
  EXPECT_EQ(local_day(0), 0);
  zone("EST+5");
  EXPECT_EQ(local_day(0), -1);
  EXPECT_EQ(local_day(kNoon), kToday);
}

}  // namespace
}  // namespace tavrin::history
