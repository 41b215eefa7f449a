#pragma once
// The HUD lab: the slider row of each tuning parameter, the handlers that change the lab's tuning
// and demo state and send them to the live HUD, and the "HUD Lab" pane's panel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_hud/dot_scope/tuning.hpp"
#include "kivra_ui/pieces/slider.hpp"
#include "kivra_ui/state/hud_lab.hpp"

namespace kivra_kit::kit {
struct Kit;
}

namespace kivra::el::tx {
struct Tx;
}

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}
namespace tavrin::kivra_ui::inline pieces {
struct ViewContext;
}
namespace tavrin::kivra_ui::host {
struct HostRequest;
}

namespace tavrin::kivra_ui::hud_lab {

// A group of sliders: its heading and its parameters' ids, in the panel's order.
struct SliderGroup {
  std::string_view name;
  std::vector<std::string_view> ids;
};
extern const std::array<SliderGroup, 5> SLIDER_GROUPS;

// How the lab and the stories name a placement: "Below the menu bar", "In the menu bar", "From
// the notch".
std::string_view placement_label(kivra_hud::dot_scope::Placement placement);

// The row of the parameter table with this id; none for another id.
const kivra_hud::dot_scope::TuningParam* param(std::string_view id);
// A slider's position for the value: where it lies in the row's range, clamped to [0, 1].
float slider_position(const kivra_hud::dot_scope::TuningParam& row, float value);
// The value as a slider shows it: whole numbers bare, wide ranges without decimals, else two
// decimals, each but the first followed by the row's unit ("-60 dB", "0.15 s", "1.00x").
std::string value_text(const kivra_hud::dot_scope::TuningParam& row, float value);
// The lab's sliders have the settings slider's geometry.
using kivra_ui::drag_position;
using kivra_ui::slider_geometry;
using kivra_ui::SliderGeometry;

// A labelled horizontal slider keyed `key`: the label and value texts over a track that reports
// its drags to `drag`.
kivra::el::El slider(const kivra_kit::kit::Kit& theme, std::string_view key, std::string_view label,
                     std::string value, kivra::el::handler_kinds::DragMove drag, float position, float width);

// The five groups' headings, each followed by a slider `width` points wide for every parameter
// of the group, showing the tuning's values; `drag` gives each row's drag handler.
kivra::el::El slider_groups(
    const kivra_kit::kit::Kit& theme, const kivra_hud::dot_scope::Tuning& tuning, float width, float gap,
    const std::function<kivra::el::handler_kinds::DragMove(const kivra_hud::dot_scope::TuningParam&)>& drag);

// Choose the processing look (0 sweep, 1 flow, 2 pulse) or the placement (0 below, 1 menu bar,
// 2 notch); flip the pretend notch. Each sends the lab's tuning to the HUD when it changed.
void set_processing(DesktopWindowState& state, std::size_t index);
void set_placement(DesktopWindowState& state, std::size_t index);
void toggle_pretend_notch(DesktopWindowState& state);

// Shows demo state 0, 1 or 2 on the HUD; flips auto level; sets one parameter from a slider
// position; brings back the default tuning (the demo state stays). Each that changes something
// clears the status flags, makes the lab's tuning the process's current one and sends it.
void set_demo(DesktopWindowState& state, std::size_t index);
void toggle_auto_level(DesktopWindowState& state);
void set_param(DesktopWindowState& state, const kivra_hud::dot_scope::TuningParam& row, float position);
void reset(DesktopWindowState& state);
// Puts the tuning's file text on the clipboard after the handler.
void copy(DesktopWindowState& state, kivra::el::tx::Tx& tx);
// Saves the lab's tuning as "dot-scope.json" through the window's host. It reads as saved only
// when an attached host took it without an error; the error's text becomes the window's.
void save(DesktopWindowState& state);

// The lab takes the process's current tuning when the two differ, so that what the
// prototype stories change shows in the lab; true when it changed.
bool follow_current(DesktopWindowState& state);

// The HUD preview message of the lab's tuning and demo state, which entering the pane sends.
host::HostRequest preview_request(const LabState& lab);

// The pane's three actions (Reset, Copy values, Save) and its body.
struct Panel {
  std::vector<kivra::el::El> actions;
  kivra::el::El body;
};
Panel panel(const DesktopWindowState& state, const ViewContext& context);

}  // namespace tavrin::kivra_ui::hud_lab
