#pragma once
// Before a recording goes for transcription, silences longer than 2.5 s can be cut down to
// their first 2.5 s and last 0.3 s. Behind a Labs gate.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "transcription/cloud.hpp"

namespace tavrin::transcription::skip_pauses {

// The 16 kHz samples with long pauses shortened when `enabled`; the input unchanged when not,
// when nothing was cut, or when no speech was heard at all.
std::vector<float> skip_long_pauses(std::span<const float> samples, bool enabled);

// Asks the gate, shortens the pauses when it says yes and transcribes with the session; a
// failure keeps the error's message.
std::expected<std::string, Error> transcribe(const cloud::Session& session, std::span<const float> samples);

}  // namespace tavrin::transcription::skip_pauses
