#pragma once
// The headless recorder of this thread: the frames a headless run recorded. A new runtime resets
// it, so that each run starts a recording from a clean state.

#include <cstdint>
#include <vector>

namespace kivra::recorder {

struct HeadlessState {
  std::vector<double> frames;  // the times of the recorded frames
  std::uint64_t resets = 0;
};

void headless_reset();
void headless_frame(double time);
const HeadlessState& headless_state();

}  // namespace kivra::recorder
