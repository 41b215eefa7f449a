#pragma once
// The settings' permission rows: one row for each permission the host reports, with its allow
// control, or "Restart Tavrin" for a grant that takes effect only after a relaunch.

#include <cstdint>
#include <string>
#include <vector>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::general {

// A permission as the host reports it. Kinds number the permission lists (0 microphone, 1
// accessibility, which on Linux is the synthetic paste keystroke, 2 system audio, 3 screen
// recording); statuses are 0 missing, 1 granted, 2 granted but not in effect, 3 granted from the
// next start of Tavrin on. `detail` is the host's own.
struct PermissionEntry {
  std::uint8_t kind = 0;
  std::uint8_t status = 0;
  std::uint8_t detail = 0;
};

inline constexpr std::uint8_t kPermissionRestart = 3;

struct PermissionTexts {
  std::string id;
  std::string title;
  std::string description;
};

// The row id, title and description of a kind, translated, in their Linux forms; the paste
// keystroke's description says what happens without it once the window's own ask was refused.
PermissionTexts permission_texts(const DesktopWindowState& state, std::uint8_t kind);

// The settings row of one permission: title, description and control.
kivra::el::El permission_settings_row(const ViewContext& context, std::string id, std::string title,
                                      std::string description, kivra::el::El control);

// Appends the row of `entry` to `rows`. The host's lists in the window state decide the fix
// state: a kind an older Tavrin entry can keep off (the host's stale lists) shows "Still grey? Fix
// it", one whose fix was asked for shows the request under way.
void permission_rows(const ViewContext& context, const DesktopWindowState& state, const PermissionEntry& entry,
                     std::vector<kivra::el::El>& rows);

// The Dictation page's "Paste into apps" row, keyed "permission-paste": its control
// "permission-paste-allow" shows the request under way while the window's paste permission is
// asked (1), and a press marks it asked; while an older Tavrin entry keeps the paste keystroke's
// accessibility off, it offers that fix instead.
kivra::el::El paste_permission_row(const ViewContext& context, const DesktopWindowState& state);
// The system-audio control of the meetings settings, "meeting-system-audio-allow": allowed once
// the host grants system audio; a press asks for it, or, when an older Tavrin entry keeps it off,
// asks for the fix that also clears it from that list.
kivra::el::El system_audio_control(const ViewContext& context, const DesktopWindowState& state);
// The control under "Pause media", "pause-browser-allow": allowed once system audio is granted,
// asked while its request is under way; a press asks for system audio. Only a desktop that pauses
// browser media through system audio shows it (Linux pauses players over MPRIS, so no page here
// places it).
kivra::el::El pause_browser_control(const ViewContext& context, const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::general
