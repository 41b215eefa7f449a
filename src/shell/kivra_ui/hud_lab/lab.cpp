#include "kivra_ui/hud_lab/lab.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "base/panic.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::hud_lab {

namespace {

constexpr float kKnob = 14;
constexpr kivra::cursor::Cursor kPointer{kivra::cursor::CursorKind::Pointer, {}};

// The flags cleared, the process's current tuning replaced and the HUD sent the lab's tuning, as
// a tuning for the live HUD or, when the demo state changed, as its preview.
void changed(DesktopWindowState& state, std::uint8_t kind = host::HUD_TUNING) {
  state.hud_lab.copied = false;
  state.hud_lab.saved = false;
  kivra_hud::dot_scope::replace_current(state.hud_lab.tuning);
  if (kind == host::HUD_PREVIEW) {
    state.apply(preview_request(state.hud_lab));
  } else {
    state.apply(host::HostRequest(host::HUD_TUNING, 0, kivra_hud::dot_scope::to_json(state.hud_lab.tuning)));
  }
}

namespace el = kivra::el;
using el::El;
namespace dot_scope = kivra_hud::dot_scope;

constexpr float kSliderWidth = 360;

using LabPress = std::function<void(DesktopWindowState&, el::tx::Tx&)>;

el::handler_kinds::Action on_lab(LabPress press) { return window_press(std::move(press)); }

El segments(const ViewContext& context, std::string key, std::vector<std::string> options, std::size_t selected,
            void (*choose)(DesktopWindowState&, std::size_t)) {
  kivra_kit::segmented::SegmentedControl control;
  control.segments = std::move(options);
  control.selected = selected;
  control.on_select = [choose](std::size_t i) -> kivra_kit::segmented::SegmentedControl::Decorator {
    return [choose, i](El segment) {
      return std::move(segment).cursor(kPointer).on_press(on_lab([choose, i](DesktopWindowState& s, el::tx::Tx&) {
        choose(s, i);
      }));
    };
  };
  return std::move(control).build(context.theme).key(std::move(key));
}

// A described row whose switch shows `on`; pressing the row flips it.
El switch_row(const ViewContext& context, std::string key, std::string title, std::string description, bool on,
              void (*toggle)(DesktopWindowState&)) {
  kivra_kit::switch_::Switch control;
  control.on = on;
  control.hide_label = true;
  control.label = title;
  El row = described_switch_row(context, std::move(key), nullptr, std::move(title), std::move(description),
                                std::move(control), "switch");
  return std::move(row).focusable().cursor(kPointer).on_press(
      on_lab([toggle](DesktopWindowState& s, el::tx::Tx&) { toggle(s); }));
}

El action(const ViewContext& context, std::string key, std::string label, LabPress press) {
  kivra_kit::actions::Button button;
  button.label = std::move(label);
  button.on_press = {on_lab(std::move(press))};
  return std::move(std::move(button).build(context.theme).key(std::move(key))).px(11).cursor(kPointer);
}

El choices(const ViewContext& context, const dot_scope::Tuning& tuning) {
  const auto muted = context.theme.text_muted;
  std::vector<El> rows;
  rows.push_back(described_row_owned(
      context, "dot-processing", nullptr, "Processing",
      std::pair{std::string("How the HUD shows it is working. Done always clears from the middle out"), muted},
      segments(context, "segments", {"Sweep", "Flow", "Pulse"}, static_cast<std::size_t>(tuning.processing),
               set_processing)));
  rows.push_back(described_row_owned(
      context, "dot-placement", nullptr, "Placement", std::pair{std::string(placement_label(tuning.placement)), muted},
      segments(context, "segments", {"Below", "Menu bar", "Notch"}, static_cast<std::size_t>(tuning.placement),
               set_placement)));
  rows.push_back(switch_row(context, "dot-pretend-notch", "Pretend notch",
                            "Draws From the notch's island on a screen without one", tuning.pretend_notch,
                            toggle_pretend_notch));
  rows.push_back(switch_row(context, "dot-auto-level", "Auto level",
                            "Follows the voice's recent peak, so a quiet voice fills the field too", tuning.auto_level,
                            toggle_auto_level));
  return grouped_rows(context, "dot-scope-choices", std::move(rows));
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

const std::array<SliderGroup, 5> SLIDER_GROUPS{{
    {"Field",
     {"dot-columns", "dot-rows", "dot-spacing", "dot-width", "dot-processing-width", "dot-height", "dot-island-spread"}},
    {"Braid", {"dot-braid-speed", "dot-helix"}},
    {"Response",
     {"dot-gain", "dot-auto-release", "dot-noise-floor", "dot-response", "dot-release", "dot-history", "dot-phosphor"}},
    {"Light", {"dot-glow", "dot-saturation", "dot-shimmer-pass", "dot-shimmer"}},
    {"Transition", {"dot-transition", "dot-bounce"}},
}};

std::string_view placement_label(dot_scope::Placement placement) {
  switch (placement) {
    case dot_scope::Placement::menu_bar: return "In the menu bar";
    case dot_scope::Placement::notch: return "From the notch";
    case dot_scope::Placement::below: break;
  }
  return "Below the menu bar";
}

const kivra_hud::dot_scope::TuningParam* param(std::string_view id) {
  for (const auto& row : kivra_hud::dot_scope::PARAMS) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

float slider_position(const kivra_hud::dot_scope::TuningParam& row, float value) {
  const float p = (value - row.min) / (row.max - row.min);
  return std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : 0.0f;
}

std::string value_text(const kivra_hud::dot_scope::TuningParam& row, float value) {
  char text[64];
  if (row.whole) {
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
    return text;
  }
  const bool wide = row.max - row.min >= 40;
  std::snprintf(text, sizeof text, wide ? "%.0f%.*s" : "%.2f%.*s", static_cast<double>(value),
                static_cast<int>(row.unit.size()), row.unit.data());
  return text;
}


bool follow_current(DesktopWindowState& state) {
  auto current = kivra_hud::dot_scope::load();
  if (current == state.hud_lab.tuning) return false;
  state.hud_lab.tuning = current;
  return true;
}

host::HostRequest preview_request(const LabState& lab) {
  auto request = host::HostRequest::with_value(host::HUD_PREVIEW, 0, lab.demo);
  request.text = kivra_hud::dot_scope::to_json(lab.tuning);
  return request;
}


kivra::el::El slider(const kivra_kit::kit::Kit& theme, std::string_view key, std::string_view label,
                     std::string value, kivra::el::handler_kinds::DragMove drag, float position, float width) {
  const SliderGeometry g = slider_geometry(width, position);
  const float p = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
  auto heading = el::group()
                     .key("heading")
                     .row()
                     .justify_between()
                     .child(el::text_owned(std::string(label)).key("label").font(theme.text_label).color(theme.text_muted))
                     .child(el::text_owned(value).key("value").font(theme.text_label_strong).color(theme.text_base));
  auto track = el::group()
                   .key("track")
                   .role_text("slider")
                   .label(std::string(label))
                   .range_value(p, 0, 1)
                   .description_override(value)
                   .size(width, 22)
                   .column()
                   .justify_center()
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

kivra::el::El slider_groups(const kivra_kit::kit::Kit& theme, const dot_scope::Tuning& tuning, float width, float gap,
                            const std::function<el::handler_kinds::DragMove(const dot_scope::TuningParam&)>& drag) {
  El column = el::group().key("dot-scope-sliders").column().gap(gap);
  for (std::size_t g = 0; g < SLIDER_GROUPS.size(); ++g) {
    El heading = el::text_owned(std::string(SLIDER_GROUPS[g].name))
                     .key("dot-scope-group" + std::to_string(g))
                     .font(theme.text_body_strong)
                     .color(theme.text_base)
                     .px(10)
                     .pt(g == 0 ? 4 : 16)
                     .pb(6);
    heading.role = "heading";
    column = std::move(column).child(std::move(heading));
    for (const std::string_view id : SLIDER_GROUPS[g].ids) {
      const dot_scope::TuningParam* row = param(id);
      if (!row) continue;
      const float value = tuning.*(row->field);
      column = std::move(column).child(
          slider(theme, row->id, row->label, value_text(*row, value), drag(*row), slider_position(*row, value), width));
    }
  }
  return column;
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
  if (refused) state.error_text = std::move(*refused);
  // A dropped or refused save must not read as saved.
  state.hud_lab.saved = attached && !refused;
}

void toggle_pretend_notch(DesktopWindowState& state) {
  state.hud_lab.tuning.pretend_notch = !state.hud_lab.tuning.pretend_notch;
  changed(state);
}

void set_demo(DesktopWindowState& state, std::size_t index) {
  if (index > 2) base::fatal("a HUD lab demo state outside 0 to 2");
  if (state.hud_lab.demo == index) {
    // The same state again republishes only a tuning a NaN broke, so that picking a state mends
    // what every HUD draws with.
    const bool has_nan = std::ranges::any_of(kivra_hud::dot_scope::PARAMS, [&](const auto& row) {
      return std::isnan(state.hud_lab.tuning.*(row.field));
    });
    if (has_nan) changed(state);
    return;
  }
  state.hud_lab.demo = static_cast<std::uint8_t>(index);
  changed(state, host::HUD_PREVIEW);
}

void toggle_auto_level(DesktopWindowState& state) {
  state.hud_lab.tuning.auto_level = !state.hud_lab.tuning.auto_level;
  changed(state);
}

void set_param(DesktopWindowState& state, const kivra_hud::dot_scope::TuningParam& row, float position) {
  auto tuning = state.hud_lab.tuning;
  kivra_hud::dot_scope::set_normalized(row, tuning, position);
  if (tuning == state.hud_lab.tuning) return;
  state.hud_lab.tuning = tuning;
  changed(state);
}

void reset(DesktopWindowState& state) {
  if (state.hud_lab.tuning == kivra_hud::dot_scope::Tuning{}) return;
  state.hud_lab.tuning = {};
  changed(state);
}

void copy(DesktopWindowState& state, kivra::el::tx::Tx& tx) {
  tx.copy_text(kivra_hud::dot_scope::to_json(state.hud_lab.tuning));
  state.hud_lab.copied = true;
}

Panel panel(const DesktopWindowState& state, const ViewContext& context) {
  const auto& kit = context.theme;
  const auto& lab = state.hud_lab;
  Panel out;
  out.actions.push_back(action(context, "dot-scope-reset", "Reset", [](DesktopWindowState& s, el::tx::Tx&) { reset(s); }));
  out.actions.push_back(action(context, "dot-scope-copy",
                               lab.copied ? std::string(desktop::i18n::translate("Copied")) : std::string("Copy values"),
                               [](DesktopWindowState& s, el::tx::Tx& tx) { copy(s, tx); }));
  out.actions.push_back(action(context, "dot-scope-save", lab.saved ? "Saved" : "Save",
                               [](DesktopWindowState& s, el::tx::Tx&) { save(s); }));

  std::vector<std::string> demos;
  for (const char* option : {"Recording", "Transcribing", "Processing"}) {
    demos.emplace_back(desktop::i18n::translate(option));
  }
  El column =
      el::group()
          .key("content")
          .column()
          .px(32)
          .gap(24)
          .child(el::group().key("hud-state").row().gap(16).child(
              segments(context, "hud-demo", std::move(demos), lab.demo, set_demo)))
          .child(el::text("Recording follows a synthetic voice here. Save keeps these values for the next launch.")
                     .key("dot-scope-note")
                     .font(small_text_style())
                     .color(kit.text_muted)
                     .wrap())
          .child(choices(context, lab.tuning))
          .child(slider_groups(kit, lab.tuning, kSliderWidth, 16, [](const dot_scope::TuningParam& row) {
            return el::handler_kinds::DragMove(
                std::make_shared<const std::function<void(el::handler_kinds::States&, el::Drag&, el::tx::Tx&)>>(
                    [&row](el::handler_kinds::States& states, el::Drag& d, el::tx::Tx& tx) {
                      auto& s = states.get<DesktopWindowState>();
                      // A cancelled drag puts back the position it started from.
                      if (d.phase == el::Drag::Down) d.carry = slider_position(row, s.hud_lab.tuning.*(row.field));
                      set_param(s, row, d.cancelled() ? d.carry : drag_position(d.x, d.width));
                      tx.changed = true;
                    }));
          }));
  out.body = pieces::inset_area(context, "hud-lab-scroll", std::move(column), false, 4, 24);
  return out;
}

}  // namespace tavrin::kivra_ui::hud_lab
