#pragma once
// Shortcuts as text: the one-line form shown by settings-get and the control protocol
// ("control+option+v"), and the labels of keys and mouse buttons typed by a person or taken
// from a key event.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_settings/hotkeys/hotkeys.hpp"

namespace tavrin::app_settings::hotkeys {

// "fn", then control, option, shift, command (as "option", "left-option", "right-option" or
// "left-option+right-option"), then the key's label lower-cased without spaces, joined by "+".
std::string modifier_names(const Hotkey& hotkey);

// The button number (1 to 32) when `name` is "mouse" and a decimal number in any letter case
// ("Mouse4", "mouse 4", "mouse+04"); none otherwise.
std::optional<std::uint16_t> parse_mouse_button(std::string_view name);

// Whether `name` means the Scroll Lock key ("Scroll Lock", "scroll_lock", "ScrollLock").
bool is_scroll_lock(std::string_view name);

// The label of a key name, with the code of a mouse button or 0 (the caller fills in the code
// of a keyboard key): "Mouse 3", "Scroll Lock", "§", "A", "Page Down".
HotkeyKey key_display_name(std::string_view name);

inline constexpr std::string_view kUnsupportedKey = "Unsupported key";
// A key typed as text for `tavrin settings set` ("F20", "BackSpace", "mouse4", "z"), or
// `kUnsupportedKey` in English for the caller to translate (settings sit below the
// translations). One character names the key that types it on the current layout, labelled with
// its upper-case form; when no layout can be read (no X display) the US layout's keys answer.
// Besides the typed names of other systems it takes "esc", "§", "menu", "pause" and
// "scrolllock", the PC keys stored at the macOS codes 110, 113 and 107.
std::expected<HotkeyKey, std::string> parse_typed_key(std::string_view text);

}  // namespace tavrin::app_settings::hotkeys
