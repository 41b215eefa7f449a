#pragma once
// The HUD's update messages: sent by the dictation threads over the HUD channel, applied on the
// main thread. Only the kinds that dictation posts are here so far.

#include <cstdint>

#include "base/channel.hpp"

namespace tavrin::kivra_hud {

struct HudUpdate {
  // The numbers are the kinds' place among all HUD updates.
  enum class Kind : std::uint8_t { recording_started = 3, level = 4, recording_ended = 8, failed = 13 };
  Kind kind = Kind::level;
  // Level only: linear root-mean-square and peak of one buffer.
  float rms = 0;
  float peak = 0;

  static HudUpdate level(float rms, float peak) { return {Kind::level, rms, peak}; }
  friend bool operator==(const HudUpdate&, const HudUpdate&) = default;
};

using HudSender = base::Sender<HudUpdate>;

}  // namespace tavrin::kivra_hud
