#include "kivra_ui/general/shortcut_field.hpp"

#include "desktop/runtime_handle.hpp"
#include "kivra/el/cursor.hpp"

#include "app_settings/hotkeys/hotkey_names.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_layout/style/style.hpp"
#include "kivra_ui/general/portal_texts.hpp"
#include "kivra_ui/general/shortcut_recorder.hpp"
#include "kivra_ui/pieces/window_press.hpp"

namespace tavrin::kivra_ui::general {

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

// Keycaps in a raised box.
El keys_box(const ViewContext& context, std::vector<std::string> caps) {
  const auto& kit = context.theme;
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
  for (auto& cap : caps) {
    keys = std::move(keys).child(field_keycap(context, "cap" + std::to_string(index++), std::move(cap)));
  }
  return keys;
}

// A word where the keycaps would be: "Off", or why the desktop gives the slot no keys.
El word_box(const ViewContext& context, std::string key, std::string_view word, kivra::color::Color colour) {
  auto font = context.theme.text_body;
  font.line_height = 16;
  return el::group().key(std::move(key)).row().h(24).px(8).items_center().child(
      el::text_owned(std::string(tr::translate(word))).key("label").font(font).color(colour));
}

// The desktop's words for the keys it granted ("Meta+F9", "Ctrl++") as keycaps.
std::vector<std::string> trigger_caps(std::string_view trigger) {
  std::vector<std::string> caps;
  std::string part;
  for (const char c : trigger) {
    if (c == '+' && !part.empty()) {
      caps.push_back(std::exchange(part, {}));
      continue;
    }
    part += c;  // a '+' that begins a part is the plus key itself
  }
  if (!part.empty()) caps.push_back(std::move(part));
  return caps;
}

// What the field holds, as the user presses it. Where the desktop's portal binds the slot that is
// the trigger the desktop granted: the saved chord is only what Tavrin asked it for, and the key
// Tavrin grabs itself in an X11 session, where it stays stored.
El chord_box(const DesktopWindowState& state, const ViewContext& context, ShortcutTarget target) {
  const auto& kit = context.theme;
  if (const auto* granted = general::portal_shortcut(state, target)) {
    if (granted->trigger) return keys_box(context, trigger_caps(*granted->trigger));
    if (granted->desktop_assigned) return word_box(context, "desktop-assigned", "Set by your desktop", kit.text_faint);
    return word_box(context, "not-granted", "Not granted", kit.danger.fg);
  }
  const auto shortcut = stored_shortcut(state.saved, target);
  if (!shortcut) return word_box(context, "off", "Off", kit.text_faint);
  return keys_box(context, shortcut_keycaps(*shortcut, kPlatform));
}

El icon_button(const ViewContext& context, std::string key, std::string label, const kivra_kit::kit::Icon* icon,
               std::function<void(DesktopWindowState&)> press) {
  kivra_kit::actions::IconButton button;
  button.label = std::move(label);
  button.icon = icon;
  button.variant = 3;
  button.size = 2;
  button.on_press = {window_press(std::move(press))};
  return std::move(button).build(context.theme).key(std::move(key)).cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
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
  // Where the desktop binds the keys and has its own dialog, a press opens that; otherwise the
  // recorder's chord is sent to the desktop as the keys Tavrin asks for.
  if (general::portal_shortcut(state, target) && state.runtime_status->portal_dialog) {
    return std::string(tr::translate("Change in your desktop's settings"));
  }
  return std::string(tr::translate("Change shortcut"));
}

std::string shortcut_field_text(const DesktopWindowState& state, ShortcutTarget target) {
  if (const auto* granted = general::portal_shortcut(state, target)) {
    if (granted->trigger) return *granted->trigger;
    return std::string(tr::translate(granted->desktop_assigned ? "Set by your desktop" : "Not granted"));
  }
  const auto shortcut = stored_shortcut(state.saved, target);
  return shortcut ? shortcut_compact(*shortcut, kPlatform) : std::string(tr::translate("Off"));
}

void press_shortcut_field(DesktopWindowState& state, ShortcutTarget target) {
  // Where the desktop binds the keys, its own dialog changes them; the recorder would change
  // nothing the desktop hears.
  if (general::portal_shortcut(state, target) && desktop::open_portal_configuration()) return;
  general::toggle_recording(state, target);
}

std::string shortcut_field_name(const DesktopWindowState& state, ShortcutTarget target, std::string_view setting) {
  if (setting.empty()) return shortcut_field_status(state, target);
  std::string name(setting);
  name.append(": ");
  // While its recorder runs the field says what it waits for or did, so that a screen reader
  // hears it; at rest it says what it shows.
  const auto& recorder = state.recorder;
  if (recorder.slot == target && recorder.phase >= 1 && recorder.phase <= 3) {
    return name.append(shortcut_field_status(state, target));
  }
  return name.append(shortcut_field_text(state, target));
}

El shortcut_field(const DesktopWindowState& state, const ViewContext& context, ShortcutTarget target,
                  std::string_view setting) {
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
                 .label(shortcut_field_name(state, target, setting))
                 .padding(2)
                 .mr(-3)
                 .radius(kit.radius_sm)
                 .focus_ring(kit.border_focus, 2, 0)
                 .child(el::group().key("chord").child(std::move(face)));
  if (!setting.empty()) field = std::move(field).a11y_text(shortcut_field_status(state, target));
  field.role = "button";
  field = std::move(field).focusable(!recording).on_press(
      window_press([target](DesktopWindowState& s) { press_shortcut_field(s, target); }));
  if (recording) return std::move(field).bg(kit.overlay_pressed);
  return std::move(field).hover_bg(kit.overlay_hover).press_bg(kit.overlay_pressed).cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
}

std::vector<El> shortcut_row(const DesktopWindowState& state, const ViewContext& context, std::string id, RowIcon icon,
                             std::string title, ShortcutTarget target, std::optional<std::string> description) {
  const auto& kit = context.theme;
  const auto& saved = state.saved;
  El control = el::group().key(id + "-control").row().gap(4).items_center().child(shortcut_field(state, context, target, title));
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

}  // namespace tavrin::kivra_ui::general
