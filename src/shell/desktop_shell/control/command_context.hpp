#pragma once
// What control commands reach: the shell handle, the main window, the meeting phase with its
// pending replies, and the services the commands use. The shell pump owns one and hands it to
// `execute_request` on every control request it gets; tests give fakes for every service. Only
// the main thread touches the pump's; the relay answers the other commands with copies of its
// services (`control::RelayServices`), and worker threads get copies of the senders.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/report.hpp"
#include "control/forwarded.hpp"
#include "control/request.hpp"
#include "control/response.hpp"
#include "system_setup/login_item.hpp"
#include "history/history.hpp"
#include "labs/labs.hpp"
#include "desktop_shell/workers/meeting_phase.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "meeting/events.hpp"
#include "paste/clipboard.hpp"
#include "recognition/requests.hpp"
#include "updater/updater.hpp"

namespace tavrin::desktop_shell::inline control {

// A request to the runtime thread: 5 selects the transcription language (`language`), 7 stops,
// 8 reloads the settings.
struct RuntimeCall {
  std::uint8_t code = 0;
  std::optional<std::string> language;
  friend bool operator==(const RuntimeCall&, const RuntimeCall&) = default;
};
inline constexpr std::uint8_t RUNTIME_SELECT_LANGUAGE = 5;
inline constexpr std::uint8_t RUNTIME_STOP = 7;
inline constexpr std::uint8_t RUNTIME_RELOAD_SETTINGS = 8;

// A meeting-record or meeting-stop request waiting for the meeting watcher to react.
using PendingMeetingReply = ::tavrin::control::WaitingMeetingRequest;

struct PlaygroundRequest {
  std::string story;
  std::optional<std::string> variant;
  bool play = false;
};
// Why the window's playground opened nothing: the reply's error code and its text.
struct PlaygroundRefusal {
  std::string code;
  std::string message;
};
// The entry's full name ("Window/Activity/Activity"), or why nothing opened.
using PlaygroundOpened = std::expected<std::string, PlaygroundRefusal>;

// The main window and the app as commands use them. Every operation is safe on any thread: the
// control relay and its workers call them, and what they change of the window is queued on the
// app handle for the window's next turn (`open_onboarding` waits for that turn's answer, on a
// worker). `visible` and `hide` are asked on the main thread, which has settled what its earlier
// turns showed.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  // Shows `pane` (none: the default pane, the dictation one) and brings the app forward.
  virtual void show_pane(std::optional<::tavrin::control::WindowPane> pane) = 0;
  virtual bool visible() const = 0;
  // Closes the main window when it exists and is open; whether it did.
  virtual bool hide() = 0;
  // Opens the playground at `request` and names the entry it opens; refused with "unsupported" when
  // the window has no playground (nothing shown), with "not-found" for a name that matches no
  // entry (the window opens all the same).
  virtual PlaygroundOpened open_playground(const PlaygroundRequest& request) = 0;
  // Shows the window and queues the story's update, which says why no story opens while the
  // playground is off.
  virtual void open_story_window(const PlaygroundRequest& request) = 0;
  // Shows `text` as the window's message about `cause`, in place of an earlier one about it.
  virtual void show_message(std::string cause, std::string text) = 0;
  // A recording that failed: the Meetings pane shows its text as the recording error (a window
  // without that pane shows it as a message). `recorded`: the audio was saved and only its
  // transcript failed.
  virtual void show_meeting_error(std::string text, bool recorded) {
    (void)recorded;
    show_message("meeting", std::move(text));
  }
  // Marks the window's update check as requested.
  virtual void mark_update_check_requested() = 0;
  virtual void quit() = 0;
  // Asks the window to open onboarding and waits at most `limit`: none without an answer, else
  // the window's refusal text or success.
  virtual std::optional<std::expected<void, std::string>> open_onboarding(std::chrono::milliseconds limit) = 0;
};

// The screenshot picker: one overlay at a time.
class ScreenshotPicker {
 public:
  virtual ~ScreenshotPicker() = default;
  // Opens the picker; false when one is already open.
  virtual bool open() = 0;
  // Whether the app has a picker overlay to open.
  virtual bool available() const { return true; }
};

struct CommandContext {
  ShellHandle shell;
  std::shared_ptr<AppWindow> window{};
  const base::Clock* clock = &base::steady_clock();

  // Senders. A failed send is the failure's text.
  std::function<base::Result<void>(RuntimeCall)> runtime{};
  std::function<base::Result<void>(meeting::MeetingCommand)> meetings{};
  // The dictation controller's request channel; none: no controller (dictation is unavailable).
  std::optional<base::Sender<recognition::ListenerRequest>> controller{};

  std::shared_ptr<history::History> history{};

  MeetingPhase meeting = meeting_phase::Idle{};
  // Where `meeting` is copied after each change for other threads; none: nobody reads it there.
  std::shared_ptr<MeetingPhaseBoard> meeting_board{};
  std::vector<PendingMeetingReply> pending_meeting_replies{};

  // Process-wide switches, read at each command.
  std::function<bool()> meetings_enabled{};
  std::function<bool(labs::LabsFeature)> labs_enabled{};

  // Services; each has the running app's form by default (see `running_app_services`).
  std::function<std::shared_ptr<updater::Updater>()> updater{};
  bool updates_managed = false;
  std::function<std::shared_ptr<paste::Pasteboard>()> clipboard{};
  // The newest meeting's transcript as Markdown, and a chapter's text of the recording meeting.
  std::function<base::Result<std::string>()> last_meeting_markdown{};
  std::function<base::Result<std::string>(const meeting_phase::Recording& recording, std::size_t index)> chapter_text{};
  std::function<bool()> signed_in{};
  std::shared_ptr<ScreenshotPicker> picker{};
  // Takes a screenshot of the display under the pointer and saves it: the saved file.
  std::function<base::Result<std::filesystem::path>()> take_screenshot{};
  std::function<::tavrin::control::ControlPayload(desktop::login_item::Command)> launch_at_login{};
  // The capture commands (marvex-capture, -list, -show), run on a worker thread.
  std::function<::tavrin::control::ControlPayload(const ::tavrin::control::ControlCommand&)> captures{};
  // Starts one never-joined "tavrin-control" thread with `body`; false when it cannot start
  // (the body, and the reply sender it holds, are then dropped).
  std::function<bool(std::move_only_function<void()> body)> start_thread{};
  // How long the meeting recorder has to react before a pending reply is answered anyway, and
  // how long the window has to open onboarding.
  std::chrono::milliseconds meeting_reply_wait{8000};
  std::chrono::milliseconds onboarding_wait{8000};
  std::chrono::milliseconds listener_wait{3000};
};

// Fills every service left empty with the running app's own: the shared updater and policy,
// the system clipboard, the Labs gates and the meetings switch, the account, the login item,
// and named control threads.
void fill_running_app_services(CommandContext& context);

}  // namespace tavrin::desktop_shell::control
