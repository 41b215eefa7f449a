#pragma once
// Reading meetings back: the times they are listed and searched with.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/report.hpp"

namespace tavrin::meeting::query {

// The local date and time with the UTC offset, "2026-12-16T09:05:00+02:00".
std::string format_local_time(std::uint64_t ms_since_epoch);

// A time a user typed, as Unix milliseconds: "now", "today", "yesterday" (local midnights; as an
// upper bound a day reaches to its end), "7d" or "36h ago", 10 digits of Unix seconds or more of
// milliseconds, a local date "2026-10-15" or date-time "2026-10-15T14:00", or one with a zone.
base::Result<std::uint64_t> parse_time_bound(std::string_view text, std::uint64_t now_ms, bool upper);

}  // namespace tavrin::meeting::query
