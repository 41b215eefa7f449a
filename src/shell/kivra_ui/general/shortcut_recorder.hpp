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
#include "kivra_ui/general/shortcut_field.hpp"
#include "kivra_ui/window_state.hpp"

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
