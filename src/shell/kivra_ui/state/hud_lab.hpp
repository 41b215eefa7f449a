#pragma once
// The HUD lab's part of the main window's state: the tuning it edits, the demo state it shows and
// its two status flags. The lab's page (hud_lab/) changes it.

#include <cstdint>

#include "kivra_hud/dot_scope/tuning.hpp"

namespace tavrin::kivra_ui::hud_lab {

// The lab's tuning, the demo state the HUD shows (0 recording, 1 transcribing, 2 processing) and
// the two status flags: the tuning's text was copied, or saved, since the last change.
struct LabState {
  kivra_hud::dot_scope::Tuning tuning{};
  std::uint8_t demo = 0;
  bool copied = false;
  bool saved = false;
};

}  // namespace tavrin::kivra_ui::hud_lab
