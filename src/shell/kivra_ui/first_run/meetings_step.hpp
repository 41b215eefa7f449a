#pragma once
// The first-run Meetings step: what a recorded meeting gives, automatic recording of calls,
// visual speaker identification, the other participants' audio, launch at login, and the way
// out of setup.

#include "app_settings/meeting_settings.hpp"
#include "kivra_ui/first_run/page.hpp"

namespace tavrin::kivra_ui::first_run {

// The "Record calls automatically" switch: on when some counted call app always records and none
// asks (an app without an entry asks).
bool records_calls_automatically(const app_settings::MeetingSettings& meetings, bool more_call_apps);

// The switch pressed while it shows `records_calls_automatically`: every counted app that always
// records goes back to asking, or every one that asks starts always recording; "never_offer" stays.
void toggle_automatic_recording(app_settings::MeetingSettings& meetings, bool more_call_apps);

StepPage meetings_step(const ViewContext& context, const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::first_run
