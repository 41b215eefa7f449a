#include "kivra_ui/pieces/slider.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

#include "kivra/el/cursor.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace {

namespace el = kivra::el;
using el::El;

constexpr float kKnob = 14;
constexpr float kTrackHeight = 22;
constexpr float kRailHeight = 4;
constexpr float kKnobTop = 4;
constexpr float kMinKnobBorder = 0.5F;
constexpr float kDuckStep = 0.05F;  // one arrow key; Page Up and Page Down take ten

float clamped(float value) { return std::isfinite(value) ? std::clamp(value, 0.0F, 1.0F) : 0.0F; }

// To 0.01, halves away from zero.
float rounded(float value) { return std::round(value * 100.0F) / 100.0F; }

}  // namespace

SliderGeometry slider_geometry(float width, float value) {
  const float travel = width - kKnob;
  const float v = clamped(value);
  return {v * travel + kKnob / 2, v * travel};
}

float drag_position(float x, float width) { return clamped((x - kKnob / 2) / std::max(width - kKnob, 1.0F)); }

El slider(const ViewContext& context, std::string id, std::string label, std::string value_text, float value,
          float width, el::handler_kinds::DragMove drag, el::handler_kinds::Step step) {
  const auto& kit = context.theme;
  const float v = clamped(value);
  const SliderGeometry g = slider_geometry(width, v);
  const float border = std::isfinite(context.hairline) ? std::max(context.hairline, kMinKnobBorder) : kMinKnobBorder;
  El heading = el::group()
                   .key("heading")
                   .row()
                   .items_center()
                   .a11y_hidden()
                   // A label longer than the track (a long translation) wraps within it.
                   .child(el::text_owned(label).key("label").font(small_text_style()).color(kit.text_muted).shrink().min_w(0).wrap())
                   .child(el::text_owned(value_text).key("value").font(kit.text_label_strong).color(kit.text_base).ml(6));
  El rail = el::group()
                .key("rail")
                .size(width, kRailHeight)
                .radius(2)
                .bg(kit.border_muted)
                .a11y_hidden()
                .child(el::group().key("fill").size(g.fill_width, kRailHeight).radius(2).bg(kit.bg_accent));
  El knob = el::group()
                .key("knob")
                .absolute(g.knob_x, kKnobTop)
                .size(kKnob, kKnob)
                .radius(kKnob / 2)
                .bg(kit.surface_raised)
                .border(kit.border_base, border)
                .a11y_hidden();
  El track = el::group()
                 .key("track")
                 .role_text("slider")
                 .label(label)
                 .range_value(v, 0, 1)
                 .description_override(std::move(value_text))
                 .size(width, kTrackHeight)
                 .row()
                 .items_center()
                 .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}})
                 .on_drag(std::move(drag))
                 .child(std::move(rail))
                 .child(std::move(knob));
  // With a step the track is a Tab stop whose arrows move the value.
  if (step) track = std::move(track).focusable().on_focus_adjust(std::move(step));
  return el::group().key(std::move(id)).column().w(width).gap(4).child(std::move(heading)).child(std::move(track));
}

El slider(const ViewContext& context, std::string id, std::string label, std::string value_text, float value,
          float width) {
  const float v = clamped(value);
  auto drag = std::make_shared<const std::function<void(el::handler_kinds::States&, el::Drag&, el::tx::Tx&)>>(
      [v](el::handler_kinds::States& states, el::Drag& d, el::tx::Tx& tx) {
        duck_volume_drag(states.get<DesktopWindowState>(), d, v);
        tx.changed = true;
      });
  auto step = std::make_shared<const std::function<void(el::handler_kinds::States&, std::int32_t, el::tx::Tx&)>>(
      [](el::handler_kinds::States& states, std::int32_t steps, el::tx::Tx& tx) {
        duck_volume_step(states.get<DesktopWindowState>(), steps);
        tx.changed = true;
      });
  return slider(context, std::move(id), std::move(label), std::move(value_text), value, width, std::move(drag),
                std::move(step));
}

void duck_volume_step(DesktopWindowState& state, std::int32_t steps) {
  if (state.duck_drag_pending != 0) return;  // a drag under way owns the value
  const float from = clamped(state.saved.recording_duck_volume);
  const float to = rounded(clamped(from + static_cast<float>(steps) * kDuckStep));
  if (to == from) return;
  auto settings = state.collect_settings();
  settings.recording_duck_volume = to;
  state.save_settings(std::move(settings));
}

void duck_volume_drag(DesktopWindowState& state, el::Drag& drag, float value) {
  if (drag.phase == el::Drag::Down) drag.carry = clamped(value);
  if (drag.cancelled()) {
    // The drag leaves the setting as it was; the slider shows the saved value again, not the
    // value the drag began at, so a later change of the setting shows.
    state.duck_drag_pending = 0;
    state.duck_drag_value = rounded(drag.carry);
    return;
  }
  const float p = rounded(drag_position(drag.x, drag.width));
  if (drag.phase != el::Drag::Up) {
    state.duck_drag_pending = 1;
    state.duck_drag_value = p;
    return;
  }
  state.duck_drag_pending = 0;
  auto settings = state.collect_settings();
  settings.recording_duck_volume = p;
  state.save_settings(std::move(settings));
}

}  // namespace tavrin::kivra_ui::pieces
