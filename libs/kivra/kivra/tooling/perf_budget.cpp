#include "kivra/tooling/perf_budget.hpp"

namespace kivra::tooling::perf_warn::budget {
bool budget() { return false; }
void add(int phase, double milliseconds) {
  (void)phase;
  (void)milliseconds;
}
}  // namespace kivra::tooling::perf_warn::budget

namespace kivra::tooling::interaction {
bool tracing() { return false; }
void add(int phase, double milliseconds) {
  (void)phase;
  (void)milliseconds;
}
}  // namespace kivra::tooling::interaction
