#pragma once
// The three-bar level meter of the microphone row and the first-run practice, and the last input
// level it shows.

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::inline pieces {

// The meter's input: a level from 0 to 1 and whether the meter listens.
struct MeterStyle {
  float level = 0;
  bool active = false;
};

// Three bars keyed "bar0" to "bar2" in a 14-point square keyed "level".
kivra::el::El level_bars(MeterStyle style, const ViewContext& context);
// The last input level, none when it is older than 250 ms or none was taken.
float current_input_level();

}  // namespace tavrin::kivra_ui::pieces
