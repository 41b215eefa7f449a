#pragma once
// The recognition controller's error: a refusal of one of these kinds, with a message for
// people. The kind is what callers decide by; the local API and the control replies hand its
// wire code ("busy", "worker-error", ...) to programs as it is.

#include <cstdint>
#include <string_view>

#include "base/module_error.hpp"

namespace tavrin::recognition {

enum class ErrorKind : std::uint8_t {
  busy,                      // "busy": a recording or shortcut is in progress
  failed,                    // "failed": the paste or the transcription failed
  not_recording,             // "not-recording"
  no_speech,                 // "no-speech"
  discarded,                 // "discarded": too short or silent
  dictation_busy,            // "dictation-busy": a programmatic dictation cannot start
  microphone_unavailable,    // "microphone-unavailable"
  worker_error,              // "worker-error": the recording could not begin
  dictation_not_active,      // "dictation-not-active"
  audio_already_subscribed,  // "audio-already-subscribed"
  dictation_finishing,       // "dictation-finishing"
  feature_off,               // "feature-off": Annotate is off
  permission,                // "permission": the capture host lacks a permission
};

// The code programs read for `kind`.
constexpr std::string_view wire_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::busy: return "busy";
    case ErrorKind::failed: return "failed";
    case ErrorKind::not_recording: return "not-recording";
    case ErrorKind::no_speech: return "no-speech";
    case ErrorKind::discarded: return "discarded";
    case ErrorKind::dictation_busy: return "dictation-busy";
    case ErrorKind::microphone_unavailable: return "microphone-unavailable";
    case ErrorKind::worker_error: return "worker-error";
    case ErrorKind::dictation_not_active: return "dictation-not-active";
    case ErrorKind::audio_already_subscribed: return "audio-already-subscribed";
    case ErrorKind::dictation_finishing: return "dictation-finishing";
    case ErrorKind::feature_off: return "feature-off";
    case ErrorKind::permission: return "permission";
  }
  return "failed";
}

// Named for the wire code it carries.
using CodedError = base::ModuleError<ErrorKind>;

}  // namespace tavrin::recognition
