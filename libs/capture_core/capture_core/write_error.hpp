#pragma once
// The error of the writers of a recording's own files (the manifests, the external microphone's
// WAV, the system audio's M4A): the text the session lists among its problems
// ("microphone audio: {message}").

#include <cstdint>

#include "base/module_error.hpp"

namespace capture_core {

enum class WriteErrorKind : std::uint8_t {
  invalid,   // what to write is refused before anything is made ("sample rate must be greater than zero")
  exists,    // something is at the path already
  io,        // the file system refused: its own text
  encoder,   // the encoder refused
  full,      // the file reached its size limit, or it is closed already
  thread,    // the writer's thread could not start, panicked, or was finished already
};
using WriteError = base::ModuleError<WriteErrorKind>;

}  // namespace capture_core
