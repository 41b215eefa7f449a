#include "history/stats.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>

#include "base/sat_cast.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::history {

bool HistoryWindow::contains(std::uint64_t timestamp_ms) const {
  if (cut_off && timestamp_ms < *cut_off) return false;
  if (since && timestamp_ms < *since) return false;
  if (until && timestamp_ms >= *until) return false;
  return true;
}

DictationStats compute_stats(std::span<const HistoryEntry> entries, const HistoryWindow& window, std::int64_t today) {
  DictationStats stats;
  std::uint64_t words_with_audio = 0;
  std::unordered_map<std::string, std::uint64_t> apps;
  std::set<std::int64_t> days;
  for (const HistoryEntry& entry : entries) {
    if (!window.contains(entry.timestamp_ms)) continue;
    ++stats.dictations;
    const std::uint64_t words = base::unicode::split_white_space(entry.final_text).size();
    stats.words += words;
    stats.audio_ms = entry.audio_ms > std::numeric_limits<std::uint64_t>::max() - stats.audio_ms
                         ? std::numeric_limits<std::uint64_t>::max()
                         : stats.audio_ms + entry.audio_ms;
    if (entry.audio_ms != 0) words_with_audio += words;
    if (base::unicode::trim(entry.raw_text) != base::unicode::trim(entry.final_text)) ++stats.changed_before_paste;
    if (entry.application) {
      const std::string_view name = base::unicode::trim(*entry.application);
      if (!name.empty()) ++apps[std::string(name)];
    }
    days.insert(local_day(entry.timestamp_ms));
  }
  if (stats.audio_ms != 0) {
    const double speed = static_cast<double>(words_with_audio) * 60'000.0 / static_cast<double>(stats.audio_ms);
    stats.words_per_minute = base::sat_cast<std::uint32_t>(std::round(speed));
  }
  stats.active_days = static_cast<std::uint32_t>(std::min<std::size_t>(days.size(), std::numeric_limits<std::uint32_t>::max()));
  for (std::int64_t day = days.contains(today) ? today : today - 1; days.contains(day); --day) ++stats.streak_days;

  stats.top_apps.assign(apps.begin(), apps.end());
  std::sort(stats.top_apps.begin(), stats.top_apps.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (stats.top_apps.size() > 5) stats.top_apps.resize(5);
  return stats;
}

std::int64_t local_day(std::uint64_t ms) {
  constexpr std::uint64_t kDayMs = 86'400'000;
  const std::time_t seconds = static_cast<std::time_t>(ms / 1'000);
  std::tm local{};
  if (::localtime_r(&seconds, &local) != nullptr) {
    using namespace std::chrono;
    const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    if (date.ok()) return sys_days(date).time_since_epoch().count();
  }
  return static_cast<std::int64_t>(ms / kDayMs);
}

}  // namespace tavrin::history
