#pragma once
// The capture host's microphone: captures tap the dictation audio owner's stream, and their
// track converts the device rate with the dictation resampler.

#include "capture_host/capture_host.hpp"

namespace tavrin::recognition::capture {

// `seams` with the audio owner's capture sink, the dictation resampler and the dictation's lease
// on other sound filled in.
capture_host::HostSeams with_microphone(capture_host::HostSeams seams);

}  // namespace tavrin::recognition::capture
