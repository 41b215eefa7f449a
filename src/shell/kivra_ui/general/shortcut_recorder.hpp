#pragma once
// The shortcut recorder of the settings rows: a press on a row's control starts recording
// through the shell, the shell's capture events show the held modifiers, and a recorded shortcut
// is refused with a reason or saved at once and confirmed with "Saved" for a second.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_settings/settings.hpp"
#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui {

using ShortcutSlot = std::uint8_t;
using RecordedShortcut = app_settings::hotkeys::Hotkey;

}  // namespace tavrin::kivra_ui

namespace tavrin::kivra_ui::general {

// Why a shortcut cannot be used for the slot ("Add a modifier", "Add a key", "Already in use",
// translated), or none.
std::optional<std::string> shortcut_refusal(const app_settings::AppSettings& saved, ShortcutSlot slot,
                                            const RecordedShortcut& shortcut);
// The press on a slot's control: starts recording, or stops it (a second press cancels).
void toggle_recording(DesktopWindowState& state, ShortcutSlot slot);
// A shortcut given for the slot (the restore button's default): refused as a recording would be,
// else saved without "Saved".
void apply_shortcut(DesktopWindowState& state, ShortcutSlot slot, RecordedShortcut shortcut);
bool poll_shortcut_recorder(DesktopWindowState& state, kivra::el::tx::Tx& tx, double now);
bool save_recorded_shortcut(DesktopWindowState& state, ShortcutSlot slot, const RecordedShortcut& shortcut);
void set_slot_shortcut(app_settings::AppSettings& settings, ShortcutSlot slot, RecordedShortcut shortcut);
// A shortcut written as its parts joined by "+": "fn", the modifiers with their sides
// ("Left Ctrl"), then the key's label.
std::string shortcut_text(const RecordedShortcut& shortcut);

// What the control of one slot shows.
struct RecorderView {
  enum class Kind : std::uint8_t { idle, prompt, message, held } kind = Kind::idle;
  bool just_saved = false;
  std::string message;
  app_settings::hotkeys::HotkeyModifiers held;
};
RecorderView recorder_view(const DesktopWindowState& state, ShortcutSlot slot);
// The row the recorder's controls sit in: keyed `key`, 28 high, its children in a row 8 apart,
// centred across.
kivra::el::El control_row(std::string key);
kivra::el::El shortcut_recorder(const ViewContext& context, const RecorderView& view, bool pulse);

}  // namespace tavrin::kivra_ui::general

namespace tavrin::kivra_ui {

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
// "Saved" just after a save for this target, else "Change shortcut".
std::string shortcut_field_status(const DesktopWindowState& state, ShortcutTarget target);
// The press on a field: ends a running capture; starts one unless it ran for this field.
void press_shortcut_field(DesktopWindowState& state, ShortcutTarget target);

// The field of one shortcut: its keycaps or "Off", the recorder while it records.
kivra::el::El shortcut_field(const DesktopWindowState& state, const ViewContext& context, ShortcutTarget target);
// A settings row around the field, with Clear and Restore default where they apply, and the
// desktop's message about the shortcut after it.
std::vector<kivra::el::El> shortcut_row(const DesktopWindowState& state, const ViewContext& context, std::string id,
                                        RowIcon icon, std::string title, ShortcutTarget target,
                                        std::optional<std::string> description);

}  // namespace tavrin::kivra_ui
