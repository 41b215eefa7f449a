#include "desktop/shortcut_kinds.hpp"

namespace tavrin::desktop {

namespace {

using State = CapabilityState;

constexpr std::string_view kMouse =
    "Wayland gives no application the mouse buttons of other windows. Bind a tavrin command to the button in your "
    "desktop's settings, where it allows that.";

std::vector<ShortcutKindState> through_portal(const ShortcutRoad& road) {
  if (road.dictation_granted == false) {
    constexpr std::string_view kRefused = "Your desktop did not grant the dictation shortcut.";
    return {{ShortcutKind::hold, State::unavailable, kRefused},
            {ShortcutKind::toggle, State::unavailable, kRefused},
            {ShortcutKind::modifier_only, State::unavailable, kRefused},
            {ShortcutKind::double_tap, State::unavailable, kRefused},
            {ShortcutKind::mouse_button, State::unavailable, kMouse}};
  }
  // Before the answer the desktop still asks the user.
  const State state = road.dictation_granted ? State::works : State::needs_consent;
  return {{ShortcutKind::hold, state, "Your desktop tells Tavrin when you press the shortcut and when you let go."},
          {ShortcutKind::toggle, state, "Your desktop tells Tavrin of each press of the shortcut."},
          {ShortcutKind::modifier_only, state,
           "Works where your desktop binds modifiers alone. If it refuses them, record a shortcut with a key."},
          {ShortcutKind::double_tap, state, "Tavrin counts two presses of the shortcut within the double-tap time."},
          {ShortcutKind::mouse_button, State::unavailable, kMouse}};
}

std::vector<ShortcutKindState> through_gnome(const ShortcutRoad& road) {
  return {{ShortcutKind::hold, State::unavailable,
           "GNOME runs a desktop shortcut on the press alone, so no release ends a push-to-talk."},
          {ShortcutKind::toggle, road.gnome_toggle_added ? State::works : State::needs_consent,
           road.gnome_toggle_added ? std::string_view("The desktop shortcut toggles dictation.")
                                   : std::string_view("Add the desktop shortcut on this page: it runs tavrin dictation toggle.")},
          {ShortcutKind::modifier_only, State::unavailable, "GNOME's custom shortcuts need a key besides the modifiers."},
          {ShortcutKind::double_tap, State::unavailable,
           "A double tap needs each press, and a desktop shortcut only runs its command."},
          {ShortcutKind::mouse_button, State::unavailable, kMouse}};
}

std::vector<ShortcutKindState> through_commands() {
  return {{ShortcutKind::hold, State::needs_consent,
           "Bind tavrin dictation start to the key press and tavrin dictation stop to its release in your desktop's "
           "settings."},
          {ShortcutKind::toggle, State::needs_consent, "Bind tavrin dictation toggle to a key in your desktop's settings."},
          {ShortcutKind::modifier_only, State::needs_consent, "Works where your desktop binds a command to modifiers alone."},
          {ShortcutKind::double_tap, State::unavailable, "A double tap needs each press, and a desktop shortcut only runs its command."},
          {ShortcutKind::mouse_button, State::unavailable, kMouse}};
}

}  // namespace

std::vector<ShortcutKindState> shortcut_kinds(const ShortcutRoad& road) {
  if (!road.wayland) return {};
  if (road.portal) return through_portal(road);
  if (road.gnome_keybindings) return through_gnome(road);
  return through_commands();
}

std::string_view shortcut_kind_word(ShortcutKind kind) {
  switch (kind) {
    case ShortcutKind::hold: return "hold";
    case ShortcutKind::toggle: return "toggle";
    case ShortcutKind::modifier_only: return "modifier-only";
    case ShortcutKind::double_tap: return "double-tap";
    case ShortcutKind::mouse_button: return "mouse-button";
  }
  return "hold";
}

std::string_view shortcut_kind_title(ShortcutKind kind) {
  switch (kind) {
    case ShortcutKind::hold: return "Push-to-talk";
    case ShortcutKind::toggle: return "Hands-free (toggle)";
    case ShortcutKind::modifier_only: return "Modifiers alone";
    case ShortcutKind::double_tap: return "Double tap";
    case ShortcutKind::mouse_button: return "Mouse button";
  }
  return "Push-to-talk";
}

}  // namespace tavrin::desktop
