#include "kivra_ui/general/shortcut_recorder.hpp"

#include "app_settings/hotkeys/hotkey_names.hpp"
#include "app_settings/hotkeys/shortcut_conflicts.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_layout/style/style.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/general/portal_texts.hpp"
#include "kivra_ui/pieces/window_press.hpp"

namespace tavrin::kivra_ui {

bool DesktopWindowState::recorder_step(kivra::el::tx::Tx& tx, double clock) {
  return general::poll_shortcut_recorder(*this, tx, clock);
}

}  // namespace tavrin::kivra_ui

namespace tavrin::kivra_ui::general {

namespace {

namespace el = kivra::el;
namespace hk = app_settings::hotkeys;
using kivra::el::El;
using host::ShellRequest;

constexpr std::uint16_t kPrimaryButton = 0x8000;

bool needs_key(ShortcutSlot slot) { return slot == 1 || slot == 2 || slot == 3 || slot == 5 || slot == 6; }

void start_listening(DesktopWindowState& state, ShortcutSlot slot, std::optional<std::string> message) {
  // A failed watch still records: the user sees why no key arrives, and a click or Esc ends it.
  if (auto refusal = state.desktop_link.send(ShellRequest(ShellRequest::Kind::start_recording_shortcut, slot))) {
    state.error_text = std::string(desktop::i18n::translate("Couldn't watch the keyboard to record a shortcut")) +
                         ": " + refusal->alternate();
  }
  state.recorder = ShortcutRecorder{1, slot, {}, std::move(message)};
}

void stop_listening(DesktopWindowState& state) {
  state.send_host_request(ShellRequest(ShellRequest::Kind::stop_recording_shortcut));
  state.recorder.phase = 0;
}

// Shows a refusal as a recording does: the same slot's capture keeps running with the new text.
void show_refusal(DesktopWindowState& state, ShortcutSlot slot, std::string message) {
  auto& recorder = state.recorder;
  if (recorder.phase == 1 && recorder.slot == slot) {
    recorder.message = std::move(message);
    return;
  }
  if (recorder.phase == 1) stop_listening(state);
  start_listening(state, slot, std::move(message));
}

// A keycap: the key's name in a small raised box.
El keycap(const ViewContext& context, std::string key, std::string text) {
  const auto& kit = context.theme;
  return el::group()
      .key(std::move(key))
      .h(20)
      .px(6)
      .items_center()
      .radius(kit.radius_sm)
      .bg(kit.surface_raised)
      .border(kit.border_base, std::max(context.hairline, 0.5F))
      .child(el::text_owned(std::move(text)).font(small_text_style()).color(kit.text_base));
}

// A held modifier's keycap text, in the Linux keyboard's names.
std::string modifier_cap(std::string_view name, std::optional<hk::ModifierSide> side) {
  switch (side.value_or(hk::ModifierSide::either)) {
    case hk::ModifierSide::left: return "Left " + std::string(name);
    case hk::ModifierSide::right: return "Right " + std::string(name);
    case hk::ModifierSide::both: return "Left+Right " + std::string(name);
    case hk::ModifierSide::either: break;
  }
  return std::string(name);
}

el::text_spec::TextFont label_font(const ViewContext& context) {
  auto font = context.theme.text_body_strong;
  font.line_height = 16;
  return font;
}

}  // namespace

std::optional<std::string> shortcut_refusal(const app_settings::AppSettings& saved, ShortcutSlot slot,
                                            const RecordedShortcut& shortcut) {
  if (shortcut.key && shortcut.modifiers.empty()) {
    const auto code = static_cast<std::uint16_t>(shortcut.key->code);
    if (code == kPrimaryButton || hk::parse_mouse_button(shortcut.key->label) == 1) {
      return std::string(desktop::i18n::translate("Add a modifier"));
    }
  }
  if (!shortcut.key && needs_key(slot)) return std::string(desktop::i18n::translate("Add a key"));
  if (hk::shortcut_taken(saved, static_cast<hk::ShortcutSlot>(std::min<ShortcutSlot>(slot, 6)), shortcut)) {
    return std::string(desktop::i18n::translate("Already in use"));
  }
  return std::nullopt;
}

void set_slot_shortcut(app_settings::AppSettings& settings, ShortcutSlot slot, RecordedShortcut shortcut) {
  switch (slot) {
    case 0: settings.dictation_hotkey = std::move(shortcut); break;
    case 1: settings.paste_last_hotkey = std::move(shortcut); break;
    case 2: settings.capture.hotkey = std::move(shortcut); break;
    case 3: settings.capture.replay_hotkey = std::move(shortcut); break;
    case 4: settings.second_dictation_hotkey = std::move(shortcut); break;
    case 5: settings.cancel_hotkey = std::move(shortcut); break;
    default: settings.screenshots.hotkey = std::move(shortcut); break;
  }
}

bool save_recorded_shortcut(DesktopWindowState& state, ShortcutSlot slot, const RecordedShortcut& shortcut) {
  auto settings = state.collect_settings();
  set_slot_shortcut(settings, slot, shortcut);
  return state.save_settings(std::move(settings));
}

void toggle_recording(DesktopWindowState& state, ShortcutSlot slot) {
  if (state.recorder.phase == 1) {
    const bool same = state.recorder.slot == slot;
    stop_listening(state);
    if (same) return;
  }
  start_listening(state, slot, std::nullopt);
}

void apply_shortcut(DesktopWindowState& state, ShortcutSlot slot, RecordedShortcut shortcut) {
  if (auto refusal = shortcut_refusal(state.saved, slot, shortcut)) {
    show_refusal(state, slot, std::move(*refusal));
    return;
  }
  if (state.recorder.phase == 1) state.send_host_request(ShellRequest(ShellRequest::Kind::stop_recording_shortcut));
  state.recorder.phase = 0;
  save_recorded_shortcut(state, slot, shortcut);
}

bool poll_shortcut_recorder(DesktopWindowState& state, kivra::el::tx::Tx& tx, double now) {
  auto& recorder = state.recorder;
  auto* shell = state.desktop_link.host();
  if (shell) {
    auto event = shell->take_recorder_event();
    using Kind = host::CaptureEvent::Kind;
    if (event.kind != Kind::nothing) {
      if (recorder.phase != 1) return false;
      // Held modifiers that follow each other between two turns show only the last state.
      while (event.kind == Kind::held) {
        recorder.held = event.shortcut.modifiers;
        if (!recorder.held.empty()) recorder.message.reset();
        auto next = shell->take_recorder_event();
        if (next.kind == Kind::nothing) return true;
        event = std::move(next);
      }
      switch (event.kind) {
        case Kind::cancelled: stop_listening(state); return true;
        case Kind::message:
          recorder = ShortcutRecorder{1, recorder.slot, {}, std::move(event.text)};
          return true;
        case Kind::recorded: {
          const auto slot = recorder.slot;
          if (auto refusal = shortcut_refusal(state.saved, slot, event.shortcut)) {
            recorder.held = {};
            recorder.message = std::move(*refusal);
            return true;
          }
          stop_listening(state);
          if (save_recorded_shortcut(state, slot, event.shortcut)) state.recorder = ShortcutRecorder{3, slot};
          return true;
        }
        default: return false;
      }
    }
  }
  if (recorder.phase != 3) return false;
  if (!recorder.timer_armed) {
    recorder.timer_armed = true;
    recorder.deadline = now + 1.0;
    tx.wake_after(std::chrono::seconds(1));
    return true;
  }
  if (now >= recorder.deadline) {
    recorder.phase = 0;
    return true;
  }
  return false;
}

RecorderView recorder_view(const DesktopWindowState& state, ShortcutSlot slot) {
  const auto& recorder = state.recorder;
  RecorderView view;
  if (recorder.slot != slot) return view;
  if (recorder.phase == 3) {
    view.just_saved = true;
  } else if (recorder.phase == 1) {
    if (recorder.message) {
      view.kind = RecorderView::Kind::message;
      view.message = *recorder.message;
    } else if (!recorder.held.empty()) {
      view.kind = RecorderView::Kind::held;
      view.held = recorder.held;
    } else {
      view.kind = RecorderView::Kind::prompt;
    }
  }
  return view;
}

std::string shortcut_text(const RecordedShortcut& shortcut) {
  std::vector<std::string> parts;
  const auto& held = shortcut.modifiers;
  if (held.function) parts.emplace_back("fn");
  if (held.control) parts.push_back(modifier_cap("Ctrl", held.control));
  if (held.option) parts.push_back(modifier_cap("Alt", held.option));
  if (held.shift) parts.push_back(modifier_cap("Shift", held.shift));
  if (held.command) parts.push_back(modifier_cap("Super", held.command));
  if (shortcut.key) parts.push_back(shortcut.key->label);
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : "+") + part;
  return text;
}

