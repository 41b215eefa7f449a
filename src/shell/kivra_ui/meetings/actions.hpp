#pragma once
// The meetings pane's operations on the window state: taking the feed's answers, selecting a
// meeting, playback, renaming, reverting, deleting and copying. Requests leave through the host
// link; a refusal's text becomes the pane's error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra_ui/meetings_host/edit_request.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::meetings {

// A feed answer: an error text replaces the load error and keeps the list; a list replaces the
// old one, opens a meeting that started recording, and holds a stopping recording's duration.
// Whether anything changed.
bool take_feed(DesktopWindowState& state, meetings_host::MeetingsAnswer answer);

const meetings_host::MeetingListItem* find_meeting(const MeetingsPaneState& pane, std::string_view id);

// The line index that an element key names after `prefix` ("play-line3"): digits with an
// optional leading "+", within the meeting's `count` lines; none for anything else.
std::optional<std::size_t> key_index(std::string_view key, std::string_view prefix, std::size_t count);

// The played meeting's position and state as the player reports them; while it plays the window
// looks again 200 ms later. Whether the record changed.
bool refresh_playback(DesktopWindowState& state, kivra::el::tx::Tx& tx);

void play_from(DesktopWindowState& state, const std::string& id, std::uint64_t position_ms);
void toggle_playback(DesktopWindowState& state, const std::string& id);
// The playback row's position and length for the meeting: the played record's, a drag's
// position in place of its own, else 0 of the meeting's duration.
std::pair<std::uint64_t, std::uint64_t> shown_position(const MeetingsPaneState& pane, const meetings_host::MeetingListItem& item);
// A drag of the playback track at `fraction` (0 to 1) of its width: moves the shown position;
// released, it plays from there; cancelled, it sends nothing.
void drag_track(DesktopWindowState& state, const std::string& id, std::uint64_t length, float fraction, bool released,
                bool cancelled);
// A step of the track from the keyboard or an assistive tool: 5 s a step, within the recording.
void step_track(DesktopWindowState& state, const std::string& id, std::int32_t steps);
void begin_rename(DesktopWindowState& state, const std::string& id);

// Applies the edit to the window's copy of the listed meeting and sends it to the host: false
// when the meeting is not listed, the edit does not apply (its text becomes the pane's error) or
// the host refused it. An edit that changes nothing is applied without being sent.
// The meeting's speakers after an edit of its lines: one per track and label in the order of
// the lines, keeping what identification and the roster found of each (through the speaker
// rows' merge), its prints, and an automatic name while the speaker keeps that name.
std::vector<meetings_host::ListedSpeaker> rebuild_speakers(const std::vector<meeting::TranscriptEntry>& lines,
                                                           const std::vector<meetings_host::ListedSpeaker>& previous);
bool send_transcript_edit(DesktopWindowState& state, const std::string& id, meeting::edit::TranscriptEdit edit);
// Opens the line of the selected meeting in the line editor with the caret at `caret` (bytes).
void begin_line_edit(DesktopWindowState& state, std::size_t line, std::size_t caret);
// Backspace at the very start of the edited line: joins it to the line before. Not handled (false)
// for the first line, a caret elsewhere or a line no longer listed. A refused join keeps the
// field's text as typed and the caret in the line.
bool join_previous_line(DesktopWindowState& state);
// Return in the edited line: splits it at the caret and goes on editing the second half at its
// start. A refused split keeps the field as typed.
bool split_line(DesktopWindowState& state);
// Sends the edited line's text when it changed, and leaves the line closed.
void commit_pending_edit(DesktopWindowState& state);
// The line field's keys: Backspace at its very start joins the line to the one before, Escape
// drops what was typed, and Enter with Control saves it without splitting. Whether it took the key.
bool line_field_key(DesktopWindowState& state, const kivra::edit::keys::KeyEvent& key);
// Edit mode for the meeting (none leaves it): the open line is saved first, and the selection
// and the new speaker's entry go.
void set_edit_mode(DesktopWindowState& state, std::optional<std::string> id);
// Saves the open line, then takes the meeting's last edit back through the host.
void undo_edit(DesktopWindowState& state, const std::string& id);
// Sends the title field as the meeting's new title and ends the rename.
void commit_rename(DesktopWindowState& state);
void ask_revert(DesktopWindowState& state, const std::string& id);
void revert_transcript(DesktopWindowState& state, const std::string& id);
// The two-press delete: the first press arms the meeting, a press on the armed one deletes it
// (stopping its playback first); a press on another meeting arms that one instead.
void delete_press(DesktopWindowState& state, const std::string& id);
// Drops every listed meeting with `id` from the window's list, keeping the others' order.
void forget_meeting(std::vector<meetings_host::MeetingListItem>& meetings, std::string_view id);
// Starts or stops a recording through the host (0 a call, 1 in person; stop).
void start_recording(DesktopWindowState& state, bool in_person);
void stop_recording(DesktopWindowState& state);

// "{:02}:{:02}": whole minutes (not capped) and seconds.
std::string clock_text(std::uint64_t ms);
// "< 1 min", "{} min" or "{hours} h {minutes} min".
std::string duration_label(std::uint64_t ms);
// The meeting's transcript as plain text: each speaker turn "Name: text", one per line.
std::string transcript_text(const meetings_host::MeetingListItem& item);

}  // namespace tavrin::kivra_ui::meetings
