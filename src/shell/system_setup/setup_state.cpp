#include "system_setup/setup_state.hpp"

#include <algorithm>
#include <atomic>

#include "audio/fixture.hpp"
#include "base/log.hpp"
#include "tavrin/account/account.hpp"
#include "transcription/models.hpp"
#include "platform/pulse_connection.hpp"
#include "platform/x11_display.hpp"

namespace tavrin::desktop::onboarding {

namespace {

std::uint8_t microphone_state() {
  if (audio::fixture::configured_fixture()) return 0;
  auto sources = ::platform::pulse::Connection::shared().sources();
  if (!sources) return 1;
  const bool microphone = std::ranges::any_of(*sources, [](const auto& source) { return !source.monitor; });
  return microphone ? 0 : 1;
}

// "Accessibility" is the state word's and the status report's name for this slot; what stands
// behind it on Linux is whether the X display answers with XTest, through which keys are posted.
// A display that has XTest keeps it: once seen, the answer needs no new connection per report.
std::uint8_t accessibility_state() {
  static std::atomic<bool> available{false};
  if (!available.load() && ::platform::x11::event_posting_available()) available.store(true);
  return available.load() ? 0 : 2;
}

}  // namespace

SetupProbes platform_probes() { return {microphone_state, accessibility_state}; }

std::uint32_t setup_state_with(std::uint8_t low_byte, const SetupProbes& probes) {
  const std::uint32_t microphone = probes.microphone ? std::min<std::uint8_t>(probes.microphone(), 2) : 1;
  const std::uint32_t accessibility = probes.accessibility && probes.accessibility() == 0 ? 0 : 2;
  return low_byte | (microphone << 8) | (accessibility << 16);
}

std::uint32_t setup_state_with(std::uint8_t low_byte) { return setup_state_with(low_byte, platform_probes()); }

std::uint8_t ready_byte(std::string_view language, bool signed_in) {
  return signed_in && transcription::models::model_for_language(language) ? 1 : 0;
}

std::uint32_t setup_state(std::string_view language, const SetupProbes& probes) {
  return setup_state_with(ready_byte(language, tavrin::account::is_signed_in()), probes);
}

std::uint32_t setup_state(std::string_view language) { return setup_state(language, platform_probes()); }

void request_microphone() {
  // Linux asks no one: access follows from the sound server's sources, so the request finishes
  // at once with what the probe finds.
  BASE_INFO("tavrin::desktop::onboarding", "microphone permission request finished", {"granted", microphone_state() == 0});
}

}  // namespace tavrin::desktop::onboarding
