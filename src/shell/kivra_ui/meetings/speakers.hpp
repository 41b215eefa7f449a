#pragma once
// The speakers of a meeting's transcript as the Meetings pane shows them: each turn's speaker
// chip and badges, the tick that selects a line, and the bar under the transcript that gives the
// selected lines to a speaker of the meeting or a new one, or deletes them, and otherwise plays
// the recording.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivra_ui/meetings/pane.hpp"
#include "meeting/edit.hpp"

namespace tavrin::kivra_ui::meetings {

// The badges of the speaker's first turn in a complete meeting: "auto" for a name speaker
// identification gave, "shared-tile" for a name only read from a shared tile.
std::vector<kivra::el::El> speaker_badges(const ViewContext& context, const meetings_host::MeetingListItem& item,
                                          const std::vector<TranscriptTurn>& turns, std::size_t k);
// The box keyed "tick{n}" before an editable line: it adds the line to the selection or takes it out.
kivra::el::El line_tick(const ViewContext& context, const DesktopWindowState& state, std::size_t n);
// The one bar under a meeting's transcript: the selection bar while the meeting has selected
// lines or a new speaker is being named for them, else the playback row; none when the meeting
// has neither. The open assign menu's panel and scrim follow the bar.
std::optional<kivra::el::El> bottom_bar(const DesktopWindowState& state, const ViewContext& context,
                                        const meetings_host::MeetingListItem& item, std::vector<kivra::el::El>& layers);
// The detail page's slot under the transcript, holding `child` under `key` ("selection", "playback").
kivra::el::El bottom_slot(std::string key, kivra::el::El child);
// The new speaker's name field with its commit, inside the selection bar.
kivra::el::El new_speaker_entry(const DesktopWindowState& state, const ViewContext& context);

// Commits a pending line edit and closes the line editor and the new-speaker entry, and drops the
// delete confirmation and a pending consent; the selection stays.
void close_line_editing(DesktopWindowState& state);
// Gives the lines (indices past the meeting's end skipped) to the speaker; an applied edit
// drops the selection.
void assign_lines_to_speaker(DesktopWindowState& state, const std::string& id, const std::vector<std::size_t>& lines,
                             meeting::edit::SpeakerKey speaker);
// Opens the name field for the selected lines, and names them with what it holds.
void open_new_speaker(DesktopWindowState& state);
void commit_new_speaker(DesktopWindowState& state);
void delete_lines(DesktopWindowState& state, const std::string& id, const std::vector<std::size_t>& lines);

}  // namespace tavrin::kivra_ui::meetings
