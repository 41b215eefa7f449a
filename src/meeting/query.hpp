#pragma once
// Reading meetings back: the times they are listed with.

#include <cstdint>
#include <string>

namespace tavrin::meeting::query {

// The local date and time with the UTC offset, "2026-12-16T09:05:00+02:00".
std::string format_local_time(std::uint64_t ms_since_epoch);

}  // namespace tavrin::meeting::query
