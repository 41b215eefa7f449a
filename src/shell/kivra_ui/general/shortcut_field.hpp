#pragma once
// The shortcut field of the settings rows: a shortcut's keycaps, or "Off", and the recorder in
// their place while it records; with Clear and Restore default in the row that holds it. The
// shortcuts are numbered as the recorder's slots.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/settings.hpp"
#include "desktop/runtime_handle.hpp"
#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::general {

using ShortcutSlot = std::uint8_t;
using RecordedShortcut = app_settings::hotkeys::Hotkey;
// A shortcut the desktop's shortcuts portal granted or refused.
using PortalShortcut = desktop::PortalShortcut;

// The shortcut a field edits, numbered as the recorder's slots: 0 dictation, 1 paste last,
// 2 capture, 3 capture replay, 4 second dictation, 5 cancel, 6 screenshot.
using ShortcutTarget = ShortcutSlot;

// The field's element key ("paste-last-hotkey").
std::string_view shortcut_field_key(ShortcutTarget target);
// The shortcut the settings hold for the target; none when it is unset.
std::optional<RecordedShortcut> stored_shortcut(const app_settings::AppSettings& settings, ShortcutTarget target);
// A shortcut's keycaps: "fn", then control, option, shift and command, then the key. With
// `platform` 1 the Mac's glyphs ("Left ⌃"); otherwise the Linux keys the event tap maps them
// to ("Left Ctrl", "Alt", "Super"). A modifier held on both sides gives two keycaps.
std::vector<std::string> shortcut_keycaps(const RecordedShortcut& shortcut, std::uint8_t platform);
// The same keycaps in one line for texts: joined by "+", one-sided modifiers with "L" or "R"
// before them ("L⌥+V"; on Linux "LAlt+V").
std::string shortcut_compact(const RecordedShortcut& shortcut, std::uint8_t platform);
// What Restore default puts back: paste last Alt+Shift+V (V as the layout types it), cancel Esc.
RecordedShortcut default_shortcut(ShortcutTarget target);
// Whether the row offers Restore default: cancel other than plain Esc; paste last, with its Labs
// flag on, unset or other than the default.
bool offers_restore(const app_settings::AppSettings& settings, ShortcutTarget target);
// The field's accessible label: the refusal while recording, "Press shortcut", "Saving…",
// "Saved" just after a save for this target, else "Change in your desktop's settings" where the
// desktop binds the keys and has its own dialog for them, else "Change shortcut".
std::string shortcut_field_status(const DesktopWindowState& state, ShortcutTarget target);
// What the field shows at rest, in one line: where the desktop's portal binds the slot, the
// trigger it granted ("Not granted", "Set by your desktop" without one); else the saved chord
// ("Alt+Shift+V") or "Off".
std::string shortcut_field_text(const DesktopWindowState& state, ShortcutTarget target);
// The press on a field: ends a running capture; starts one unless it ran for this field.
void press_shortcut_field(DesktopWindowState& state, ShortcutTarget target);

// The field's accessible name: its setting's name and what it shows ("Paste last dictation:
// Alt+Shift+V", "Dictation: Meta+F9"), or while its recorder runs the setting's name and the status
// ("Paste last dictation: Press shortcut"); the status alone without a setting's name.
std::string shortcut_field_name(const DesktopWindowState& state, ShortcutTarget target, std::string_view setting);
// The field of one shortcut: its keycaps or "Off", the recorder while it records. Named by
// `setting` and its chord, with the status as its description.
kivra::el::El shortcut_field(const DesktopWindowState& state, const ViewContext& context, ShortcutTarget target,
                             std::string_view setting = {});
// A settings row around the field, with Clear and Restore default where they apply, and the
// desktop's message about the shortcut after it.
std::vector<kivra::el::El> shortcut_row(const DesktopWindowState& state, const ViewContext& context, std::string id,
                                        RowIcon icon, std::string title, ShortcutTarget target,
                                        std::optional<std::string> description);

}  // namespace tavrin::kivra_ui::general
