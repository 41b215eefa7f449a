#pragma once
// The capture and replay shortcuts, run by the dictation controller on its own thread because
// it already sees every key event of the tap. The capture shortcut starts a screen capture on its
// release, and during a capture finishes it with a tap or draws with the pen while held; the
// replay shortcut saves the last seconds of the replay buffer as a new capture and records the
// spoken narration while it is held. The controller also keeps the capture host running here
// while captures are enabled.
//
// The controller, each turn:
//   capture.upkeep(now, owner);                       // first in the turn
//   if (busy or a programmatic dictation runs) capture.clear();
//   else if (capture.on_key_event(event, owner)) …   // before the dictation shortcuts; true: an
//                                                     // Escape the capture views took, not theirs
//   tap.capture_keys = capture.capture_keys();
// and `run_action` for a capture request, `shutdown(owner)` when it ends.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/instant.hpp"
#include "capture_host/host.hpp"
#include "capture_host/pen_and_ink.hpp"
#include "dictation/context.hpp"
#include "recognition/requests.hpp"
#include "suppression/event.hpp"

namespace tavrin::dictation::audio {
class AudioOwner;
}

namespace tavrin::recognition::capture {

// What the shortcuts read of the system; the defaults are the real ones.
struct Seams {
  std::function<std::uint64_t()> host_now = audio::instant::host_now_ns;
  std::function<bool()> captures_enabled;       // default: the setting `capture.enabled`
  std::function<bool()> annotate_replay;        // default: the Labs gate
  std::function<void()> error_cue;              // default: feedback cue 0
  std::function<void()> legacy_permission_cleanup;  // default: nothing to clean up on Linux
  std::function<std::optional<dictation::context::ForegroundContext>()> frontmost;  // default: the X11 window
  std::function<std::string(std::chrono::nanoseconds)> utc_timestamp_before;  // default: replay's
  // What a new capture host is started with; its pen and ink (none: the shortcuts' own) are the
  // ones the shortcuts follow too.
  capture_host::StartOptions host_options;
  capture_host::HostFactory host_factory;       // default: none, Linux has no capture host
};

class CaptureShortcuts {
 public:
  explicit CaptureShortcuts(Seams seams = {});
  ~CaptureShortcuts();
  CaptureShortcuts(const CaptureShortcuts&) = delete;
  CaptureShortcuts& operator=(const CaptureShortcuts&) = delete;

  // Each turn: starts, updates or shuts down the capture host following `capture.enabled`; a
  // host that could not start is tried again 60 s later.
  void upkeep(std::uint64_t now_ns, dictation::audio::AudioOwner* owner);
  // One key event, before the dictation shortcuts see it. True when a capture key handler took
  // an Escape press: the dictation shortcuts must then not see the event.
  bool on_key_event(const suppression::TapEvent& event, dictation::audio::AudioOwner* owner);
  // While the controller is busy or a programmatic dictation runs: forgets the capture key, the
  // armed chord and the replay shortcut, and ends a pending tap. A narration that was recording
  // is finished, so that the replay is kept.
  void clear();
  // The tap's capture-keys flag: the tap then hands the capture keys to us instead of the system.
  bool capture_keys() const;
  // The host reports a screen capture in progress.
  bool capture_in_progress() const;
  // The host has work that only time brings, or its start waits for a retry.
  bool wants_turns() const { return retry_at_.has_value() || (host_ && host_->wants_turns()); }
  bool host_running() const { return host_ != nullptr; }
  // A capture chord is armed (it starts on release) or a tap is pending during a capture.
  bool waiting() const { return armed_.has_value() || pending_.has_value(); }
  // The controller's capture request (0 start, 1 finish); "feature-off" without a host.
  std::expected<std::string, CodedError> run_action(std::uint8_t action, dictation::audio::AudioOwner* owner);
  // An annotate or capture command; "feature-off" without a host.
  std::expected<capture_host::CaptureReport, CodedError> handle(const capture_host::CaptureRequest& request,
                                                                dictation::audio::AudioOwner* owner);
  // When the controller ends: a narration is finished and the host shut down.
  void shutdown(dictation::audio::AudioOwner* owner);

 private:
  struct ActiveNarration;

  void capture_event(const suppression::TapEvent& e, dictation::audio::AudioOwner* owner, bool escape);
  void press_replay(const suppression::TapEvent& e, dictation::audio::AudioOwner* owner);
  void end_narration(bool keep, std::uint64_t release_ns);
  void end_pending_tap(std::uint64_t at_ns, dictation::audio::AudioOwner* owner, bool run);
  void capture_action(std::uint8_t action, dictation::audio::AudioOwner* owner);
  void refresh();
  capture_host::pen::Pen& pen() const { return seams_.host_options.pen_and_ink->pen; }

  Seams seams_;
  std::unique_ptr<capture_host::Host> host_;
  std::optional<std::uint64_t> retry_at_;
  std::unique_ptr<ActiveNarration> narration_;
  // Replay shortcut: held since its press, with the key and the chord that matched.
  bool replay_held_ = false;
  std::uint16_t replay_key_ = 0;
  suppression::hotkey::ChordMatcher replay_chord_;
  // Capture shortcut: armed while nothing runs (starts on release), or a tap pending during a
  // capture or a narration.
  std::optional<suppression::hotkey::ChordMatcher> armed_;
  // The press of the key that armed the chord, and its release once it came: how long the key
  // was held tells a tap from a hold.
  std::uint64_t armed_at_ = 0;
  std::optional<std::uint64_t> armed_key_up_;
  std::optional<suppression::hotkey::ChordMatcher> pending_;
  std::uint16_t capture_key_ = 0;
  bool capture_key_down_ = false;
};

}  // namespace tavrin::recognition::capture
