#pragma once
// What procwatch keeps for the whole process, all in one place: each slot below is one for the
// process, and the line above it says why. The modules named by the namespaces define the slots.

#include <atomic>
#include <cstdint>

namespace procwatch {
// The process's own footprint peak, which every snapshot of the process itself raises.
extern std::atomic<std::uint64_t> own_footprint_peak;
}  // namespace procwatch
