#pragma once
// The headless recorder of this thread: the frames a headless run recorded. A new runtime resets
// it, so that each run starts a recording from a clean state.

#include <cstdint>
#include <vector>

namespace kivra::recorder {

struct HeadlessState {
  bool recording = false;
  std::vector<double> frames;  // the times of the recorded frames
  std::uint64_t resets = 0;
};

// Starts keeping the frames of headless runs on this thread.
void headless_start();
// Forgets the recorded frames and stops recording.
void headless_reset();
// Records one frame at `time` while recording; else does nothing.
void headless_frame(double time);
const HeadlessState& headless_state();

}  // namespace kivra::recorder
