#pragma once
// What kivra_layout keeps for the whole process, all in one place: each slot below is one for the
// process, and the line above it says why. The modules named by the namespaces define the slots.

#include <atomic>
#include <cstdint>

namespace kivra_layout::cache {
// Stamps are unique across every cache of the process, so that a slot reused, moved or refilled
// never shows a stamp that an earlier content had.
extern std::atomic<std::uint64_t> next_stamp;
}  // namespace kivra_layout::cache
