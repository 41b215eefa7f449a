#pragma once
// Interaction tracing as the runtime core reaches it: the flag that says an interaction is being
// traced on this thread, and the phase times the traced interaction collects.

#include <array>
#include <cstddef>

namespace kivra::tooling::interaction {

extern thread_local bool ACTIVE;
extern thread_local std::array<double, 6> PHASES;

// Adds to one of the traced interaction's six phase accumulators.
void add(std::size_t phase, double milliseconds);

}  // namespace kivra::tooling::interaction
