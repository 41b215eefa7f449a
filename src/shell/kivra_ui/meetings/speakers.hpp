#pragma once
// The speakers of a meeting's transcript as the Meetings pane shows them: each turn's speaker
// chip and badges, the tick that selects a line, and the selection bar that gives the selected
// lines to a speaker of the meeting or a new one, or deletes them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivra_ui/meetings/pane.hpp"
#include "meeting/edit.hpp"

namespace tavrin::kivra_ui::meetings {

// The turn's name element in a chip keyed "turn-speaker{k}" with a chevron.
kivra::el::El turn_speaker_chip(const ViewContext& context, std::size_t k, const TranscriptTurn& turn, kivra::el::El label);
// "Auto · {}%" and its kin, by the evidence bits (1 voice, 2 face, 4 a screen name).
std::string recognition_badge_text(std::uint8_t evidence, std::uint8_t confidence);
// The badges of the speaker's first turn in a complete meeting: "auto" for a name speaker
// identification gave, "shared-tile" for a name only read from a shared tile.
std::vector<kivra::el::El> speaker_badges(const ViewContext& context, const meetings_host::MeetingListItem& item,
                                          const std::vector<TranscriptTurn>& turns, std::size_t k);
// The box keyed "tick{n}" before an editable line: it adds the line to the selection or takes it out.
kivra::el::El line_tick(const ViewContext& context, const DesktopWindowState& state, std::size_t n);
// The selection bar while the selected meeting has selected lines or a new speaker is being
// named; none otherwise, when the playback row takes its place.
std::optional<kivra::el::El> selection_bar(const DesktopWindowState& state, const ViewContext& context,
                                           const meetings_host::MeetingListItem& item);

// Commits a pending line edit and closes the line editor and the new-speaker entry; the
// selection stays.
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
