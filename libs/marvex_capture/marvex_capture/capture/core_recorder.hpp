#pragma once
// The session's recordings through capture_core's recorder: one screen source into one movie.

#include <expected>
#include <memory>
#include <string>

#include "marvex_capture/capture/platform.hpp"

namespace capture_core::native {
class Recorder;
}

namespace marvex_capture::capture::platform {

std::expected<std::unique_ptr<Recording>, Error> start_core_recording(capture_core::native::Recorder& recorder,
                                                                      const RecordingRequest& request);

}  // namespace marvex_capture::capture::platform
