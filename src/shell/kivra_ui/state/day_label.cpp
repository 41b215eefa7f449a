#include "kivra_ui/state/day_label.hpp"

#include <ctime>

#include "desktop/i18n.hpp"

namespace tavrin::kivra_ui::inline state {

namespace {

std::tm local_day(std::uint64_t unix_ms) {
  const auto seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

// Days since the epoch of the local calendar date, so that a day boundary is local midnight.
std::int64_t day_number(const std::tm& day) {
  std::tm midnight = day;
  midnight.tm_hour = 12;  // noon keeps a daylight-saving change from moving the date
  midnight.tm_min = 0;
  midnight.tm_sec = 0;
  return static_cast<std::int64_t>(timegm(&midnight)) / 86400;
}

// "Today", the word for the day `step` days from now's, or the long local date of `unix_ms`.
std::string day_label_from(std::uint64_t unix_ms, std::uint64_t now_ms, int step, std::string_view word) {
  const std::tm day = local_day(unix_ms);
  const std::int64_t apart = day_number(day) - day_number(local_day(now_ms));
  if (apart == 0) return std::string(desktop::i18n::translate("Today"));
  if (apart == step) return std::string(desktop::i18n::translate(word));
  return desktop::i18n::format_date(day.tm_year + 1900, static_cast<unsigned>(day.tm_mon + 1),
                                    static_cast<unsigned>(day.tm_mday), static_cast<unsigned>(day.tm_wday));
}

}  // namespace

std::string day_label(std::uint64_t unix_ms, std::uint64_t now_ms) {
  return day_label_from(unix_ms, now_ms, -1, "Yesterday");
}

std::string upcoming_day_label(std::uint64_t unix_ms, std::uint64_t now_ms) {
  return day_label_from(unix_ms, now_ms, 1, "Tomorrow");
}

}  // namespace tavrin::kivra_ui::state
