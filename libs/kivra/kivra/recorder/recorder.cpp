#include "kivra/recorder/recorder.hpp"

namespace kivra::recorder {

namespace {
thread_local HeadlessState state;
}

void headless_start() { state.recording = true; }

void headless_reset() {
  state.recording = false;
  state.frames.clear();
  ++state.resets;
}

void headless_frame(double time) {
  if (state.recording) state.frames.push_back(time);
}

const HeadlessState& headless_state() { return state; }

}  // namespace kivra::recorder
