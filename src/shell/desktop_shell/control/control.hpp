#pragma once
// The running app's control loop: each control request relayed by the local API is answered
// here with exactly one reply, at once or later from a "tavrin-control" thread (slow commands,
// quit and restart).

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "app_settings/hotkeys/hotkeys.hpp"
#include "control/failure.hpp"
#include "control/request.hpp"
#include "control/response.hpp"
#include "control/settings/catalogue.hpp"
#include "control/settings/reports.hpp"
#include "local_api/server.hpp"
#include "desktop_shell/control/command_context.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "desktop_shell/status_item/status_item.hpp"

namespace tavrin::desktop_shell::inline control {

// One slow command: its start message (sent before any thread starts; the failure's message
// when it cannot be sent) and the job the worker runs with the command's text argument.
struct Work {
  std::function<std::expected<void, ::tavrin::control::ControlFailure>()> send_start;
  std::function<::tavrin::control::ControlPayload(const std::optional<std::string>&)> run;
};

// Sends the start message and hands the job to a "tavrin-control" worker (one that is idle, or a
// new one when all are busy), which runs it and sends its one reply. "unavailable" when the
// start message cannot be sent.
std::expected<void, ::tavrin::control::ControlFailure> start_worker(
    Work work, std::optional<std::string> text, base::OneshotSender<::tavrin::control::ControlResponse> reply);

struct QuitRequest {
  bool force = false;
  bool restart = false;
  base::OneshotSender<::tavrin::control::ControlResponse> reply;
  // Runs just before the app is asked to quit (the runtime's stop request); none: nothing.
  std::function<void()> before_quit{};
};

// The body of the thread that answers "quit" and "restart", and after a done answer asks the
// listener to stop and the app to quit.
void answer_quit(QuitRequest request, const ShellHandle& shell);

// The report form of the dictation controller's status.
::tavrin::control::ListenerStatus listener_report(const recognition::ListenerStatus& status);

// Asks the dictation controller what it is doing, waiting at most 3 s. A listener that is not
// ready is not asked: it answers idle. "busy" when the query cannot be queued, "unavailable"
// without an answer (also without a controller).
std::expected<::tavrin::control::ListenerStatus, ::tavrin::control::ControlFailure> ask_controller(
    const std::optional<::tavrin::control::RuntimeState>& runtime,
    const std::optional<base::Sender<recognition::ListenerRequest>>& controller);

// The "status" payload, or "not-ready" while the runtime has published no snapshot yet.
std::expected<::tavrin::control::StatusReport, ::tavrin::control::ControlFailure> status_report(
    const ShellHandle& shell, const ::tavrin::control::MeetingReport& meeting);

// --- The command table, on the main thread ---------------------------------------------------

using Reply = base::OneshotSender<::tavrin::control::ControlResponse>;
// The reply to send now, or none when a worker thread or a pending meeting reply took the sender.
using Outcome = std::optional<::tavrin::control::ControlResponse>;

// One control request: the version check, dictation and paste-last handed to their workers,
// then the table; the reply (version 5) goes out unless its sender moved on. A client that gave
// up is not told.
void execute_request(CommandContext& context, ::tavrin::control::ControlRequest request, Reply reply);

// The table for a command of the right version. Dictation and paste-last never get here.
Outcome execute_command(CommandContext& context, ::tavrin::control::ControlCommand command, Reply& reply);

// What dictation and paste-last need, copied out of the context so that the relay thread
// "tavrin-control" can hand them on without the main thread's state.
struct ListenerRoute {
  std::shared_ptr<RuntimeStatus> status;
  std::optional<base::Sender<recognition::ListenerRequest>> controller;
  std::chrono::milliseconds wait{3000};
  std::function<bool(std::move_only_function<void()>)> start_thread;  // none: a named thread
};
ListenerRoute listener_route(const CommandContext& context);

// Dictation and paste-last start on a worker thread (none back); every other command comes back.
// Safe on any thread.
std::optional<::tavrin::control::ControlCommand> dispatch_listener_command(const ListenerRoute& route,
                                                                       ::tavrin::control::ControlCommand command,
                                                                       Reply& reply);

// The status command answered on the local API's worker that took it, from the shell handle and
// the meeting phase the main thread publishes on `board`; every other request goes on to the
// control loop.
std::function<std::optional<::tavrin::control::ControlResponse>(const ::tavrin::control::ControlRequest&)>
status_here(ShellHandle shell, std::shared_ptr<const MeetingPhaseBoard> board);

// --- Meetings ---------------------------------------------------------------------------------

::tavrin::control::MeetingReport meeting_report(const MeetingPhase& phase, base::Clock::time_point now);

Outcome meeting_command(CommandContext& context, bool stop, const std::optional<std::string>& title,
                        bool in_person, Reply& reply);

// Answers and removes the pending replies that `event` (none: only the deadline counts) or their
// deadline settles.
void resolve_meeting_replies(CommandContext& context, const meeting::MeetingEvent* event);

// Follows the recorder: the phase, the log, and what the main window is asked to show.
void apply_meeting_event(CommandContext& context, const meeting::MeetingEvent& event);

// --- Settings: the names the running app's side uses for the settings handlers' checks ----------

// Whether `key` may be set here under the process's policy and this build's Labs offering.
inline std::expected<void, ::tavrin::control::ControlFailure> check_setting_allowed(std::string_view key) {
  return ::tavrin::control::settings::check_changeable(key);
}
inline ::tavrin::control::ControlFailure unknown_setting_error(std::string_view key) {
  return ::tavrin::control::settings::unknown_setting(key);
}

// --- History and word lists --------------------------------------------------------------------

::tavrin::control::ControlResponse clear_history(CommandContext& context);

// replacements-add or replacements-remove on `replacements`, in place.
std::expected<::tavrin::control::payload::Done, ::tavrin::control::payload::Error> edit_replacements(
    std::vector<app_settings::TextReplacement>& replacements, const ::tavrin::control::ControlCommand& command);

// --- Workers and screenshots ------------------------------------------------------------------

Outcome screenshot(CommandContext& context, bool pick, Reply& reply);

// --- Status-item actions and the paste-last key ------------------------------------------------

// Carries out one menu choice; failures are logged. Tags are looked up again here.
void run_status_action(CommandContext& context, const status_item::StatusAction& action);

// The menu's key equivalent of a paste-last shortcut's key name and the chord's modifier mask
// (Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000, Function 0x800000).
struct KeyEquivalent {
  std::optional<std::string> key;
  std::uint64_t mask = 0;
  friend bool operator==(const KeyEquivalent&, const KeyEquivalent&) = default;
};
KeyEquivalent key_equivalent(std::string_view key_name, bool shift, bool control, bool option, bool command,
                             bool function);
// The same for a shortcut of the settings: its key's label and the modifiers it holds.
KeyEquivalent key_equivalent(const app_settings::hotkeys::Hotkey& shortcut);

// --- What one turn of the shell pump calls ------------------------------------------------------

// Step 5: executes every waiting control request without blocking; how many there were.
std::size_t execute_waiting(CommandContext& context, base::Receiver<local_api::ControlMessage>& control);

// Step 7 for one recorder event: the pending replies, then the phase, log and window. The
// capsules and the status refresh are the pump's.
void follow_meeting_event(CommandContext& context, const meeting::MeetingEvent& event);

// --- Off the main thread ---------------------------------------------------------------------

// Whether the main thread must carry `command` out: meeting record and stop, whose phase and
// waiting replies follow the recorder's events there, in the turn that also hands them to the
// capsules; and window hide, whose answer says whether the window was open, which the main
// thread settles (a window just mapped is not counted open until its turn has shown it). Every
// other command is answered off it: the window's other commands (show, a story, onboarding)
// only queue their change on the app handle, which the window takes at the front of its next
// turn, as the main thread would have.
bool needs_main_thread(const ::tavrin::control::ControlCommand& command);

// What the relay answers commands with: a copy of the pump's context, published once start-up
// has filled its services in, and the meeting phase the main thread publishes on its board. The
// copy's senders, settings place, history, updater and gates are safe on any thread; its window
// is only asked to quit (the app handle's quit).
class RelayServices {
 public:
  void publish(const CommandContext& context);
  // A copy for one command, its meeting phase read from the board; none when nothing was
  // published within `wait` (start-up publishes soon after the local API starts).
  std::optional<CommandContext> copy(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable published_;
  std::shared_ptr<const CommandContext> context_;  // guarded by mutex_
};

// Answers a request of the right version here when the main thread need not carry it out and
// the services are published, waiting up to 5 s for them (the reply is sent, here or by a
// worker); none back then. Any other request comes back unchanged. Any thread.
std::optional<::tavrin::control::ControlCommand> answer_off_main(const RelayServices& services,
                                                                 ::tavrin::control::ControlCommand command,
                                                                 Reply& reply);

// The relay "tavrin-control" between the local API and the pump: dictation and paste-last of the
// right version start on their workers here and never wait for the main thread, and so does
// every command that `answer_off_main` answers once `services` (none: no such commands) are
// published; every other request goes on unchanged to the pump's queue, and the main loop is
// woken. `hold` runs before each request is taken (none: nothing). Ends when either channel
// closes.
void relay_control(base::Receiver<local_api::ControlMessage>& input, const ListenerRoute& route,
                   base::Sender<local_api::ControlMessage>& pump, const std::function<void()>& wake,
                   const std::function<void()>& hold = {}, const RelayServices* services = nullptr);

// Where no pump drains the control queue (the windowless test app), this loop stands in for it
// on its own thread: every request of the channel, the meeting watcher's events of
// `meeting_events` (when given) followed as they come, the meeting deadlines between them.
void execute(base::Receiver<local_api::ControlMessage>& channel, CommandContext& context,
             base::Receiver<meeting::MeetingEvent>* meeting_events = nullptr);

}  // namespace tavrin::desktop_shell::control
