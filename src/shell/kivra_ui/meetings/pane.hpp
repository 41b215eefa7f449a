#pragma once
// The Meetings pane: the header's recording controls, the day-grouped and searchable list of
// meetings, and the selected meeting's detail with its transcript, playback row and actions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::meetings {

struct MeetingsPage {
  std::optional<kivra::el::El> extra;  // beside the title: the view switch
  std::vector<kivra::el::El> actions;  // the header's recording controls
  kivra::el::El body;
};
MeetingsPage meetings_page(const ViewContext& context, const DesktopWindowState& state);

// Whether the meeting matches the lower-cased query: its title, app, notes and preview lines.
bool matches_search(std::string_view query, const meetings_host::MeetingListItem& item);
// The listed meetings the search keeps, in list order: those that match it, and those whose
// transcripts hold it by the feed's answer to this search.
std::vector<const meetings_host::MeetingListItem*> filtered_meetings(const MeetingsPaneState& pane);

// One turn of a meeting's transcript: consecutive lines of one speaker, the pause before it.
struct TranscriptTurn {
  bool pause_before = false;
  std::uint64_t pause_ms = 0;
  std::string text;
  std::optional<std::string> speaker_id;
  std::optional<std::string> speaker_name;
  std::uint64_t start_ms = 0;
  std::size_t first = 0;
  std::size_t end = 0;
  meeting::MeetingSource source = meeting::MeetingSource::system;
};
// The selected meeting's transcript: its heading, the live controls of a recording, and the
// turns, the editable lines or a state text.
kivra::el::El transcript_section(const DesktopWindowState& state, const ViewContext& context,
                                 const meetings_host::MeetingListItem& item, std::vector<kivra::el::El>& layers);
// The same section under the name the meeting detail's callers use.
inline kivra::el::El transcript_pane(const DesktopWindowState& state, const ViewContext& context,
                                     const meetings_host::MeetingListItem& item, std::vector<kivra::el::El>& layers) {
  return transcript_section(state, context, item, layers);
}
std::vector<TranscriptTurn> transcript_turns(const std::vector<meeting::TranscriptEntry>& lines);
// A text's sentences: each ends at ".", "!" or "?" followed by a space.
std::vector<std::string> split_sentences(std::string_view text);
// What activating a transcript link does: "play-line{n}" plays the meeting from line n's start.
void activate_line_link(DesktopWindowState& state, const std::string& id, std::string_view target);

}  // namespace tavrin::kivra_ui::meetings
