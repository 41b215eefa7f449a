#pragma once
// The shell pump: the main thread's state between turns and one turn over it. What the tray
// menu, the meeting worker and the HUD ask of the running app, and the few control commands that
// need the main thread (see `control::needs_main_thread`; the relay answers the rest), arrive
// here, on the main thread, through channels that the pump drains without ever blocking; work
// that must wait goes to "tavrin-control" threads. The pump timer turns it every second while
// nothing is under way, every 250 ms while something is (`ShellPump::wants_quick_turns`), or every
// 16 ms while the fast-pump flag is set, and every wake of the main loop turns it once more.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "control/developer.hpp"
#include "kivra/overlay/overlay.hpp"
#include "local_api/server.hpp"
#include "desktop_shell/control/command_context.hpp"
#include "desktop_shell/status_item/status_item.hpp"
#include "kivra_hud/hud_update.hpp"
#include "meeting/events.hpp"

namespace tavrin::desktop_shell::inline startup {

inline constexpr std::chrono::milliseconds PUMP_FAST_EVERY{16};
inline constexpr std::chrono::milliseconds PUMP_SLOW_EVERY{250};
// With no meeting under way, no reply waiting for one and no keyboard layout followed, every
// sender wakes the loop itself (control, the tray, the recorder, the HUD, the interrupt); the
// timer is left for what nothing announces (the updater's state, the free disk space).
inline constexpr std::chrono::milliseconds PUMP_IDLE_EVERY{1000};
// How long the tray's menu and button may lag behind the meeting phase, and its paste-last key
// behind the settings.
inline constexpr std::chrono::milliseconds STATUS_REFRESH_EVERY{500};
inline constexpr std::chrono::milliseconds PASTE_KEY_REFRESH_EVERY{1000};

// What the pump does to the status item; each defaults to the installed item's own operation.
// Tests give fakes to see what one turn asked.
struct StatusItemOps {
  std::function<bool()> installed;
  std::function<void(const MeetingPhase&, bool meetings_enabled, base::Clock::time_point now)> refresh;
  std::function<void(const std::optional<std::string>& key, std::uint64_t mask)> set_paste_last_key;
  std::function<void(std::string_view title)> set_update_title;
};
StatusItemOps installed_status_item_ops();

// The updater as the menu's updates row shows it; the state of no updater for none.
status_item::UpdateMenuState update_menu_state(const updater::Updater* updater);

// The overlays that stay out of screen captures while `show_overlays_in_recordings` is off, and
// the value last applied to them. On Linux no compositor offers such an exclusion to other
// programs: the flag is what the app's own captures read.
struct OverlayCaptureGroup {
  std::vector<kivra::overlay::OverlayHandleBase> overlays;
  bool recording_visibility = false;
};

struct ShellPump {
  // Set by the Ctrl-C and terminate handler.
  std::shared_ptr<std::atomic<bool>> stop;
  // What the commands reach; only this thread touches it.
  std::shared_ptr<CommandContext> context;
  std::optional<base::Receiver<local_api::ControlMessage>> control{};
  // Developer requests and what they reach; none: no developer route.
  std::optional<base::Receiver<local_api::DeveloperMessage>> developer{};
  ::tavrin::control::developer::DeveloperHost developer_host{};
  // Answers the "elements" command from the window's thread once the window's turn allows (and,
  // for a settling listing, once the window settles); none: the command is refused as the other
  // unavailable ones are.
  std::function<void(const ::tavrin::control::developer::command::Elements&,
                     base::OneshotSender<::tavrin::control::developer::DeveloperResponse>)>
      answer_elements{};
  // None while the status item is not installed.
  std::optional<base::Receiver<status_item::StatusAction>> status_actions{};
  std::optional<base::Receiver<meeting::MeetingEvent>> meeting_events{};
  // The listener's and the shell's HUD updates; none: no HUD.
  std::optional<base::Receiver<kivra_hud::HudUpdate>> hud_updates{};
  // Hands one HUD update to the HUD overlay; none: the updates are only taken.
  std::function<void(const kivra_hud::HudUpdate&)> show_hud{};
  // Asks the Kivra app (and its event loop) to end.
  std::function<void()> quit_app{};
  // The meeting capsules' part of each recorder event; none: no capsules.
  std::function<void(const meeting::MeetingEvent&)> capsules{};
  // Each turn: the shown meeting capsules move off the main window when it shows or moves.
  std::function<void()> keep_capsules_clear{};
  // None: no overlay follows the capture setting.
  std::optional<OverlayCaptureGroup> overlays{};
  // The process-wide copy of `show_overlays_in_recordings`, as applying the settings keeps it.
  std::function<bool()> show_overlays_in_recordings{};
  StatusItemOps status = installed_status_item_ops();
  base::Clock::time_point next_status_refresh{};
  base::Clock::time_point next_paste_key_refresh{};
  // Once a stop or quit was handed on, later turns do nothing.
  bool quitting = false;
  // A control request taken during a frame that must wait for the next turn.
  std::optional<local_api::ControlMessage> held_control{};
  // While `turn` runs.
  bool in_turn = false;

  // One turn: stop; a restart into an update; the HUD; developer requests; control requests; status actions; meeting events and the replies waiting
  // for them; the status item. Main thread only, never re-entered.
  void turn();
  // A meeting is under way or a command waits for one of its events: the tray's clock and the
  // replies' deadlines want the 250 ms turns.
  bool wants_quick_turns() const;
  // While a frame is drawn: the meeting record and stop requests, which only the main thread
  // carries out and which touch no window, in order up to the first other request, which is kept
  // as the next turn's first. Main thread only, outside `turn`.
  void serve_during_frame();

 private:
  // One recorder event: the waiting replies, the capsules, the phase, and the tray at once.
  void follow(const meeting::MeetingEvent& event, base::Clock::time_point now);
  // The developer channel's stand-in meeting, followed as the recorder events it stands for.
  void follow_stand_in(const ::tavrin::control::developer::command::Meeting& stand_in, base::Clock::time_point now);
};

// What the repeating pump timer and the main loop's wake run: the keyboard layout, one turn,
// then the timer follows the fast-pump flag.
struct PumpTicker {
  std::shared_ptr<ShellPump> pump;
  bool keyboard_language = false;
  // Sends the runtime a changed input source.
  std::function<base::Result<void>(const std::string& source)> input_source_changed{};
  // Replaces the pump timer by one of this period.
  std::function<void(std::chrono::milliseconds every)> reschedule{};
  // Set by whoever needs the loop turned every 16 ms (animations); none: never fast.
  std::shared_ptr<std::atomic<bool>> fast_pump{};
  // The timer's mode now: whether it runs every 16 ms.
  bool fast = false;
  // The timer's period now; zero before the first reschedule.
  std::chrono::milliseconds every{0};

  void tick();
  // The wake handler: the pending wake is cleared first, then one tick.
  void woken();
};

}  // namespace tavrin::desktop_shell::startup
