#pragma once
// The status item: Tavrin's tray icon (a second icon while a meeting records), the short text
// beside it (the recording time) and its menu of fourteen fixed rows. `StatusMenu` lives on the
// main thread, which alone changes it; each change goes to the tray as a new snapshot, and only
// when something shown differs. A menu choice becomes a `StatusAction` for the shell's pump.
//
// On Linux the tray is a StatusNotifierItem served by its own bus thread ("tavrin-tray", see
// platform/status_notifier.hpp): that thread is this item's form of "everything on the main
// thread", reading only the snapshots the main thread hands it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "history/document.hpp"
#include "desktop_shell/workers/meeting_phase.hpp"
#include "desktop_shell/status_item/status_icon.hpp"
#include "meeting/manifest.hpp"
#include "platform/status_notifier.hpp"

namespace tavrin::history {
class History;
}

namespace tavrin::desktop_shell::status_item {

// --- Labels ------------------------------------------------------------------------------------

// At most this many characters (scalar values) in a menu label.
inline constexpr std::size_t kMenuLabelChars = 48;

// `text` trimmed of white space; past 48 characters its first 47, trimmed at the end, and "…".
std::string shorten_for_menu(std::string_view text);

// For each chapter in order: its start as minutes and seconds ("01:01", "125:04"), " · ", and its
// shortened title.
std::vector<std::string> chapter_item_titles(std::span<const meeting::Chapter> chapters);

// The words of `text` joined by single spaces, shortened as above.
std::string dictation_preview(std::string_view text);

// --- Rows and actions --------------------------------------------------------------------------

// The fourteen rows, top to bottom.
enum class StatusRow : std::uint8_t {
  recording,         // "Recording meeting", replaced by the status text
  low_disk,          // the low-disk notice
  stop,              // "Stop & Transcribe"
  copy_section,      // the "Copy Section" submenu
  record_meeting,    // "Record Meeting"
  record_mic,        // "Record Microphone Only"
  meeting_separator,
  paste_last,        // "Paste Last Dictation"
  recent,            // the "Copy Recent Dictation" submenu
  copy_transcript,   // "Copy Last Meeting Transcript"
  separator,
  settings,          // "Settings…"
  updates,           // "Check for Updates…", or managed by the organization
  quit,              // "Quit Tavrin"
};
inline constexpr std::size_t kRowCount = 14;
// Bit i set: row i starts hidden.
inline constexpr std::uint32_t kStartHiddenMask = 0x37F;

// The row's menu id, fixed for the life of the item; submenu entries get ids above these.
constexpr std::int32_t row_id(StatusRow row) { return static_cast<std::int32_t>(row) + 1; }

enum class StatusActionCode : std::uint8_t {
  open_settings,
  paste_last,
  copy_recent_dictation,  // tag: the history entry's id
  start_meeting,
  start_in_person,
  stop_meeting,
  copy_last_meeting_transcript,
  copy_chapter,  // tag: the chapter's index from 0
  open_meetings,
  check_for_updates,
  quit,
};

struct StatusAction {
  StatusActionCode code = StatusActionCode::open_settings;
  std::optional<std::int64_t> tag;
  friend bool operator==(const StatusAction&, const StatusAction&) = default;
};

// What a click on a row with this action code and tag sends: none for an unknown code, and none
// for the two tagged codes with a negative tag.
std::optional<StatusAction> action_for(std::int32_t code, std::int64_t tag);

// The translated title of a row; none for the separators. For `quit`, "Quit {}" with the product
// name.
std::optional<std::string> row_title(StatusRow row);

// The updater as the menu shows it.
struct UpdateMenuState {
  enum class Kind : std::uint8_t { other, download_offered, ready_to_install, other_channel_offered };
  Kind kind = Kind::other;
  // With other_channel_offered.
  std::string channel;
  std::string version;
};
// The translated title of the updates row.
std::string update_row_title(const UpdateMenuState& state);

// The dbusmenu shortcut of a key and a mask of the platform's modifier bits (Shift 0x20000,
// Control 0x40000, Option 0x80000, Command 0x100000): modifier names then the keysym name.
// `key` is a lower-case character, a space, or the function-key character of F1 to F20.
std::vector<std::string> menu_shortcut(std::string_view key, std::uint64_t mask);

// --- Presentation ------------------------------------------------------------------------------

struct Presentation {
  std::string button_title;
  std::vector<std::string> chapters;
  std::optional<std::string> status_text;
  std::optional<std::string> low_disk;
  bool recording = false;
  bool show_start = false;
  bool show_stop = false;
  friend bool operator==(const Presentation&, const Presentation&) = default;
};

// `low_disk_free` is the recorder's low-disk free space in bytes (0: no shortage).
Presentation presentation(const MeetingPhase& phase, bool meetings_enabled, std::uint64_t low_disk_free,
                          base::Clock::time_point now);

// --- The installed item (main thread) ----------------------------------------------------------
//
// Every operation below finds the item in the main thread's slot and does nothing while the
// slot is empty (never installed, or the install failed).

// The fourteen rows as they start: titles, start hidden state, actions, the shortcuts of
// Settings (Ctrl+,) and Quit (Ctrl+Q). With `updates_managed` row 12 is the managed row, else
// titled `update_title`.
std::vector<platform::status_notifier::MenuItem> build_rows(bool updates_managed, std::string_view update_title);

struct StatusMenuParts {
  std::unique_ptr<platform::status_notifier::Surface> surface;
  StatusIcon icon;
  StatusIcon recording_icon;
  std::vector<platform::status_notifier::MenuItem> rows;
  bool updates_managed = false;
  // Whether an updater runs; without one (and unmanaged) the updates row is hidden.
  bool updates_offered = true;
  // Whether the item shows (not hidden by the Labs switch).
  bool visible = true;
};

// The snapshot that `build_menu` starts from, for the tray's first answer.
platform::status_notifier::Snapshot first_snapshot(const StatusMenuParts& parts);

// Stores a new item in the slot, replacing any earlier one. A row missing from `parts.rows` is a
// programming fault ("every row is built").
void build_menu(StatusMenuParts parts);

// Applies the meeting phase and the meetings switch to the item and its menu, writing only what
// changed. `low_disk_free` as for `presentation`.
void refresh(const MeetingPhase& phase, bool meetings_enabled, std::uint64_t low_disk_free = 0,
             base::Clock::time_point now = std::chrono::steady_clock::now());
// Sets the updates row's title when it differs; nothing while updates are managed.
void set_update_title(std::string_view title);
// Shows the paste-last shortcut on its row; an absent key takes a shown one away.
void set_paste_last_key(const std::optional<std::string>& key, std::uint64_t mask);
// Refills "Copy Recent Dictation" and hides it when nothing was added.
void rebuild_recent_dictations(std::span<const history::HistoryEntry> entries);
// What opening the menu does: up to five recent dictations while Labs › Recent dictations is on
// and `history` is there, else none, into `rebuild_recent_dictations`.
void menu_needs_update(history::History* history);
// Sets the translated fixed titles again (the interface language changed).
void relabel();
bool is_installed();
// Empties the slot: the item leaves the tray.
void drop_menu();

}  // namespace tavrin::desktop_shell::status_item
