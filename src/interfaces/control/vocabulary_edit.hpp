#pragma once
// The vocabulary edit commands of the control protocol, on the settings' list. They sit above the
// vocabulary itself, which the settings and the cloud client use without the control records.

#include <expected>

#include "control/request.hpp"
#include "control/response.hpp"
#include "dictation/vocabulary.hpp"

namespace tavrin::dictation::vocabulary {

// The control commands "vocabulary-add" (each sounds-like text split at ",") and
// "vocabulary-remove" on the settings' list; any other command is the "internal" error "not a
// vocabulary edit". A refused insertion is the "invalid-value" error with its message.
std::expected<control::payload::Done, control::payload::Error> apply_edit(
    Vocabulary& vocabulary, const control::ControlCommand& command);

}  // namespace tavrin::dictation::vocabulary
