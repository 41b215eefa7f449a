#pragma once
// The watcher's recording: a start request becomes a recording in the meeting store (its folder,
// lock, first manifest and tracks) run by the recording run, whose start and end of capture are
// told to the watcher as they happen.

#include <functional>

#include "meeting/record.hpp"
#include "meeting/run.hpp"
#include "meeting/watcher/watcher.hpp"

namespace tavrin::meeting::watcher {

// What the store's start is given for a watcher's request; `stop` is the watcher's own flag.
meeting::StartRequest store_request(const MeetingStartRequest& request, StopFlag stop);

// A recorder over the store's start with `environment` and the run with `hooks`, both asked
// afresh for each recording (the app's: `app_environment` and `app_run_hooks`).
Recorder meeting_recorder(std::function<meeting::RecordingEnvironment()> environment,
                          std::function<meeting::RunHooks()> hooks);

}  // namespace tavrin::meeting::watcher
