#include "meeting/query/query.hpp"

#include <time.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "base/unicode_text.hpp"

namespace tavrin::meeting::query {

namespace {

constexpr std::int64_t kMinuteMs = 60'000;

std::uint64_t clamp_ms(std::int64_t ms) { return ms < 0 ? 0 : static_cast<std::uint64_t>(ms); }

// Local midnight `days` days after the local day of `now_ms`.
std::optional<std::int64_t> local_midnight(std::uint64_t now_ms, int days) {
  const auto seconds = static_cast<std::time_t>(now_ms / 1'000);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_mday += days;
  local.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&local);
  if (midnight == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(midnight) * 1'000;
}

// "7d", "36 hours", "2w ago": the span in milliseconds.
std::optional<std::int64_t> relative_span(std::string_view text) {
  if (text.ends_with(" ago")) text.remove_suffix(4);
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::int64_t count = 0;
  if (std::from_chars(text.data(), text.data() + digits, count).ec != std::errc()) return std::nullopt;
  const std::string_view unit = base::unicode::trim(text.substr(digits));
  struct Unit {
    std::string_view name;
    std::int64_t ms;
  };
  static constexpr std::array<Unit, 14> kUnits{{{"m", kMinuteMs},
                                                {"min", kMinuteMs},
                                                {"mins", kMinuteMs},
                                                {"minutes", kMinuteMs},
                                                {"h", 60 * kMinuteMs},
                                                {"hr", 60 * kMinuteMs},
                                                {"hrs", 60 * kMinuteMs},
                                                {"hours", 60 * kMinuteMs},
                                                {"d", 1'440 * kMinuteMs},
                                                {"day", 1'440 * kMinuteMs},
                                                {"days", 1'440 * kMinuteMs},
                                                {"w", 10'080 * kMinuteMs},
                                                {"week", 10'080 * kMinuteMs},
                                                {"weeks", 10'080 * kMinuteMs}}};
  for (const Unit& u : kUnits) {
    if (u.name != unit) continue;
    if (count > std::numeric_limits<std::int64_t>::max() / u.ms) return std::numeric_limits<std::int64_t>::max();
    return count * u.ms;
  }
  return std::nullopt;
}

// Reads exactly `n` digits at `at`.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// YYYY-MM-DD, then optionally [t ]HH:MM[:SS[.fraction]], white space, and a zone z or ±HH[:]MM.
std::optional<std::int64_t> date_time(std::string_view text, bool upper) {
  const auto year = digits_at(text, 0, 4);
  const auto month = digits_at(text, 5, 2);
  const auto day = digits_at(text, 8, 2);
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  std::size_t at = 10;
  int hour = 0, minute = 0, second = 0;
  std::int64_t fraction_ms = 0;
  const bool has_time = at < text.size() && (text[at] == 't' || text[at] == ' ') && digits_at(text, at + 1, 2);
  if (has_time) {
    const auto h = digits_at(text, at + 1, 2);
    const auto m = digits_at(text, at + 4, 2);
    if (!h || !m || text[at + 3] != ':') return std::nullopt;
    hour = *h;
    minute = *m;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      const auto s = digits_at(text, at + 1, 2);
      if (!s) return std::nullopt;
      second = *s;
      at += 3;
      if (at < text.size() && text[at] == '.') {
        std::size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at + 1) return std::nullopt;
        // Milliseconds from the first three digits of the fraction.
        const std::string_view fraction = text.substr(at + 1, end - at - 1);
        for (std::size_t i = 0; i < 3; ++i) fraction_ms = fraction_ms * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
        at = end;
      }
    }
  }
  while (at < text.size() && base::unicode::is_white_space(static_cast<unsigned char>(text[at]))) ++at;
  std::optional<int> zone_minutes;
  if (at < text.size()) {
    const std::string_view zone = text.substr(at);
    if (zone == "z") {
      zone_minutes = 0;
    } else if ((zone[0] == '+' || zone[0] == '-') && (zone.size() == 5 || zone.size() == 6)) {
      const auto zh = digits_at(zone, 1, 2);
      const auto zm = digits_at(zone, zone.size() == 6 ? 4 : 3, 2);
      if (!zh || !zm || (zone.size() == 6 && zone[3] != ':')) return std::nullopt;
      zone_minutes = (*zh * 60 + *zm) * (zone[0] == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const int extra_days = (!has_time && upper) ? 1 : 0;  // a date alone reaches to the end of its day
  if (zone_minutes) {
    const auto days_since = sys_days(date).time_since_epoch().count() + extra_days;
    const std::int64_t seconds = days_since * 86'400 + hour * 3'600 + minute * 60 + second - *zone_minutes * 60;
    return seconds * 1'000 + fraction_ms;
  }
  std::tm local{};
  local.tm_year = *year - 1900;
  local.tm_mon = *month - 1;
  local.tm_mday = *day + extra_days;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(when) * 1'000 + fraction_ms;
}

}  // namespace

std::string format_local_time(std::uint64_t ms_since_epoch) {
  const time_t seconds = static_cast<time_t>(ms_since_epoch / 1000);
  struct tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return std::to_string(ms_since_epoch);
  const long offset_minutes = local.tm_gmtoff / 60;
  const long magnitude = std::labs(offset_minutes);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

base::Result<std::uint64_t> parse_time_bound(std::string_view text, std::uint64_t now_ms, bool upper) {
  const std::string lowered = base::unicode::to_lower(base::unicode::trim(text));
  const std::string_view t = lowered;
  std::optional<std::int64_t> ms;
  if (t == "now") {
    ms = static_cast<std::int64_t>(now_ms);
  } else if (t == "today") {
    ms = local_midnight(now_ms, upper ? 1 : 0);
  } else if (t == "yesterday") {
    ms = local_midnight(now_ms, upper ? 0 : -1);
  } else if (t.size() >= 10 && t.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t value = 0;
    if (std::from_chars(t.data(), t.data() + t.size(), value).ec == std::errc()) {
      if (t.size() == 10) return value * 1'000;
      return value;
    }
  } else if (auto span = relative_span(t)) {
    const auto now = static_cast<std::int64_t>(now_ms);
    ms = *span >= now ? 0 : now - *span;
  } else {
    ms = date_time(t, upper);
  }
  if (ms) return clamp_ms(*ms);
  return std::unexpected(base::Report("Could not read the time " + base::unicode::debug_quoted(text) +
                                      "; use 2026-10-15, 2026-10-15T14:00, today, yesterday, or 7d."));
}

}  // namespace tavrin::meeting::query
