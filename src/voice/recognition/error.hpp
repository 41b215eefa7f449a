#pragma once
// The recognition controller's error: a refusal with a code for programs and a message for
// people, the capture host's own.

#include "capture_host/coded_error.hpp"

namespace tavrin::recognition {

using CodedError = capture_host::CodedError;

}  // namespace tavrin::recognition
