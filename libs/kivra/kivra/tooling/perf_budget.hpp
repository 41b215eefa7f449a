#pragma once
// The frame budget and the interaction tracker, as far as the layout pass reports to them: it
// asks whether either is on and adds its time to phase 2. In this form neither is ever on.

namespace kivra::tooling::perf_warn::budget {
// Whether the performance budget is being kept this frame.
bool budget();
void add(int phase, double milliseconds);
}  // namespace kivra::tooling::perf_warn::budget

namespace kivra::tooling::interaction {
// Whether interactions are being traced.
bool tracing();
void add(int phase, double milliseconds);
}  // namespace kivra::tooling::interaction
