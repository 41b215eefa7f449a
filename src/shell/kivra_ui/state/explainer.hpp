#pragma once
// The shortcut-mode explainer's part of the main window's state: the animation clock of its
// diagrams.

#include <optional>

namespace tavrin::kivra_ui::explainer {

struct ExplainerState {
  bool reduce_motion = false;        // copied every turn from the desktop's preference
  double clock = 0;                  // milliseconds since the dialog began to play
  std::optional<double> clock_start;  // the update clock (seconds) at which the clock began
  double next_wake = 0;              // the update clock (seconds) of the next animation frame
  std::optional<float> pinned;       // milliseconds the diagrams show in place of the clock
};

}  // namespace tavrin::kivra_ui::explainer
