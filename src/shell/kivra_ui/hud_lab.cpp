#include "kivra_ui/hud_lab.hpp"

#include <algorithm>
#include <cmath>

#include "base/panic.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::hud_lab {

namespace {

constexpr float kKnob = 14;
constexpr kivra::cursor::Cursor kPointer{kivra::cursor::CursorKind::Pointer, {}};

// The flags cleared, the process's current tuning replaced and the HUD sent the lab's tuning.
void changed(DesktopWindowState& state) {
  state.hud_lab.copied = false;
  state.hud_lab.saved = false;
  kivra_hud::dot_scope::replace_current(state.hud_lab.tuning);
  state.apply(host::HostRequest(host::HUD_TUNING, 0, kivra_hud::dot_scope::to_json(state.hud_lab.tuning)));
}

template <class E>
void choose(DesktopWindowState& state, E kivra_hud::dot_scope::Tuning::*field, std::size_t index) {
  if (index > 2) base::fatal("a HUD lab choice outside 0 to 2");
  const auto value = static_cast<E>(index);
  if (state.hud_lab.tuning.*field == value) return;
  state.hud_lab.tuning.*field = value;
  changed(state);
}

}  // namespace

SliderGeometry slider_geometry(float width, float position) {
  const float p = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
  return {(width - kKnob) * p + kKnob / 2, (width - kKnob) * p};
}

kivra::el::El slider(const kivra_kit::kit::Kit& theme, std::string_view key, std::string_view label,
                     std::string value, kivra::el::handler_kinds::DragMove drag, float position, float width) {
  namespace el = kivra::el;
  const SliderGeometry g = slider_geometry(width, position);
  const float p = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
  auto heading = el::group()
                     .key("heading")
                     .row()
                     .child(el::text_owned(std::string(label)).key("label").font(theme.text_label).color(theme.text_muted))
                     .child(el::text_owned(value).key("value").font(theme.text_label_strong).color(theme.text_base));
  auto track = el::group()
                   .key("track")
                   .role_text("slider")
                   .label(std::string(label))
                   .range_value(p, 0, 1)
                   .description_override(value)
                   .size(width, 22)
                   .cursor(kPointer)
                   .on_drag(std::move(drag))
                   .child(el::group()
                              .key("rail")
                              .size(width, 4)
                              .radius(2)
                              .bg(theme.border_muted)
                              .child(el::group().key("fill").size(g.fill_width, 4).radius(2).bg(theme.bg_accent)))
                   .child(el::group()
                              .key("knob")
                              .absolute(g.knob_x, 4)
                              .size(kKnob, kKnob)
                              .radius(kKnob / 2)
                              .bg(theme.surface_raised)
                              .border(theme.border_base, 1));
  return el::group().key(std::string(key)).size(width, 48).column().gap(4).child(std::move(heading)).child(std::move(track));
}

void set_processing(DesktopWindowState& state, std::size_t index) {
  choose(state, &kivra_hud::dot_scope::Tuning::processing, index);
}

void set_placement(DesktopWindowState& state, std::size_t index) {
  choose(state, &kivra_hud::dot_scope::Tuning::placement, index);
}

void save(DesktopWindowState& state) {
  const bool attached = state.host_link.is_attached();
  auto refused = state.host_link.send(
      host::HostRequest(host::HUD_SAVE, 0, kivra_hud::dot_scope::to_json(state.hud_lab.tuning) + "\n"));
  if (refused) state.save_failure = std::move(*refused);
  // A dropped or refused save must not read as saved.
  state.hud_lab.saved = attached && !refused;
}

void toggle_pretend_notch(DesktopWindowState& state) {
  state.hud_lab.tuning.pretend_notch = !state.hud_lab.tuning.pretend_notch;
  changed(state);
}

}  // namespace tavrin::kivra_ui::hud_lab
