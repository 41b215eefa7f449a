#pragma once
// The transcription module's error: a cancelled job, or a failure whose text the dictation
// worker shows.

#include <cstdint>

#include "base/module_error.hpp"

namespace tavrin::transcription {

enum class ErrorKind : std::uint8_t {
  cancelled,  // the job was cancelled before its request
  failed,     // opening the session or the request failed
};
using Error = base::ModuleError<ErrorKind>;

}  // namespace tavrin::transcription
