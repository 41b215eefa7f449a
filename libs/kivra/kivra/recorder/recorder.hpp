#pragma once
// Kivra's microphone recorder as the runtime reaches it: a new runtime and every frame on
// virtual time step the recorders of this thread. The recorder itself is recorder/shared.hpp.

namespace kivra::recorder {

// Brings every recorder of this thread up to date and re-anchors its clock at time 0, then sets
// the thread's headless frame time to 0. A new runtime calls it.
void headless_reset();
// Stores `time` as the thread's headless frame time and steps every recorder of this thread to
// it. The frame step calls it on every frame on virtual time.
void headless_frame(double time);

}  // namespace kivra::recorder
