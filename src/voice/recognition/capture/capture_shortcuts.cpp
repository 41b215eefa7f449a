#include "recognition/capture/capture_shortcuts.hpp"

#include <algorithm>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "capture_host/replay/replay.hpp"
#include "dictation/audio/audio_owner.hpp"
#include "dictation/audio/lease.hpp"
#include "feedback/feedback.hpp"
#include "labs/labs.hpp"
#include "suppression/hotkey.hpp"

namespace tavrin::recognition::capture {
namespace {

namespace hotkey = suppression::hotkey;
using suppression::TapEvent;
using suppression::TapKind;

constexpr const char* kHostTarget = "tavrin::capture_host";
constexpr const char* kReplayTarget = "tavrin::capture_host::replay";
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kRetryNs = 60'000 * kMs;
constexpr std::uint64_t kEarlyNs = 400 * kMs;
constexpr std::uint16_t kEscape = 53;
constexpr std::size_t kNarrationBlocks = 512;
constexpr double kReplaySeconds = 15.0;

bool names_modifiers(const hotkey::ChordMatcher& m) {
  return m.fn || m.control != hotkey::side::none || m.option != hotkey::side::none ||
         m.shift != hotkey::side::none || m.command != hotkey::side::none;
}

bool key_press(const TapEvent& e) { return e.kind == TapKind::key && e.is_down; }
bool key_release(const TapEvent& e) { return e.kind == TapKind::key && !e.is_down; }

// A press of the chord's key with exactly its modifiers.
bool presses(const hotkey::ChordMatcher& m, const TapEvent& e) {
  return m.kind == 1 && key_press(e) && e.code == m.key && hotkey::modifiers_match_exactly(m, e.flags);
}

// A modifier change or a key release after which the chord's modifiers are not all held.
bool lets_go_of_modifiers(const hotkey::ChordMatcher& m, const TapEvent& e) {
  return (e.kind == TapKind::modifiers || key_release(e)) && !hotkey::modifiers_held(m, e.flags);
}

std::optional<dictation::context::ForegroundContext> frontmost_window() {
  auto context = dictation::context::capture_foreground();
  if (!context) return std::nullopt;
  return std::move(*context);
}

Seams with_defaults(Seams s) {
  if (!s.host_options.pen_and_ink) s.host_options.pen_and_ink = std::make_shared<capture_host::PenAndInk>();
  if (!s.host_now) s.host_now = audio::instant::host_now_ns;
  if (!s.captures_enabled) s.captures_enabled = app_settings::capture_enabled;
  if (!s.annotate_replay) s.annotate_replay = labs::annotate_replay_enabled;
  if (!s.error_cue) s.error_cue = [] { feedback::play(feedback::FeedbackCue::Error); };
  if (!s.legacy_permission_cleanup) s.legacy_permission_cleanup = [] {};
  if (!s.frontmost) s.frontmost = frontmost_window;
  if (!s.utc_timestamp_before) s.utc_timestamp_before = [](std::chrono::nanoseconds ago) {
    return capture_host::replay::utc_timestamp_before(ago);
  };
  return s;
}

}  // namespace

struct CaptureShortcuts::ActiveNarration {
  capture_host::Narration narration;
  dictation::audio::AudioOwner* owner = nullptr;
  // The recording environment's hold while the narration records.
  std::shared_ptr<void> environment_hold;
};

CaptureShortcuts::CaptureShortcuts(Seams seams) : seams_(with_defaults(std::move(seams))) {}

CaptureShortcuts::~CaptureShortcuts() {
  // The audio owner may be gone already: a narration's sink is left to close itself when its
  // receiver goes with the narration.
  narration_.reset();
  if (auto host = std::move(host_)) host->shutdown(nullptr);
}

void CaptureShortcuts::upkeep(std::uint64_t now_ns, dictation::audio::AudioOwner* owner) {
  const bool enabled = seams_.captures_enabled();
  if (host_) {
    if (enabled) {
      host_->update(now_ns, owner);
      host_->replay_upkeep(owner);
      return;
    }
    end_narration(true, now_ns);
    auto host = std::move(host_);
    BASE_INFO(kHostTarget, "captures turned off");
    host->shutdown(owner);
    return;
  }
  if (!enabled) {
    retry_at_.reset();
    return;
  }
  if (retry_at_ && now_ns < *retry_at_) return;
  auto started = capture_host::start(seams_.host_options, seams_.host_factory);
  if (!started) {
    BASE_DEBUG(kHostTarget, "could not start the capture host", {"error", started.error().message()});
    retry_at_ = now_ns + kRetryNs;
    return;
  }
  host_ = std::move(*started);
  host_->replay_upkeep(owner);
  retry_at_.reset();
}

bool CaptureShortcuts::on_key_event(const TapEvent& e, dictation::audio::AudioOwner* owner) {
  const bool escape = key_press(e) && e.code == kEscape;
  if (host_) capture_event(e, owner, escape);
  // Whether or not a host runs, a view that holds the capture keys gets Escape.
  return escape && pen().key_handler_registered() && pen().call_key_handler(1);
}

void CaptureShortcuts::capture_event(const TapEvent& e, dictation::audio::AudioOwner* owner, bool escape) {
  const std::uint64_t now = seams_.host_now();
  const bool reset = e.kind == TapKind::taps_reset;

  if (escape) {
    const bool drawing = host_->capture_in_progress() && (pen().pen() || pen().held_long(now));
    pen().set_press_time(std::nullopt);
    pen().set_pen(false);
    pen().set_held(false);
    if (drawing) {
      host_->pen_ended();
      return;
    }
  }

  bool early = false;
  if (!pen().key_handler_registered()) {
    host_->update(now, owner);
    std::optional<std::uint64_t> since;
    if (host_->capture_in_progress()) {
      since = host_->capture_started_ns();
    } else if (narration_) {
      since = narration_->narration.pressed_ns;
    }
    early = since && (now < *since || now - *since < kEarlyNs);
  }
  const bool running = host_->capture_in_progress() || narration_ != nullptr;

  const hotkey::ShortcutSnapshot shortcuts = suppression::current_shortcuts();
  const hotkey::ChordMatcher& capture_chord = shortcuts[3];
  const hotkey::ChordMatcher& replay_chord = shortcuts[4];

  // The replay shortcut.
  if (replay_held_) {
    if (escape || reset) {
      end_narration(false, e.time);
      replay_held_ = false;
      refresh();
      if (escape) return;
    } else if ((key_release(e) && e.code == replay_key_) ||
               (names_modifiers(replay_chord_) && lets_go_of_modifiers(replay_chord_, e))) {
      end_narration(true, e.time);
      replay_held_ = false;
      refresh();
      return;
    }
  } else if (!running && !armed_ && !pending_ && presses(replay_chord, e)) {
    replay_held_ = true;
    replay_key_ = e.code;
    replay_chord_ = replay_chord;
    press_replay(e, owner);
    refresh();
    return;
  }

  // The capture shortcut.
  if (reset) {
    armed_.reset();
    if (pending_) end_pending_tap(e.time, owner, false);
    replay_held_ = false;
    capture_key_down_ = false;
    refresh();
    return;
  }
  if (escape && armed_) {
    armed_.reset();
    refresh();
    return;
  }
  if (presses(capture_chord, e) && !(capture_key_down_ && e.code == capture_key_)) {
    capture_key_ = e.code;
    capture_key_down_ = true;
    if (armed_ || pending_) return;
    if (pen().key_handler_registered()) {
      pen().call_key_handler(0);
      refresh();
    } else if (running) {
      if (!early) {
        pending_ = capture_chord;
        pen().set_press_time(e.time);
      }
    } else {
      armed_ = capture_chord;
      armed_at_ = e.time;
      armed_key_up_.reset();
      BASE_DEBUG(kHostTarget, "capture shortcut pressed; a capture starts at its release", {"code", e.code});
    }
    return;
  }
  const bool capture_key_up = key_release(e) && capture_key_down_ && e.code == capture_key_;
  if (capture_key_up) capture_key_down_ = false;
  if (capture_key_up && armed_ && !armed_key_up_) armed_key_up_ = e.time;
  if (pending_ && (capture_key_up || lets_go_of_modifiers(*pending_, e))) {
    end_pending_tap(e.time, owner, true);
    return;
  }
  if (armed_) {
    const bool starts = names_modifiers(*armed_) ? lets_go_of_modifiers(*armed_, e)
                                                 : key_release(e) && e.code == armed_->key;
    if (starts) {
      armed_.reset();
      // A tap of the key records the display at once, however long the modifiers stay down; a
      // hold lets the user choose the target on the capsule first, which starts the capture once
      // a target is picked.
      const std::uint64_t key_up = armed_key_up_.value_or(e.time);
      const bool held = key_up >= armed_at_ && key_up - armed_at_ >= capture_host::pen::kHeldNs;
      if (auto capsule = seams_.host_options.pen_and_ink->capsule_sink.capsule_sink(); held && capsule) {
        BASE_DEBUG(kHostTarget, "capture shortcut held; the capsule asks for a target", {"flags", e.flags});
        capsule->choose();
        refresh();
        return;
      }
      BASE_DEBUG(kHostTarget, "capture shortcut released; starting a capture", {"flags", e.flags});
      capture_action(0, owner);
      return;
    }
  }
  refresh();
}

void CaptureShortcuts::press_replay(const TapEvent& e, dictation::audio::AudioOwner* owner) {
  const bool accepted = host_->ready_for_capture().has_value();
  if (!host_->replay_supported() || host_->capture_in_progress() || !seams_.annotate_replay() || narration_ ||
      !accepted)
    return;
  // Refusals of screen recording are shown by the host's own views; nothing is logged here.
  switch (host_->screen_recording()) {
    case capture_host::screen_access::ScreenAccess::Denied:
      seams_.legacy_permission_cleanup();
      return;
    case capture_host::screen_access::ScreenAccess::NeedsRestart:
      return;
    case capture_host::screen_access::ScreenAccess::Granted:
      break;
  }
  if (auto worker = host_->start_replay_worker(); !worker) {
    BASE_WARN(kReplayTarget, "could not start replay worker for shortcut", {"error", worker.error().message()});
    return;
  }
  auto folder = host_->new_capture_folder();
  if (!folder) return;
  auto buffered = host_->export_replay(*folder / "recording.mp4", kReplaySeconds);
  if (!buffered) {
    BASE_WARN(kReplayTarget, "replay shortcut export could not start", {"error", buffered.error().message()});
    host_->remove_capture_folder(*folder);
    return;
  }
  auto [sink, audio] = capture_host::sink::channel_sink(kNarrationBlocks);
  std::expected<void, dictation::Error> attached =
      std::unexpected(dictation::Error(dictation::ErrorKind::owner_stopped, "no dictation microphone"));
  if (owner) attached = owner->attach_capture_sink(e.time, sink);
  if (!attached) {
    BASE_WARN(kReplayTarget, "could not open audio sink for narrated replay", {"error", attached.error().message()});
    host_->remove_capture_folder(*folder);
    return;
  }
  // Other sound is muted, ducked or paused only once the narration really records.
  std::shared_ptr<void> hold;
  if (auto handle = host_->recording_environment())
    hold = std::make_shared<dictation::audio::Lease>(dictation::audio::take_lease(*handle, false, audio::recording_environment::applied_settings().behaviour));

  const std::uint64_t clip_ms = capture_host::replay::clip_ms_of(*buffered);
  const std::uint64_t clip_start = e.time > clip_ms * kMs ? e.time - clip_ms * kMs : 0;
  auto active = std::unique_ptr<ActiveNarration>(new ActiveNarration{
      capture_host::Narration{.audio = std::move(audio),
                              .sink = std::move(sink),
                              .folder = *folder,
                              .pressed_ns = e.time,
                              .clip_start_ns = clip_start,
                              .clip_ms = clip_ms,
                              .started_at = seams_.utc_timestamp_before(std::chrono::milliseconds(clip_ms)),
                              .frontmost = seams_.frontmost()},
      owner, std::move(hold)});
  const capture_host::Narration& n = active->narration;
  host_->register_narration(n);
  BASE_INFO(kReplayTarget, "replay shortcut pressed; exporting 15 s clip and listening for narration",
            {"bundle", folder->string()});
  narration_ = std::move(active);
}

void CaptureShortcuts::end_narration(bool keep, std::uint64_t release_ns) {
  if (!narration_) return;
  auto active = std::move(narration_);
  // The microphone stops feeding the narration, and other sound comes back, before the host
  // takes it over.
  if (active->owner) (void)active->owner->detach_capture_sink(release_ns);
  active->environment_hold.reset();
  if (!host_) return;
  if (keep) {
    host_->finish_narration(std::move(active->narration), release_ns);
  } else {
    host_->abandon_narration(std::move(active->narration));
  }
}

void CaptureShortcuts::end_pending_tap(std::uint64_t at_ns, dictation::audio::AudioOwner* owner, bool run) {
  pending_.reset();
  const auto pressed = pen().press_time();
  const bool drawing = pen().pen() || pen().held_long(at_ns);
  pen().set_press_time(std::nullopt);
  if (!host_) return;
  // Without a press time Escape ended the press already: its release finishes nothing.
  const bool tap = pressed && (at_ns < *pressed || at_ns - *pressed < capture_host::pen::kHeldNs);
  if (!run) {
    // A press cut short (reset, busy) finishes nothing; a pen that drew is told it ended.
    if (!drawing) return;
    pen().set_pen(false);
    pen().set_held(false);
    host_->pen_ended();
    return;
  }
  if (!pressed) return;
  if (tap) {
    capture_action(1, owner);
    return;
  }
  pen().set_pen(false);
  pen().set_held(false);
  host_->pen_ended();
}

void CaptureShortcuts::capture_action(std::uint8_t action, dictation::audio::AudioOwner* owner) {
  auto done = host_->run_action(action, owner);
  if (done) return;
  BASE_WARN(kHostTarget, "the capture shortcut did nothing", {"code", done.error().code},
            {"message", done.error().message});
  if (done.error().code != "permission") seams_.error_cue();
}

void CaptureShortcuts::refresh() {
  if (host_) host_->refresh(narration_ != nullptr);
}

void CaptureShortcuts::clear() {
  capture_key_down_ = false;
  armed_.reset();
  replay_held_ = false;
  end_narration(true, seams_.host_now());
  if (pending_) end_pending_tap(seams_.host_now(), nullptr, false);
}

bool CaptureShortcuts::capture_keys() const {
  if (armed_ || replay_held_ || pen().key_handler_registered()) return true;
  return capture_in_progress() && (pen().pen() || pen().held_long(seams_.host_now()));
}

bool CaptureShortcuts::capture_in_progress() const { return host_ && host_->capture_in_progress(); }

namespace {

CodedError annotate_off() {
  return CodedError{"feature-off",
                    "Annotate is off; turn it on in Settings › Annotate or run `tavrin settings set capture.enabled true`"};
}

}  // namespace

std::expected<capture_host::CaptureReport, CodedError> CaptureShortcuts::handle(const capture_host::CaptureRequest& request,
                                                                                dictation::audio::AudioOwner* owner) {
  if (!host_) {
    if (request.kind == capture_host::CaptureRequest::Kind::annotate) return std::unexpected(annotate_off());
    return std::unexpected(CodedError{"feature-off", "captures are off"});
  }
  host_->update(seams_.host_now(), owner);
  return host_->handle(request, owner);
}

std::expected<std::string, CodedError> CaptureShortcuts::run_action(std::uint8_t action,
                                                                     dictation::audio::AudioOwner* owner) {
  if (!host_) return std::unexpected(annotate_off());
  host_->update(seams_.host_now(), owner);
  return host_->run_action(action, owner);
}

void CaptureShortcuts::shutdown(dictation::audio::AudioOwner* owner) {
  end_narration(true, seams_.host_now());
  if (auto host = std::move(host_)) host->shutdown(owner);
}

}  // namespace tavrin::recognition::capture
