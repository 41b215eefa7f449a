#pragma once
// Meeting search helpers shared with the offline history commands.

#include <cstdint>
#include <string>

namespace tavrin::meeting::query {

// A Unix time in milliseconds as local time: "2026-03-04T09:15:02+02:00".
std::string format_local_time(std::uint64_t ms);

}  // namespace tavrin::meeting::query
