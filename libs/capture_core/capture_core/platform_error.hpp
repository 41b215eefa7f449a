#pragma once
// The screen platform's error: what the X server, the sound server or FFmpeg refused, with the
// text the recorder wraps in its own error ("failed to start recording: {message}"). Its own
// header, so that the session's streams name it without the platform interface; the platform
// calls it `platform::Error`.

#include <cstdint>

#include "base/module_error.hpp"

namespace capture_core {

enum class PlatformErrorKind : std::uint8_t {
  display,  // the X server can't be read, or the display or window is gone
  stream,   // a stream or its recording output refused the step ("the capture already runs")
  encoder,  // FFmpeg's encoder or muxer refused
  file,     // the recording's file could not be made
  audio,    // the sound server refused a source
  refused,  // the desktop (its user) refused to share the screen
};
using PlatformError = base::ModuleError<PlatformErrorKind>;

}  // namespace capture_core
