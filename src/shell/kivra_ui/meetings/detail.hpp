#pragma once
// The selected meeting's page: its header (title or rename field, status chip, meta line and
// actions with their menu), the delete and revert confirmations, and the scrolling body with its
// notices, the transcribe-again panel, the summary, the chapters, the transcript and the
// playback row. Built from the window state each turn; its handlers change the pane's state or
// send the host its requests through the pane's actions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::meetings {

kivra::el::El meeting_detail(const ViewContext& context, const DesktopWindowState& state, const meetings_host::MeetingListItem& item);

// The panel that offers to transcribe a failed or incomplete meeting again: its failure (or why
// the transcript is incomplete), what a retry replaces and when it was last tried, and the button
// or "Transcribing…" while the retry runs. None when no retry is offered or nothing went wrong.
std::optional<kivra::el::El> transcribe_again_panel(const ViewContext& context, const MeetingsPaneState& pane,
                                                    const meetings_host::MeetingListItem& item);

// A finished meeting's playback row: play or pause, the position and length, and the track that
// plays from where a drag ends or a step lands.
kivra::el::El playback_row(const ViewContext& context, const DesktopWindowState& state, const meetings_host::MeetingListItem& item);

// The meeting's "Copy transcript" button: keyed "row-copy" (not focusable) for the list's item
// "row", else "meeting-copy-transcript"; it shows the check while the copied marker names this
// meeting and item.
kivra::el::El copy_transcript_button(const ViewContext& context, const MeetingsPaneState& pane,
                                     const meetings_host::MeetingListItem& item, std::string item_name);

// The actions menu's layer of the window.
inline constexpr std::uint8_t kMeetingActionsLayer = 5;

}  // namespace tavrin::kivra_ui::meetings
