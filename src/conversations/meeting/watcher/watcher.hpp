#pragma once
// The meeting watcher, the long-lived worker of the thread "tavrin-meetings": it takes recording
// requests and user commands, starts and stops recordings and relays their progress, notices
// when a recorded call ends, offers or starts recordings of detected calls, and drives calendar
// reminders, pending final transcripts and transcribing again.
//
// What it needs of the rest of the app comes in `Services`, so that each piece can be handed a
// stand-in: the recording itself, the browser tab reader, the notes worker, the final
// transcript road and the calendar bridge.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/report.hpp"
#include "calendar/bridge.hpp"
#include "calendar/upcoming.hpp"
#include "accessibility/browser_windows.hpp"
#include "meeting/notes/notes.hpp"
#include "meeting/watcher/messages.hpp"
#include "microphone_activity/activity.hpp"

namespace tavrin::meeting::watcher {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The body of a recording: runs until the recording is finished or failed, reporting its
// progress; capture stops once `stop` is set.
using Recorder = std::function<base::Result<meeting::MeetingManifest>(const MeetingStartRequest& request, StopFlag stop,
                                                                      base::Sender<RecorderEvent> events)>;
// Reads a browser's front tab once.
using TabReader = std::function<base::Result<TabContext>(const std::string& browser_bundle_id)>;

struct Services {
  std::shared_ptr<const base::Clock> clock;  // the monotonic clock the turns sleep on
  std::function<std::int64_t()> wall_ms;     // Unix milliseconds, 0 before 1970
  microphone_activity::System* audio = nullptr;
  TabReader read_tab;
  Recorder record;
  const calendar::Bridge* bridge = nullptr;
  std::function<void(std::string_view link)> open_link;
  // Whether the cloud transcription scheduler is there yet.
  std::function<bool()> scheduler_ready;
  // Rings the bell when the scheduler becomes ready; none: a watcher waiting for it looks again
  // every turn.
  std::function<void(const std::shared_ptr<base::Doorbell>&)> ring_when_scheduler_ready;
  // The ids of the meetings whose final transcript is still pending, ascending.
  std::function<std::vector<std::string>()> pending_finals;
  // The body of "meeting-pending-finals".
  std::function<void(base::Sender<WatcherEvent> events, std::vector<std::string> ids)> pending_finals_job;
  // The body of "meeting-transcribe-again".
  std::function<void(base::Sender<WatcherEvent> events, std::string meeting_id)> transcribe_again_job;
  // Starts the notes worker for a meeting; true when it started.
  std::function<bool(const std::string& meeting_id, base::Sender<WatcherEvent> events)> start_notes;
  // Rung by whoever sets the stop flag. With it the watcher at rest (no recording, call, offer,
  // browser tab read, reminder or pending job) sleeps until a command, a request, a change of
  // the settings, of the sound server's streams or the stop rings it; none: it looks again
  // every half second.
  std::shared_ptr<base::Doorbell> wake;
};

// The app's own: the steady clock, the sound server, the linked calendar bridge, the desktop's
// opener, and the recording and transcript pieces as far as the app has them.
Services app_services();

// Runs until `stop` is set. Fails only when a recording it waited for at shutdown failed.
base::Result<void> run(StopFlag stop, base::Sender<WatcherEvent> events, base::Receiver<WatcherCommand> commands,
                       base::Receiver<WatcherRequest> requests, Services services);
// The body of "tavrin-meetings": `run`, and a failure reported to the app as a failed meeting.
void run_thread(StopFlag stop, base::Sender<WatcherEvent> events, base::Receiver<WatcherCommand> commands,
                base::Receiver<WatcherRequest> requests, Services services);
// Starts "tavrin-meetings".
std::jthread start(StopFlag stop, base::Sender<WatcherEvent> events, base::Receiver<WatcherCommand> commands,
                   base::Receiver<WatcherRequest> requests, Services services = app_services());

// The reminder's or call's trimmed title, else the translated "Meeting".
std::string call_display_name(std::string_view title);
// The start request for a call: a calendar meeting going on now gives its title and attendees,
// unless the call is a manual recording with a title of its own.
MeetingStartRequest start_request(const DetectedCall& call, const std::vector<calendar::UpcomingMeeting>& upcoming,
                                  std::int64_t now_ms, std::int64_t lead_ms);
// Lead minutes of the reminder setting as milliseconds (1, 2 or 5 minutes, or none; else 1).
std::int64_t lead_time_ms(std::uint8_t lead_minutes);

// The microphone user whose call detection looks at: the first native call app in list order,
// else the first browser.
std::optional<microphone_activity::MicrophoneUser> first_call_app(
    const std::vector<microphone_activity::MicrophoneUser>& users, bool more_call_apps);
bool is_call_app(const microphone_activity::MicrophoneUser& user, bool more_call_apps);
std::vector<std::string> describe_microphone_users(const std::vector<microphone_activity::MicrophoneUser>& users);

// One read of a browser's front tab, with the instant it was read.
struct TabRead {
  base::Result<TabContext> tab;
  base::Clock::time_point read_at;
};
// The body of "meeting-browser-tabs": reads the tab once and offers the one result.
void read_tab_job(base::Sender<TabRead> out, const std::string& browser, const TabReader& reader,
                  std::shared_ptr<const base::Clock> clock);

// The frontmost window as the window manager names it.
struct FrontWindow {
  std::optional<std::string> app_class;  // the class part of WM_CLASS
  std::optional<std::string> title;
};
// The tab reader without a browser's own interface: the frontmost window's title when that
// window is `browser_bundle_id`'s (page addresses are not known this way; the title rules
// decide). Fails when there is no front window or it belongs to another application.
base::Result<TabContext> tab_from_front_window(const std::string& browser_bundle_id,
                                               const std::optional<FrontWindow>& window);

// The body of "meeting-pending-finals": finishes each meeting in order with `finish` (a
// finished manifest, none when there was nothing to do, or an error), stopping when the app
// quits; notes start after each finished one when summaries are on, and a notes worker that
// cannot start is told to the app.
using FinishPending = std::function<base::Result<std::optional<meeting::MeetingManifest>>(const std::string& id)>;
void pending_finals_job(base::Sender<WatcherEvent> events, const std::vector<std::string>& ids,
                        const FinishPending& finish,
                        const std::function<bool(const std::string&, base::Sender<WatcherEvent>)>& start_notes);

// The error the watcher reports in place of a recorder thread's result when that thread died.
base::Report recorder_panicked();

// The body of "meeting-transcribe-again": transcribes the meeting again and logs the outcome;
// after a new transcription, starts its notes anew when summaries are on (1 to 3) and a writer
// can write them now.
using TranscribeAgainOp = std::function<base::Result<std::optional<meeting::MeetingManifest>>(std::string_view id)>;
using StartNotes = std::function<bool(const std::string& meeting_id, base::Sender<WatcherEvent> events)>;
void transcribe_again_thread(base::Sender<WatcherEvent> events, const std::string& meeting_id,
                             const TranscribeAgainOp& transcribe, const std::function<std::uint8_t()>& summaries,
                             const std::function<notes::WriterAvailability()>& availability,
                             const StartNotes& start_notes);

// The processes under `proc` whose program is the browser `browser_bundle_id`, by pid.
std::vector<std::int32_t> browser_processes(const std::string& browser_bundle_id,
                                            const std::filesystem::path& proc = "/proc");
// A tab reading from the browser's windows: the first process whose windows show a page or a
// title gives its first address and first title. Fails when none shows anything.
base::Result<TabContext> tab_from_windows(const std::string& browser_bundle_id, const std::vector<std::int32_t>& pids,
                                          const std::function<accessibility::BrowserWindows(std::int32_t)>& read);
// The app's tab reader: the browser's windows through accessibility (or their X11 titles),
// else the front window when it is the browser's.
base::Result<TabContext> read_browser_tabs(const std::string& browser_bundle_id);

}  // namespace tavrin::meeting::watcher