El control_row(std::string key) { return el::group().key(std::move(key)).row().h(28).gap(8).items_center(); }

El shortcut_recorder(const ViewContext& context, const RecorderView& view, bool pulse) {
  const auto& kit = context.theme;
  const auto font = label_font(context);
  namespace tr = desktop::i18n;
  if (view.kind == RecorderView::Kind::idle) {
    El content = view.just_saved
                     ? el::group()
                           .key("saved")
                           .row()
                           .gap(2)
                           .items_center()
                           .child(el::icon(16, std::make_shared<const kivra::text::icon::Icon>(*kit.icon_check_small))
                                      .key("check")
                                      .color(kit.success.icon))
                           .child(el::text(tr::translate("Saved")).key("label").font(font).color(kit.text_base))
                     : el::group().key("change").child(
                           el::text(tr::translate("Change shortcut")).key("label").font(font).color(kit.text_base));
    return control_row("shortcut").justify_center().px(11).child(std::move(content));
  }
  // The dot's pulse waits for Kivra's looping motion on plain elements; the dot stays lit.
  static_cast<void>(pulse);
  El dot = status_dot(kit.danger.icon);
  El content;
  if (view.kind == RecorderView::Kind::prompt) {
    content = el::text(tr::translate("Press shortcut")).key("prompt").font(font).color(kit.text_base);
  } else if (view.kind == RecorderView::Kind::message) {
    content = el::text_owned(view.message).key("rejected").font(font).color(kit.danger.fg);
  } else {
    El keys = el::group().key("keys").row().gap(3);
    std::size_t index = 0;
    auto add = [&](std::string text) {
      keys = std::move(keys).child(keycap(context, "key" + std::to_string(index++), std::move(text)));
    };
    if (view.held.function) add("fn");
    if (view.held.control) add(modifier_cap("Ctrl", view.held.control));
    if (view.held.option) add(modifier_cap("Alt", view.held.option));
    if (view.held.shift) add(modifier_cap("Shift", view.held.shift));
    if (view.held.command) add(modifier_cap("Super", view.held.command));
    content = el::group()
                  .key("held")
                  .row()
                  .gap(4)
                  .items_center()
                  .shrink()
                  .py(3)
                  .pr(8)
                  .clip_fade(0, 0, 8, 0)
                  .child(std::move(keys))
                  .child(el::text("\u2026").key("ellipsis").font(font).color(kit.text_weak));
  }
  El escape = keycap(context, "escape", "esc").label(std::string(tr::translate("Esc to cancel")));
  return control_row("listening")
      .pl(11)
      .pr(3)
      .child(std::move(dot))
      .child(std::move(content))
      .child(el::group().grow(1))
      .child(std::move(escape));
}

}  // namespace tavrin::kivra_ui::general

