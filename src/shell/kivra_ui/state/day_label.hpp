#pragma once
// The day a meeting or a capture happened, as lists head their groups with it.

#include <cstdint>
#include <string>

namespace tavrin::kivra_ui::inline state {

// "Today", "Yesterday" (translated) or the long local date of `unix_ms`, against `now_ms`.
std::string day_label(std::uint64_t unix_ms, std::uint64_t now_ms);
// The same for a day still to come: "Today", "Tomorrow" or the long local date.
std::string upcoming_day_label(std::uint64_t unix_ms, std::uint64_t now_ms);

}  // namespace tavrin::kivra_ui::state
