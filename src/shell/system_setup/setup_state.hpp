#pragma once
// The setup state word: what onboarding and the status ask of the app's permissions.
//
//   bits 0-7   chosen by the caller (the transcription model's readiness)
//   bits 8-9   the microphone: 0 usable (or an audio fixture replaces it), 1 not yet known or
//              no capture device, 2 refused
//   bits 16-17 posting keyboard events: 0 allowed, 2 refused; bit 17 is set while neither
//              event posting nor accessibility is granted
//
// On Linux there is no permission prompt: the microphone is usable when the sound server lists
// a capture source, and events can be posted whenever the X display can be reached.

#include <cstdint>
#include <functional>
#include <string_view>

namespace tavrin::desktop::onboarding {

inline constexpr std::uint32_t kNoEventPostingBit = 1U << 17;

struct SetupProbes {
  std::function<std::uint8_t()> microphone;     // 0, 1 or 2
  std::function<std::uint8_t()> accessibility;  // 0 or 2
};

// The platform's probes.
SetupProbes platform_probes();

std::uint32_t setup_state_with(std::uint8_t low_byte, const SetupProbes& probes);
std::uint32_t setup_state_with(std::uint8_t low_byte);

// Setup is ready when the word masked with 0xFFFF01 is 1: the low byte set, microphone and
// event posting granted.
inline constexpr bool setup_ready(std::uint32_t word) { return (word & 0xFF'FF01U) == 1; }

// 1 when signed in and `language` has a transcription model, else 0.
std::uint8_t ready_byte(std::string_view language, bool signed_in);
// The word with that byte for the configured transcription language and the cloud account.
std::uint32_t setup_state(std::string_view language, const SetupProbes& probes);
std::uint32_t setup_state(std::string_view language);

// Logs "microphone permission request finished" with whether the probe finds a microphone;
// Linux has no prompt to show.
void request_microphone();

}  // namespace tavrin::desktop::onboarding
