#include "kivra/tooling/interaction.hpp"

namespace kivra::tooling::interaction {

thread_local bool ACTIVE = false;
thread_local std::array<double, 6> PHASES{};

void add(std::size_t phase, double milliseconds) {
  if (phase < PHASES.size()) PHASES[phase] += milliseconds;
}

}  // namespace kivra::tooling::interaction
