#pragma once
// What capture_core keeps for the whole process, all in one place: each slot below is one for the
// process, and the line above it says why. The modules named by the namespaces define the slots and
// say what they do.

#include <atomic>
#include <cstdint>

namespace capture_core::time {
struct Timebase;
// For tests: the timebase every later conversion uses; the host clock is the process's.
void set_timebase_for_testing(Timebase base);
// That timebase, both halves in one word: a conversion on any thread never sees half a change.
extern std::atomic<std::uint64_t> timebase_word;
}  // namespace capture_core::time
