#pragma once
// The looping diagram of one shortcut mode: the shortcut's keys, lit as a hand presses them, and
// a tape of two rails that scrolls left under a fixed playhead, key presses above and listening
// below. Everything is drawn from a fixed script per mode and the dialog's time, so all four
// cards play in step.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/shape.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::explainer {

enum class TriggerMode : std::uint8_t { hold_or_double_tap = 0, hold = 1, tap = 2, double_tap = 3 };

inline constexpr double kLoopMs = 3800;
inline constexpr double kTravelMs = 3000;

// The rails a bar runs on.
inline constexpr float kPressRail = 7;
inline constexpr float kListenRail = 18;

// One bar on the tape, before it is shaped: from `a` to `b` on its rail. `colour` is 0 a press,
// 1 listening, 2 hands-free.
struct Bar {
  float a = 0;
  float b = 0;
  float rail = kPressRail;
  std::uint8_t colour = 0;
  bool round_start = true;
  bool round_end = true;
  friend bool operator==(const Bar&, const Bar&) = default;
};

// The bars the tape shows at `now` (ms) in lanes `width` wide; the end of each is already raised
// to its start and lowered to the playhead, and bars that end left of the tape are left out.
std::vector<Bar> tape_bars(TriggerMode mode, double now, float width);

// The width the element `key` (a key path) had in the window's last layout, read inside a view
// build so that the build runs again when it changes; none outside a build or before a layout.
std::optional<float> laid_out_width(const std::string& key);

// Whether key `key` of a shortcut with `keys` keys shows pressed at `now` (ms).
bool key_pressed(TriggerMode mode, double now, std::size_t key, std::size_t keys);

// Adds one lower-rail bar in the shape of a bar from `a` to `b`: a round-capped line, a short
// vertical stroke when narrower than the rail is thick, and a square cap where asked.
void press_bar(std::vector<kivra::shape::Shape>& canvas, kivra::color::Color colour, bool round_start, bool round_end,
               float a, float b, float rail = kListenRail);

// The slanted stripes of a hands-free bar from `a` to `b`, clipped to the visible part.
void stripes(std::vector<kivra::shape::Shape>& canvas, kivra::color::Color colour, float a, float b);

// The keys strip keyed "keys" around the shortcut's keycaps, lit as the script presses them.
kivra::el::El keys_strip(const ViewContext& context, const std::vector<std::string>& labels, TriggerMode mode,
                         double now);

// What a diagram is drawn from.
struct DiagramInput {
  TriggerMode mode = TriggerMode::hold;
  double now = 0;   // ms
  float fade = 18;  // the tape's left fade
  std::vector<std::string> labels;
  std::string option_key;      // the card's key, under which the lanes' last layout is read
  float lanes_estimate = 0;    // the lanes' width until they were laid out once
};

// The row keyed "visual": the keys strip and the lanes.
kivra::el::El diagram(const ViewContext& context, const DiagramInput& input);

}  // namespace tavrin::kivra_ui::explainer
