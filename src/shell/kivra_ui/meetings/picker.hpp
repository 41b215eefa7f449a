#pragma once
// Naming a meeting's speakers: the speaker chip at the start of every turn and the name picker
// it opens (a typed or saved name, for every line of the speaker or this turn only, removing a
// name, selecting the speaker's lines, remembering the speaker after consent), the operations
// behind it, the candidate names of a voice-face conflict, and the note of a meeting whose
// speakers cannot be remembered.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra_ui/meetings/pane.hpp"
#include "meeting/edit.hpp"

namespace tavrin::kivra_ui::meetings {

// The picker's name query: white space runs made one blank, none at the ends.
std::string collapse_whitespace(std::string_view text);
// The text with its lines rejoined with line feeds, whatever breaks they had.
std::string speaker_names_text(std::string_view text);
// The meeting's speakers as its lines and speaker list give them, to label them apart.
meeting::SpeakerLabels speaker_labels(const meetings_host::MeetingListItem& item);
// A speaker as the window names it: its name, a numbered speaker, or the track's; followed by the
// track when a speaker of the other track shows the same label.
std::string speaker_display_name(const meeting::SpeakerLabels& labels, meeting::MeetingSource source,
                                 const std::optional<std::string>& speaker, const std::optional<std::string>& name);
// The turn's speaker as the transcript names it.
std::string turn_display_name(const meeting::SpeakerLabels& labels, const TranscriptTurn& turn);
// "Auto · {}%" and its kin, by the evidence bits (1 voice, 2 face, 4 a screen name).
std::string recognition_badge_text(std::uint8_t evidence, std::uint8_t confidence);

// The chip keyed "turn-speaker{k}": the label and a chevron. While the picker of turn k is open
// its scrim and popover go to `overlays`, scrim first.
kivra::el::El turn_speaker_chip(const DesktopWindowState& state, const ViewContext& context,
                                const meetings_host::MeetingListItem& item, std::size_t k, const TranscriptTurn& turn,
                                kivra::el::El label, std::vector<kivra::el::El>& overlays);
// The popover's content: the consent view while it is asked, else the picker.
kivra::el::El speaker_picker(const DesktopWindowState& state, const ViewContext& context,
                             const meetings_host::MeetingListItem& item, const TranscriptTurn& turn);

// The picker's operations.
void toggle_speaker_picker(DesktopWindowState& state, std::size_t turn);
void close_speaker_picker(DesktopWindowState& state);
void commit_speaker_name(DesktopWindowState& state, const std::string& id, const SpeakerKey& key,
                         const std::vector<std::size_t>& turn_lines, std::size_t line_count);
void choose_saved_speaker(DesktopWindowState& state, const std::string& id, const SpeakerKey& key,
                          const std::vector<std::size_t>& turn_lines, std::size_t line_count, const std::string& name);
// Names every line of the speaker (none takes the name away); accepted, the window's copy follows.
void rename_speaker(DesktopWindowState& state, const SpeakerKey& key, const std::optional<std::string>& name);
// Every line of `from` goes to `to`; an applied edit drops the line selection.
void merge_speaker(DesktopWindowState& state, const std::string& id, const SpeakerKey& from, const SpeakerKey& to);
void save_voiceprint(DesktopWindowState& state, const SpeakerKey& key);
// Makes the selection every line of the speaker in its meeting.
void select_speaker_lines(DesktopWindowState& state, const SpeakerKey& key);

// The speaker of a transcript edit: no id for a speaker whose id is empty.
meeting::edit::SpeakerKey edit_speaker(const SpeakerKey& key);

// The names a conflict offers (the first of equal names), as buttons "speaker-conflict-{k}-{i}".
kivra::el::El conflict_picks(const ViewContext& context, const SpeakerKey& key,
                             const std::array<std::optional<std::string>, 3>& conflict, std::size_t turn, float inset);
// Only for a complete meeting with a speakers' note.
std::optional<kivra::el::El> speakers_problem_notice(const ViewContext& context, const meetings_host::MeetingListItem& item);
// Why faces and names on screen (in person, the camera) did not help tell this meeting's speakers
// apart; only for a meeting whose record says so.
std::optional<kivra::el::El> vision_unused_notice(const ViewContext& context, const meetings_host::MeetingListItem& item);

}  // namespace tavrin::kivra_ui::meetings
