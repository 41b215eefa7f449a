#pragma once
// The live transcription controls of a recording: one per live-transcribed track, each turning
// its track on or off and choosing its live language. A change shows at once in the window's
// copy of the meeting and goes to the host; the next delivery of the feed replaces the copy.

#include <optional>
#include <string>
#include <vector>

#include "kivra_ui/window_state.hpp"
#include "meeting/stream/live_languages.hpp"

namespace tavrin::kivra_ui::meetings {

// The languages the recording reports, else those the saved settings start one with.
meeting::stream::LiveLanguages current_live_languages(const DesktopWindowState& state, const meetings_host::MeetingListItem& item);
// None once the meeting is transcribing or a stop was asked for.
std::optional<kivra::el::El> live_controls(const DesktopWindowState& state, const ViewContext& context,
                                           const meetings_host::MeetingListItem& item, std::vector<kivra::el::El>& layers);
// One track's control: its on/off toggle and the select of its live language, whose open list
// follows the control in the transcript.
kivra::el::El live_source_control(const DesktopWindowState& state, const ViewContext& context, const meetings_host::MeetingListItem& item,
                                  bool microphone, const std::string& code, bool on);
void set_live_language(DesktopWindowState& state, const std::string& id, bool microphone, std::string code);
void toggle_live_track(DesktopWindowState& state, const std::string& id, bool microphone);

}  // namespace tavrin::kivra_ui::meetings
