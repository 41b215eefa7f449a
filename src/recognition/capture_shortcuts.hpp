#pragma once
// TEMPORARY STUB (replaced by the real capture shortcuts on merge)
#include <cstdint>
#include <expected>
#include <string>
#include "dictation/audio_owner.hpp"
#include "recognition/requests.hpp"
#include "suppression/event.hpp"
namespace tavrin::recognition::capture {
class CaptureShortcuts {
 public:
  void upkeep(std::uint64_t) {}
  bool on_key_event(const suppression::TapEvent&, dictation::audio::AudioOwner*) { return false; }
  void clear() {}
  bool capture_keys() const { return false; }
  bool capture_in_progress() const { return false; }
  std::expected<std::string, CodedError> run_action(std::uint8_t) { return std::unexpected(CodedError{"feature-off", "x"}); }
  void shutdown() {}
};
}
