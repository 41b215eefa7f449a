#pragma once
// What the dictation controller does when a shortcut acts, when a recording stops, when the
// workers report back and when the microphone sends a notice: each outcome reaches the user as a
// feedback sound, a record in the event log, a HUD update and, for requests, a reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "desktop/events/events.hpp"
#include "dictation/handoff.hpp"
#include "kivra_hud/hud_update.hpp"
#include "parakeet/dictation_worker.hpp"
#include "recognition/requests.hpp"

namespace tavrin::recognition {

namespace hud {
class MainLoopLink;
}

// What the user is told (translated) of a dictation left on the clipboard.
inline constexpr const char* kLeftOnClipboard =
    "Tavrin could not paste into the focused window. Press Ctrl+V to paste the dictation; it is also in History.";
// A dictation that waits for the desktop's consent to the keyboard.
inline constexpr const char* kAwaitingConsent =
    "Tavrin waits for your desktop's permission to paste: allow remote control of the keyboard in the dialog it "
    "shows. The dictation is on the clipboard meanwhile.";

// The shortcut actions, as the trackers report them and the controller runs them.
enum class ShortcutAction : std::uint8_t {
  discard_key = 0,             // the chord was broken by another key
  discard_hid_key = 1,         // by a key of another input device
  discard_mouse = 2,           // by a mouse button
  discard_extra_modifier = 3,  // by an extra modifier
  start = 4,
  stop = 5,
  drop = 6,  // dropped without a reason
  cancel = 7,
  cancel_by_request = 8,
  paste_last = 9,
  paste_meeting = 10,
  none = 255,
};

// What the dictation operations work on: the controller's audio owner and workers, and the
// transcriber of the cloud session (none when no session could be opened). `detect` is the
// speech gate's detector; empty means the process-wide one.
struct DictationParts {
  dictation::audio::AudioOwner& owner;
  parakeet::DictationWorkers& workers;
  dictation::Transcriber* transcriber = nullptr;
  dictation::SpeechDetect detect = nullptr;
};

// Where outcomes are reported. `hud` is absent in the terminal run mode; a HUD send that fails
// is dropped.
struct Reporting {
  const desktop::events::EventWriter& events;
  std::optional<kivra_hud::HudSender>& hud;
  std::string device;  // the microphone name the State records carry
  bool release_while_idle = false;
  // Wakes the main loop to draw what `hud` was sent; none: nobody is woken.
  hud::MainLoopLink* hud_link = nullptr;
};

// Sends one HUD update without blocking, when there is a HUD.
void send_hud(Reporting& out, kivra_hud::HudUpdate update);

// Runs one shortcut action at the key event's host time; false when it was not taken (a start
// whose recording did not begin). An error is fatal to the controller.
base::Result<bool> handle_shortcut_action(ShortcutAction action, std::uint64_t time_ns, DictationParts parts,
                                          const dictation::Destination& destination, Reporting& out);

// Stops the recording at `stop_ns`, gates it, queues what is kept and reports it.
base::Result<dictation::StopOutcome> stop_and_hand_off(std::uint64_t stop_ns, DictationParts parts,
                                                       const dictation::Destination& destination, Reporting& out,
                                                       std::optional<base::OneshotSender<dictation::PrintReply>> print = {});

// What a microphone break kept of a shortcut take, after the speech gate: queued and reported
// as a take of its own, like a stop.
base::Result<dictation::StopOutcome> hand_off_kept(dictation::Gated gated, DictationParts parts,
                                                   const dictation::Destination& destination, Reporting& out);

// The reply to a stop request: `success` when the job was queued, else the coded refusal.
ListenerAnswer stop_reply(const dictation::StopOutcome& outcome, std::string_view success);

// Reports one worker outcome that is not a programmatic one.
base::Result<void> report_outcome(const parakeet::WorkerOutcome& outcome, Reporting& out);

// Appends a State record: "dictating" while a shortcut records, else "transcribing" while the
// queue is busy, else "listening".
base::Result<void> emit_state(Reporting& out, bool shortcut_records, bool queue_busy);
base::Result<void> emit_state_for_queue(Reporting& out, bool shortcut_records, dictation::QueueState& queue);

// A microphone notice: the error cue, a failure record with the text, the HUD's Failed and the
// State record.
base::Result<void> report_notice(const std::string& text, dictation::QueueState& queue, Reporting& out);

// The follow-up of a recording a request just started: confirms the hold and, when `play_cue`
// is set and the hold was confirmed only now, plays the start cue.
base::Result<void> after_control_start(dictation::audio::AudioOwner& owner, bool play_cue);

// Appends a Dictation record whose phase is the failure text.
base::Result<void> record_failure(Reporting& out, const std::string& text);

}  // namespace tavrin::recognition
