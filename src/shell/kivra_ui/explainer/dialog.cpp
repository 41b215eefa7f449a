#include "kivra_ui/explainer/dialog.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>

#include "base/unicode_text.hpp"
#include "app_settings/hotkeys/hotkey_names.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/platform/preferences.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/first_run/page.hpp"
#include "kivra_ui/first_run/parts.hpp"
#include "kivra_ui/pieces/modal.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::explainer {

namespace {

namespace el = kivra::el;
using el::El;
using kivra::el::handler_kinds::States;
using kivra::el::tx::Tx;

struct ModeTexts {
  const char* key;
  const char* name;
  const char* caption;
};

constexpr std::array<ModeTexts, 4> kModes{{
    {"trigger-hold-or-double-tap", "Hold or double-tap", "Hold to talk, or double-tap to talk hands-free"},
    {"trigger-hold", "Hold", "Hold to talk, let go to paste"},
    {"trigger-tap", "Tap", "Tap to talk hands-free, tap again to paste"},
    {"trigger-double-tap", "Double-tap", "Double-tap to talk hands-free, tap again to paste"},
}};

std::string text(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

// "Done", the scrim and Escape close the dialog.
void close_explainer(DesktopWindowState& state) { state.explainer_shown = false; }

el::handler_kinds::Action closing() { return window_press(close_explainer); }

std::vector<std::string> labels_of(const app_settings::AppSettings& settings) {
  return first_run::shortcut_key_labels(settings.dictation_hotkey);
}

// The keys strip's width before it was laid out, from its labels.
float estimated_keys(const std::vector<std::string>& labels) {
  float width = 6;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto characters = static_cast<float>(base::unicode::char_count(labels[i]));
    width += characters >= 2 ? std::max(7.5F * characters + 14, 28.0F) : 28.0F;
    if (i > 0) width += 3;
  }
  return width;
}

float keys_width(const DesktopWindowState& state) {
  const auto mode = static_cast<std::size_t>(current_mode(state.saved));
  return laid_out_width(std::string(kModes[mode].key) + "/visual/keys").value_or(estimated_keys(labels_of(state.saved)));
}

El trigger_option(const ViewContext& context, const DesktopWindowState& state, TriggerMode mode, float lanes_estimate) {
  const auto& kit = context.theme;
  const auto index = static_cast<std::size_t>(mode);
  const auto& texts = kModes[index];
  const bool checked = mode == current_mode(state.saved);
  const auto note = needs_key_note(mode, state.saved);
  const bool disabled = note.has_value();
  const std::string caption = note ? *note : text(texts.caption);
  DiagramInput input;
  input.mode = mode;
  input.now = shown_time(state);
  input.fade = state.explainer.reduce_motion ? 0 : 18;
  input.labels = labels_of(state.saved);
  input.option_key = texts.key;
  input.lanes_estimate = lanes_estimate;
  El copy = el::group()
                .key("copy")
                .w(280)
                .column()
                .gap(2)
                .opacity(disabled ? 0.4F : 1.0F)
                .child(el::text_owned(text(texts.name)).key("name").font(kit.text_body_strong).color(kit.text_base))
                .child(el::text_owned(caption).key("caption").font(small_text_style()).color(kit.text_muted).wrap());
  El card = el::group()
                .key(texts.key)
                .label(text(texts.name))
                .a11y_text(caption)
                .row()
                .items_center()
                .padding(12)
                .gap(16)
                .radius(kit.radius_lg)
                .border(checked ? kit.text_accent : kit.border_base, checked ? 1.5F : context.hairline)
                .child(diagram(context, input))
                .child(std::move(copy));
  // The chosen card is filled as well as outlined: the keyboard's focus ring is an outline of the
  // same colour, and the two would read alike.
  if (checked) card = std::move(card).bg(kit.alpha(kit.text_accent, 0.08F));
  if (disabled) {
    card = std::move(card).disabled();
  } else {
    card = std::move(card)
               .focusable()
               .focus_selected(checked)
               .focus_ring(kit.border_focus, 2, 2)
               .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}})
               .on_click(window_press([mode](DesktopWindowState& s) { choose_mode(s, mode); }));
  }
  card.role = "radio";
  return card;
}

}  // namespace

TriggerMode current_mode(const app_settings::AppSettings& settings) {
  if (settings.shortcut_mode == app_settings::ShortcutMode::toggle) return TriggerMode::tap;
  if (!settings.double_tap_lock) return TriggerMode::hold;
  if (settings.double_tap_only && settings.dictation_hotkey.key) return TriggerMode::double_tap;
  return TriggerMode::hold_or_double_tap;
}

std::string mode_name(TriggerMode mode) { return text(kModes[static_cast<std::size_t>(mode)].name); }

