#include "suppression/bindings.hpp"

namespace tavrin::suppression {

namespace {

std::uint8_t side_of(const std::optional<app_settings::hotkeys::ModifierSide>& side) {
  using S = app_settings::hotkeys::ModifierSide;
  if (!side) return hotkey::side::none;
  switch (*side) {
    case S::left: return hotkey::side::left;
    case S::right: return hotkey::side::right;
    case S::either: return hotkey::side::either;
    case S::both: return hotkey::side::both;
  }
  return hotkey::side::none;
}

}  // namespace

hotkey::ChordMatcher chord_of(const app_settings::hotkeys::Hotkey& hotkey) {
  hotkey::ChordMatcher m;
  m.fn = hotkey.modifiers.function;
  m.control = side_of(hotkey.modifiers.control);
  m.option = side_of(hotkey.modifiers.option);
  m.shift = side_of(hotkey.modifiers.shift);
  m.command = side_of(hotkey.modifiers.command);
  if (hotkey.key) {
    m.kind = 1;
    // Mouse button n (1-based in the settings) is 0x8000 | (n - 1) in the tap's events.
    if (auto button = app_settings::hotkeys::mouse_button_of(hotkey.key->code)) {
      m.key = std::uint16_t(MOUSE_CODE | (*button - 1));
    } else {
      m.key = std::uint16_t(hotkey.key->code);
    }
  } else {
    m.kind = hotkey.modifiers.empty() ? 2 : 0;
  }
  return m;
}

hotkey::ChordMatcher chord_of(const app_settings::hotkeys::Hotkey& hotkey,
                              const app_settings::hotkeys::KeyLookup& lookup) {
  hotkey::ChordMatcher m = chord_of(hotkey);
  if (m.kind == 1 && !app_settings::hotkeys::mouse_button_of(hotkey.key->code)) {
    m.key = app_settings::hotkeys::resolve_binding(hotkey, lookup).key_code;
  }
  return m;
}

hotkey::ShortcutSnapshot snapshot_of(const app_settings::ShortcutBindings& bindings,
                                     const app_settings::hotkeys::KeyLookup& lookup) {
  hotkey::ShortcutSnapshot snapshot;
  auto fill = [&](std::size_t slot, const std::optional<app_settings::hotkeys::Hotkey>& binding) {
    if (binding) snapshot[slot] = chord_of(*binding, lookup);
  };
  snapshot[0] = chord_of(bindings.dictation, lookup);
  fill(1, bindings.paste_last);
  if (bindings.meetings) {
    // Control + Option + V on the layout's v (key 9 when the layout cannot say).
    app_settings::hotkeys::Hotkey chord;
    chord.modifiers.control = app_settings::hotkeys::ModifierSide::either;
    chord.modifiers.option = app_settings::hotkeys::ModifierSide::either;
    auto v = lookup(U'v', false);
    chord.key = app_settings::hotkeys::HotkeyKey{v ? static_cast<std::int16_t>(v->code) : std::int16_t{9}, "V"};
    snapshot[2] = chord_of(chord, lookup);
  }
  fill(3, bindings.capture);
  fill(4, bindings.capture_replay);
  fill(5, bindings.second_dictation);
  fill(6, bindings.cancel);
  return snapshot;
}

hotkey::ShortcutSnapshot snapshot_of(const app_settings::ShortcutBindings& bindings) {
  return snapshot_of(bindings, app_settings::hotkeys::current_layout_lookup());
}

hotkey::ShortcutSnapshot hotkey::bindings_from_settings(const app_settings::AppSettings& settings) {
  return snapshot_of(app_settings::bindings_from_settings(settings));
}

void publish_current_bindings() { publish_shortcuts(snapshot_of(app_settings::current_bindings())); }

void follow_settings() { app_settings::add_bindings_listener(publish_current_bindings); }

}  // namespace tavrin::suppression
