#pragma once
// The dictation controller: the one long-running loop that owns every piece of dictation state.
// It turns the dictation shortcuts the keyboard tap reports into recordings, hands each finished
// recording to the dictation queue, answers the requests of other threads, runs programmatic
// dictations, follows the settings that affect dictation and reports what it does to the HUD
// and the event log. Each turn reads every input without waiting; the only wait is for
// microphone audio, at most 20 ms.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/dictation_microphone.hpp"
#include "audio/recording_environment.hpp"
#include "base/channel.hpp"
#include "paste/paste.hpp"
#include "base/report.hpp"
#include "capture_host/host.hpp"
#include "desktop/events/events.hpp"
#include "dictation/context.hpp"
#include "history/history.hpp"
#include "kivra_hud/hud_update.hpp"
#include "parakeet/dictation_worker.hpp"
#include "recognition/requests.hpp"
#include "suppression/hotkey.hpp"
#include "suppression/tap.hpp"

namespace tavrin::recognition {

namespace hud {
class MainLoopLink;
}

// The machine's parts the controller reaches; the defaults are the real ones. Tests swap in a
// scripted tap, keyboard, foreground and paste.
struct ListenerParts {
  std::function<base::Result<suppression::TapHandle>()> start_tap = suppression::start_tap;
  // The keyboard's physical state as the shortcut trackers read it; none: the X server's.
  std::shared_ptr<suppression::hotkey::PhysicalKeys> keys;
  dictation::context::Capture capture_context = dictation::context::watching_capture();
  // Where a browser's page is read when a take stops.
  accessibility::TreeSource page_tree = accessibility::platform_source();
  // Where dictations are pasted; none: the system clipboard.
  std::optional<parakeet::PasteSink> paste;
  // What a paste of the latest meeting does on the system clipboard; none: there is no meeting
  // transcript to paste.
  parakeet::MeetingPaste meeting_paste;
  audio::DictationMicrophone::Seams microphone;
  // What starts the capture host while captures are enabled; none: Linux has no capture host of
  // its own, and captures answer that the feature is off.
  capture_host::HostFactory capture_host;
  // The pen, ink and capsule that the capture shortcuts and the hosts they start share with the
  // capture views; none: one of the listener's own.
  std::shared_ptr<capture_host::PenAndInk> pen_and_ink;
  // Wakes the app's main loop to draw the HUD's updates; none: nobody is woken.
  std::shared_ptr<hud::MainLoopLink> hud_link;
  // What the recording environment mutes, ducks or pauses; none: the machine's own.
  std::optional<audio::recording_environment::Surroundings> surroundings;
  // The terminal run mode shows each dictation's text on standard output as well, and whether it
  // was pasted or waits on the clipboard.
  std::function<void(const std::string&, paste::Delivery)> show_transcript;
  // Whether the controller closes the event log when it ends. The desktop app's local API and
  // quit still write to the shared log after the controller stops, and the shell flushes and
  // releases it last; a close here would refuse their records.
  bool close_events_at_end = true;
  // Rung by whoever sets the stop flag, so that a listener waiting for its next event sees the
  // stop at once; the loop's own channels ring it too. None: nothing rings at a stop, and a quiet
  // turn ends after a quarter of a second to look at the flag.
  std::shared_ptr<base::Doorbell> stop_bell;
};

// Why the controller ended early: the report the user sees and, where callers tell it apart, its
// kind. Converts to a plain report.
struct ListenerError {
  enum class Kind : std::uint8_t {
    other,
    // The keyboard event tap did not start (no permission, no display, or it timed out).
    event_tap,
  };
  base::Report report;
  Kind kind = Kind::other;

  ListenerError(base::Report r, Kind k = Kind::other) : report(std::move(r)), kind(k) {}
  operator base::Report() const { return report; }
  const std::string& message() const { return report.message(); }
  std::string alternate() const { return report.alternate(); }
};

// Runs until `stop` is set (also when it was set before the loop began) or a fatal error occurs: the keyboard tap or
// the audio owner cannot start, the event log cannot be written or closed, or the audio owner
// fails a call.
std::expected<void, ListenerError> run_listener(desktop::events::EventWriter& events, std::optional<std::string> device,
                                std::atomic<bool>& stop, std::optional<kivra_hud::HudSender> hud,
                                std::shared_ptr<history::History> history,
                                std::optional<base::Receiver<ListenerRequest>> requests, ListenerParts parts = {});

}  // namespace tavrin::recognition