std::optional<std::string> needs_key_note(TriggerMode mode, const app_settings::AppSettings& settings) {
  if (mode != TriggerMode::double_tap || settings.dictation_hotkey.key) return std::nullopt;
  auto labels = labels_of(settings);
  labels.push_back(app_settings::hotkeys::key_display_name("Space").label);
  std::string joined;
  for (const auto& label : labels) joined += (joined.empty() ? "" : "+") + label;
  std::string note = text("Needs a shortcut with a key, like {}");
  if (const auto at = note.find("{}"); at != std::string::npos) note.replace(at, 2, joined);
  return note;
}

void choose_mode(DesktopWindowState& state, TriggerMode mode) {
  if (mode == current_mode(state.saved)) return;
  auto settings = state.collect_settings();
  settings.shortcut_mode = mode == TriggerMode::tap ? app_settings::ShortcutMode::toggle : app_settings::ShortcutMode::hold;
  settings.double_tap_lock = mode != TriggerMode::hold;
  settings.double_tap_only = mode == TriggerMode::double_tap;
  state.save_settings(std::move(settings));
}

float dialog_width(const DesktopWindowState& state) {
  const float keys = keys_width(state);
  const auto measured = laid_out_width("explainer-layer");
  const float layer = measured ? *measured - 48 : std::numeric_limits<float>::infinity();
  return std::max(std::min(keys + 430, layer), 600.0F);
}

double shown_time(const DesktopWindowState& state) {
  if (state.explainer.reduce_motion) return 2700;
  if (state.explainer.pinned) return *state.explainer.pinned;
  return state.explainer.clock;
}

std::optional<std::pair<El, El>> shortcut_mode_dialog(const ViewContext& context, const DesktopWindowState& state) {
  if (!state.explainer_shown) return std::nullopt;
  const auto& kit = context.theme;
  const float width = dialog_width(state);
  const float lanes_estimate = width - keys_width(state) - 366;
  El options = el::group().key("options").column().gap(8);
  for (std::uint8_t m = 0; m < 4; ++m) {
    options = std::move(options).child(trigger_option(context, state, static_cast<TriggerMode>(m), lanes_estimate));
  }
  El done = window_button(context, "shortcut-mode-done", text("Done"), 0, closing()).default_button();
  // Its scrim and card answer clicks, a click inside leaves the window as it is, and its layer
  // stays a group of its own for assistive technology.
  ModalDialog modal{.name = "explainer",
                    .key = "shortcut-mode-modal",
                    .label = text("Shortcut mode"),
                    .width = width,
                    .keeps_width = true,
                    .gap = 14,
                    .inside = kivra::states::wrap<DesktopWindowState>([](DesktopWindowState&, Tx&) {}),
                    .answers_clicks = true,
                    .layer_role = "group"};
  modal.content.push_back(el::text_owned(text("Shortcut mode")).key("title").font(kit.text_large_strong).color(kit.text_base));
  modal.content.push_back(std::move(options));
  modal.content.push_back(el::group().key("footer").row().w_full().child(el::group().grow(1)).child(std::move(done)));
  modal.close = closing();
  modal.outside_press = true;
  auto layers = modal_dialog(context, std::move(modal));
  return std::pair(std::move(layers.scrim), std::move(layers.layer));
}

bool clock_step(DesktopWindowState& state, Tx& tx, double clock) {
  auto& e = state.explainer;
  // Previews and scenes keep the Reduce Motion they were given.
  if (state.origin == DesktopWindowState::Origin::app) e.reduce_motion = kivra::platform::preferences::reduced_motion();
  const bool shown = !state.visible || state.visible->load(std::memory_order_relaxed);
  if (!state.explainer_shown || !shown || e.pinned || e.reduce_motion) return false;
  if (!e.clock_start) e.clock_start = clock;
  e.clock = (clock - *e.clock_start) * 1000;
  if (clock >= e.next_wake) {
    e.next_wake = clock + 1.0 / 60;
    tx.wake_after(std::chrono::nanoseconds(16'667'000));
  }
  return true;
}

}  // namespace tavrin::kivra_ui::explainer

namespace tavrin::kivra_ui {

void DesktopWindowState::open_explainer() {
  auto settings = collect_settings();
  if (!(settings == saved)) save_settings(std::move(settings));
  if (recorder.phase == 1) send_host_request(host::ShellRequest(host::ShellRequest::Kind::stop_recording_shortcut));
  recorder.phase = 0;
  sound_preview = 254;
  commit_first_list_edit();
  commit_second_list_edit();
  open_popup.reset();
  explainer_shown = true;
  explainer.clock_start.reset();
  explainer.clock = 0;
  explainer.next_wake = 0;
}

}  // namespace tavrin::kivra_ui