namespace tavrin::kivra_ui {

namespace {

namespace el = kivra::el;
namespace hk = app_settings::hotkeys;
namespace tr = desktop::i18n;
using kivra::el::El;

// Keycaps name Linux keys: the window has no platform byte of its own yet.
constexpr std::uint8_t kPlatform = 0;

constexpr std::int16_t kEscape = 53;

const kivra_kit::kit::Icon kTrash{"tavrin-trash",
                                  R"(<path d="M2.75 4.25h10.5M6.25 4.25v-1.5h3.5v1.5M4.25 4.25l.6 9h6.3l.6-9" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
                                  16};
const kivra_kit::kit::Icon kRefresh{"tavrin-row-refresh",
                                    R"(<path d="M12.9 6.25A5 5 0 1 0 13 9.5M13.25 2.75v3.5h-3.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
                                    16};

struct ModifierNames {
  std::string_view glyph;
  std::string_view word;
  std::string_view compact;  // the word in the one-line form
};

void add_modifier(std::vector<std::string>& caps, const std::optional<hk::ModifierSide>& side, const ModifierNames& names,
                  std::uint8_t platform) {
  if (!side) return;
  const std::string name(platform == 1 ? names.glyph : names.word);
  const auto sided = [&](std::string_view word) { return std::string(tr::translate(word)) + " " + name; };
  switch (*side) {
    case hk::ModifierSide::left: caps.push_back(sided("Left")); break;
    case hk::ModifierSide::right: caps.push_back(sided("Right")); break;
    case hk::ModifierSide::either: caps.push_back(name); break;
    case hk::ModifierSide::both:
      caps.push_back(sided("Left"));
      caps.push_back(sided("Right"));
      break;
  }
}

constexpr ModifierNames kControl{"\u2303", "Ctrl", "Ctrl"};
constexpr ModifierNames kOption{"\u2325", "Alt", "Alt"};
constexpr ModifierNames kShift{"\u21e7", "Shift", "Shift"};
constexpr ModifierNames kCommand{"\u2318", "Super", "Super"};

std::string key_label(const hk::HotkeyKey& key) {
  switch (key.code) {
    case 51: return std::string(tr::translate("Delete"));
    case 123: return std::string(tr::translate("Left"));
    case 124: return std::string(tr::translate("Right"));
    default: break;
  }
  for (std::string_view named : {"Up", "Down", "Left", "Right", "Space"}) {
    if (key.label == named) return std::string(tr::translate(named));
  }
  return key.label;
}

void add_compact(std::vector<std::string>& parts, const std::optional<hk::ModifierSide>& side, const ModifierNames& names,
                 std::uint8_t platform) {
  if (!side) return;
  const std::string name(platform == 1 ? names.glyph : names.compact);
  switch (*side) {
    case hk::ModifierSide::left: parts.push_back("L" + name); break;
    case hk::ModifierSide::right: parts.push_back("R" + name); break;
    case hk::ModifierSide::either: parts.push_back(name); break;
    case hk::ModifierSide::both:
      parts.push_back("L" + name);
      parts.push_back("R" + name);
      break;
  }
}

kivra::color::Color mixed(const kivra::color::Color& from, const kivra::color::Color& to, float amount) {
  const auto at = [amount](float a, float b) { return a + (b - a) * amount; };
  return {at(from.r, to.r), at(from.g, to.g), at(from.b, to.b), at(from.a, to.a)};
}

kivra::color::Color faded(kivra::color::Color colour, float opacity) {
  colour.a *= opacity;
  return colour;
}

El field_keycap(const ViewContext& context, std::string key, std::string text) {
  const auto& kit = context.theme;
  auto font = kit.text_body_strong;
  font.line_height = 16;
  return el::group()
      .key(std::move(key))
      .h(18)
      .px(5)
      .items_center()
      .radius(4.5F)
      .bg(kit.surface_raised)
      .child(el::text_owned(std::move(text)).font(font).color(kit.text_base));
}

// The stored shortcut as keycaps in a raised box, or "Off".
El chord_box(const DesktopWindowState& state, const ViewContext& context, ShortcutTarget target) {
  const auto& kit = context.theme;
  const auto shortcut = stored_shortcut(state.saved, target);
  if (!shortcut) {
    auto font = kit.text_body;
    font.line_height = 16;
    return el::group().key("off").row().h(24).px(8).items_center().child(
        el::text(tr::translate("Off")).key("label").font(font).color(kit.text_faint));
  }
  const auto& base = kit.surface_base;
  const auto& raised = kit.surface_raised;
  const auto& pressed = kit.surface_hover;
  const auto first = kit.dark ? mixed(base, raised, 0.35F) : raised;
  const auto second = kit.dark ? mixed(raised, pressed, 0.6F) : mixed(base, pressed, 0.7F);
  El keys = el::group()
                .key("keys")
                .row()
                .padding(3)
                .gap(3)
                .items_center()
                .clip_rounded(7.5F)
                .radius(7.5F)
                .gradient(first, second)
                .border(faded(kit.dark ? kit.light_base : kit.dark_base, 0.2F), std::max(context.hairline, 0.5F))
                .box_shadow(el::Shadow{0, 1, 2.5F, 0, faded(kit.dark_base, kit.dark ? 0.14F : 0.6F)});
  std::size_t index = 0;
  for (auto& cap : shortcut_keycaps(*shortcut, kPlatform)) {
    keys = std::move(keys).child(field_keycap(context, "cap" + std::to_string(index++), std::move(cap)));
  }
  return keys;
}

El icon_button(const ViewContext& context, std::string key, std::string label, const kivra_kit::kit::Icon* icon,
               std::function<void(DesktopWindowState&)> press) {
  kivra_kit::actions::IconButton button;
  button.label = std::move(label);
  button.icon = icon;
  button.variant = 3;
  button.size = 2;
  button.on_press = {window_press(std::move(press))};
  return meetings::view_parts::pointer(std::move(button).build(context.theme).key(std::move(key)));
}

}  // namespace

std::string_view shortcut_field_key(ShortcutTarget target) {
  static constexpr std::string_view kKeys[] = {"dictation-hotkey",        "paste-last-hotkey", "capture-hotkey",
                                               "capture-replay-hotkey",   "second-dictation-hotkey",
                                               "cancel-hotkey",           "screenshot-hotkey"};
  return target < std::size(kKeys) ? kKeys[target] : "shortcut-hotkey";
}

std::optional<RecordedShortcut> stored_shortcut(const app_settings::AppSettings& settings, ShortcutTarget target) {
  switch (target) {
    case 0: return settings.dictation_hotkey;
    case 1: return settings.paste_last_hotkey;
    case 2: return settings.capture.hotkey;
    case 3: return settings.capture.replay_hotkey;
    case 4: return settings.second_dictation_hotkey;
    case 5: return settings.cancel_hotkey;
    case 6: return settings.screenshots.hotkey;
    default: return std::nullopt;
  }
}

namespace {

// The chord's parts in keycap order (fn, Control, Option, Shift, Command, the key), each
// modifier named by `add`.
template <class Add>
std::vector<std::string> chord_parts(const RecordedShortcut& shortcut, std::uint8_t platform, Add add) {
  std::vector<std::string> parts;
  const auto& m = shortcut.modifiers;
  if (m.function) parts.emplace_back("fn");
  add(parts, m.control, kControl, platform);
  add(parts, m.option, kOption, platform);
  add(parts, m.shift, kShift, platform);
  add(parts, m.command, kCommand, platform);
  if (shortcut.key) parts.push_back(key_label(*shortcut.key));
  return parts;
}

// "Clear shortcut" beside the paste-last (target 1) or second dictation shortcut, saved at once.
void clear_shortcut_press(DesktopWindowState& s, ShortcutTarget target) {
  auto settings = s.collect_settings();
  if (target == 1) {
    settings.paste_last_hotkey.reset();
  } else {
    settings.second_dictation_hotkey.reset();
  }
  s.save_settings(std::move(settings));
}

}  // namespace

std::vector<std::string> shortcut_keycaps(const RecordedShortcut& shortcut, std::uint8_t platform) {
  return chord_parts(shortcut, platform, add_modifier);
}

std::string shortcut_compact(const RecordedShortcut& shortcut, std::uint8_t platform) {
  std::string text;
  for (const auto& part : chord_parts(shortcut, platform, add_compact)) text += (text.empty() ? "" : "+") + part;
  return text;
}

RecordedShortcut default_shortcut(ShortcutTarget target) {
  RecordedShortcut shortcut;
  if (target == 5) {
    shortcut.key = hk::HotkeyKey{kEscape, "Esc"};
    return shortcut;
  }
  shortcut.modifiers.option = hk::ModifierSide::either;
  shortcut.modifiers.shift = hk::ModifierSide::either;
  shortcut.key = hk::layout_key(U'v', "V", 9);
  return shortcut;
}

bool offers_restore(const app_settings::AppSettings& settings, ShortcutTarget target) {
  if (target == 5) {
    const auto& cancel = settings.cancel_hotkey;
    return !cancel.modifiers.empty() || !cancel.key || cancel.key->code != kEscape || cancel.key->label != "Esc";
  }
  if (target != 1 || !settings.labs.restore_shortcut_default) return false;
  return !settings.paste_last_hotkey || *settings.paste_last_hotkey != default_shortcut(1);
}

std::string shortcut_field_status(const DesktopWindowState& state, ShortcutTarget target) {
  const auto& recorder = state.recorder;
  if (recorder.slot == target) {
    if (recorder.phase == 1) return recorder.message ? *recorder.message : std::string(tr::translate("Press shortcut"));
    if (recorder.phase == 2) return std::string(tr::translate("Saving…"));
    if (recorder.phase == 3) return std::string(tr::translate("Saved"));
  }
  return std::string(tr::translate("Change shortcut"));
}

void press_shortcut_field(DesktopWindowState& state, ShortcutTarget target) { general::toggle_recording(state, target); }

El shortcut_field(const DesktopWindowState& state, const ViewContext& context, ShortcutTarget target) {
  const auto& kit = context.theme;
  const auto& recorder = state.recorder;
  const bool mine = recorder.slot == target;
  const bool recording = mine && recorder.phase == 1;
  El face;
  if (mine && (recorder.phase == 1 || recorder.phase == 2)) {
    general::RecorderView view = general::recorder_view(state, target);
    face = general::shortcut_recorder(context, view, true).key("face");
  } else {
    face = el::group().key("face").row().gap(4).items_center().child(chord_box(state, context, target));
    if (mine && recorder.phase == 3) {
      face = std::move(face).child(el::icon(16, std::make_shared<const kivra::text::icon::Icon>(*kit.icon_check_small))
                                       .key("saved")
                                       .color(kit.success.icon));
    }
  }
  El field = el::group()
                 .key(std::string(shortcut_field_key(target)))
                 .label(shortcut_field_status(state, target))
                 .padding(2)
                 .mr(-3)
                 .radius(kit.radius_sm)
                 .focus_ring(kit.border_focus, 2, 0)
                 .child(el::group().key("chord").child(std::move(face)));
  field.role = "button";
  field = std::move(field).focusable(!recording).on_press(
      window_press([target](DesktopWindowState& s) { press_shortcut_field(s, target); }));
  if (recording) return std::move(field).bg(kit.overlay_pressed);
  return meetings::view_parts::pointer(std::move(field).hover_bg(kit.overlay_hover).press_bg(kit.overlay_pressed));
}

std::vector<El> shortcut_row(const DesktopWindowState& state, const ViewContext& context, std::string id, RowIcon icon,
                             std::string title, ShortcutTarget target, std::optional<std::string> description) {
  const auto& kit = context.theme;
  const auto& saved = state.saved;
  El control = el::group().key(id + "-control").row().gap(4).items_center().child(shortcut_field(state, context, target));
  const bool set = stored_shortcut(saved, target).has_value();
  if ((target == 1 || target == 4) && set) {
    control = std::move(control).child(icon_button(context, "clear-" + id, std::string(tr::translate("Clear shortcut")),
                                                   &kTrash, [target](DesktopWindowState& s) { clear_shortcut_press(s, target); }));
  }
  std::optional<std::pair<std::string, kivra::color::Color>> shown;
  if (offers_restore(saved, target)) {
    const auto chord = default_shortcut(target);
    control = std::move(control).child(icon_button(context, "restore-" + id,
                                                   std::string(tr::translate("Restore default shortcut")), &kRefresh,
                                                   [target, chord](DesktopWindowState& s) {
                                                     general::apply_shortcut(s, target, chord);
                                                   }));
    if (target == 1 && !set) {
      shown.emplace(tr::translate_with("Default shortcut: {}", shortcut_compact(chord, kPlatform)), kit.text_weak);
    }
  }
  if (!shown) shown = general::portal_grant_status(state, context, target);
  if (!shown && description) shown.emplace(std::move(*description), kit.text_weak);
  std::vector<El> items;
  items.push_back(described_row_owned(context, std::move(id), std::move(icon), std::move(title), std::move(shown),
                                      std::move(control)));
  if (auto message = general::portal_refusal_notice(state, context, target)) items.push_back(std::move(*message));
  return items;
}

}  // namespace tavrin::kivra_ui
