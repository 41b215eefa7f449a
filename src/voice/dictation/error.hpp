#pragma once
// The dictation module's error: the recording, the queue and the transcriptions the workers
// wait on fail with one of these kinds, and the text a user or the log reads.

#include <cstdint>

#include "base/module_error.hpp"

namespace tavrin::dictation {

enum class ErrorKind : std::uint8_t {
  owner_stopped,     // the audio owner's thread is gone
  microphone_unavailable,  // a programmatic dictation found no microphone to record from
  queue_full,        // "dictation queue is full"
  unavailable,       // the workers or the transcription engine are gone
  cancelled,         // the job's cancel flag was set
  transcription,     // the speech service's answer was a failure
  unsupported_rate,  // the resampler can't convert from the microphone's rate
};
using Error = base::ModuleError<ErrorKind>;

}  // namespace tavrin::dictation
