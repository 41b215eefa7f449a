#include "recognition/listener.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include "app_settings/apply.hpp"
#include "app_settings/layout_change.hpp"
#include "audio/instant.hpp"
#include "audio/recording_environment.hpp"
#include "base/log.hpp"
#include "base/wall_clock.hpp"
#include "desktop/i18n.hpp"
#include "dictation/audio/audio_owner.hpp"
#include "dictation/handoff.hpp"
#include "feedback/feedback.hpp"
#include "recognition/capture/capture_shortcuts.hpp"
#include "recognition/upkeep.hpp"
#include "recognition/hud.hpp"
#include "recognition/programmatic.hpp"
#include "recognition/report.hpp"
#include "recognition/scheduled_transcriber.hpp"
#include "tavrin/scheduler.hpp"
#include "transcription/cloud.hpp"

namespace tavrin::recognition {

namespace {

using namespace std::chrono_literals;
namespace hk = suppression::hotkey;
namespace event_of = desktop::events::event;
using desktop::events::ListenerState;
using kivra_hud::HudUpdate;

constexpr const char* kTarget = "tavrin::recognition";

// The application a dictation is spoken into: its name, or the window's class without one.
std::optional<std::string> application_of(const dictation::context::ForegroundContext& context) {
  return context.app_name ? context.app_name : context.app_id;
}

// A failure of the audio owner or the event log, as the controller's own error.
base::Report fatal(const dictation::Error& error) { return base::Report(error); }

class Controller {
 public:
  Controller(desktop::events::EventWriter& events, std::optional<std::string> device, std::atomic<bool>& stop,
             std::optional<kivra_hud::HudSender> hud, std::shared_ptr<history::History> history,
             std::optional<base::Receiver<ListenerRequest>> requests, ListenerParts parts)
      : events_(events),
        device_override_(std::move(device)),
        stop_(stop),
        hud_(std::move(hud)),
        history_(std::move(history)),
        requests_(std::move(requests)),
        parts_(std::move(parts)),
        out_{events_, hud_, {}, false, parts_.hud_link.get()} {}

  std::expected<void, ListenerError> run() {
    // A stop asked for while the controller starts up (Ctrl-C right after launch) is kept: the
    // first turn sees it.
    BASE_TRY(start_up());
    auto looped = loop();
    auto closed = shut_down();
    if (!looped) return std::unexpected(ListenerError(std::move(looped).error()));
    if (!closed) return std::unexpected(ListenerError(std::move(closed).error()));
    return {};
  }

 private:
  // ---- start-up ---------------------------------------------------------------------------

  // A report of a step converts to an error of kind `other`; the tap's keeps its own kind.
  std::expected<void, ListenerError> start_up() {
    if (auto sounds = feedback::start(); !sounds) {
      BASE_WARN(kTarget, "recording sounds are unavailable; continuing without feedback",
                {"error", sounds.error().alternate()});
    }
    release_ = app_settings::release_microphone_while_idle();
    out_.release_while_idle = release_;
    // Before the tap: a layout change it reports from its first moment on is followed.
    layout_.emplace();
    auto tap = parts_.start_tap();
    if (!tap) return std::unexpected(ListenerError(std::move(tap).error(), ListenerError::Kind::event_tap));
    tap_.emplace(std::move(*tap));
    monitor_.emplace(dictation::context::start_foreground_monitor(parts_.capture_context));

    keys_ = parts_.keys ? parts_.keys : hk::platform_keys();
    const auto shortcuts = suppression::current_shortcuts();
    primary_.emplace(hk::new_detector(shortcuts[0], host_now(), app_settings::published_values().double_tap_lock, keys_));
    hk::apply_shortcut_settings(*primary_, second_, host_now(), keys_);

    // Other sound muted, ducked or paused and the machine kept awake while recordings hold its
    // tokens; without the thread dictation goes on without those effects.
    environment_ = parts_.surroundings ? audio::recording_environment::start_worker(*parts_.surroundings)
                                       : audio::recording_environment::start_worker();
    if (!environment_) BASE_WARN(kTarget, "the recording environment is unavailable; other sound is left as it is");

    const auto microphone = app_settings::microphone_choice();
    microphone_changes_ = microphone.changes;

    auto [outcome_sender, outcome_receiver] = base::unbounded_channel<parakeet::WorkerOutcome>();
    outcome_sender_.emplace(outcome_sender);
    outcomes_.emplace(std::move(outcome_receiver));

    const auto language = app_settings::transcription_language();
    if (auto session = transcription::cloud::Session::open(language.language)) {
      BASE_INFO("tavrin::parakeet", "transcription model ready");
      auto scheduler = std::make_shared<tavrin::scheduler::Scheduler>();
      scheduler->language_setting = session->language();
      scheduler->language = session->code();
      scheduler->allowance_base = 180s;
      tavrin::scheduler::register_(scheduler);
      scheduler_ = scheduler;
      transcriber_ = scheduled_transcriber(std::move(scheduler));
    } else {
      // Reported like any worker failure; recordings still start and each ends in that report.
      (void)outcome_sender_->send(parakeet::WorkerError{session.error().message()});
    }

    parakeet::PasteSink sink =
        parts_.paste ? *parts_.paste : parakeet::platform_paste_sink(context_changes_, parts_.meeting_paste);
    workers_.emplace(parakeet::DictationWorkers::start(history_, std::move(sink), std::move(outcome_sender)));

    dictation::audio::OwnerOptions options;
    options.device_override = device_override_;
    options.microphone = microphone.name;
    options.release_while_idle = release_;
    options.seams = parts_.microphone;
    options.unacknowledged = tap_->shared_pending();
    if (environment_) options.recording_environment = *environment_;
    owner_ = BASE_TRY(dictation::audio::AudioOwner::start(std::move(options)));
    // Everything the loop reads rings one bell, so that a quiet turn waits on it alone: the
    // stop, the owner's audio and notices, the tap, the application in front, the workers'
    // outcomes, the requests and the published settings.
    if (parts_.stop_bell) bell_ = parts_.stop_bell;
    app_settings::hang_change_bell(bell_);
    owner_->hang(bell_);
    tap_->events().hang(bell_);
    monitor_->contexts.hang(bell_);
    outcomes_->hang(bell_);
    if (requests_) requests_->hang(bell_);

    programmatic_.emplace(*owner_, *workers_, transcriber_.get(), base::steady_clock(), [this] { return event_time(); });
    // The capture host leases the same recording environment, so that its captures and the
    // dictations inside them count together on what other sound does.
    capture::Seams capture_seams;
    capture_seams.host_factory = parts_.capture_host;
    capture_seams.host_options.pen_and_ink = parts_.pen_and_ink;
    if (environment_) capture_seams.host_options.recording_environment = *environment_;
    capture_.emplace(std::move(capture_seams));

    language_changes_ = language.changes;
    BASE_TRY(send(event_of::SessionStarted{base::unix_time_ms()}));
    if (owner_->shared().reopening.load()) reset_trackers();

    refresh_device();
    if (hk::records(*primary_)) {
      auto began = owner_->begin(event_time());
      if (!began) return std::unexpected(fatal(began.error()));
      if (*began) {
        BASE_TRY(send(event_of::Dictation{base::unix_time_ms(), desktop::events::DictationPhase{desktop::events::DictationPhaseWord::started, std::nullopt}, "", {}, {}}));
        send_hud(out_, HudUpdate{HudUpdate::Kind::recording_started});
      } else {
        hk::reset_key_tracker(*primary_);
      }
    }
    BASE_TRY(emit_state(out_, shortcut_records(), false));
    BASE_INFO(kTarget, "dictation listener started", {"device", out_.device});
    return {};
  }

  // ---- the loop ---------------------------------------------------------------------------

  base::Result<void> loop() {
    while (!stop_.load()) {
      tick_capture_host(*capture_, owner_.get(), host_now());
      BASE_TRY(serve_requests());
      BASE_TRY(expire_leases());
      BASE_TRY(follow_context());
      BASE_TRY(follow_settings());
      const bool busy = busy_now();
      if (busy) BASE_TRY(cancel_while_busy());
      if (busy || programmatic_->active()) capture_->clear();
      BASE_TRY(handle_key_events(busy));
      BASE_TRY(tracker_upkeep(busy));
      const std::size_t handled = BASE_TRY(handle_outcomes());
      set_tap_flags();
      if (handled > 0) BASE_TRY(emit_state_for_queue(out_, shortcut_records(), *workers_->queue_state()));
      BASE_TRY(handle_notices());
      BASE_TRY(take_audio());
    }
    return {};
  }

  base::Result<void> serve_requests() {
    if (!requests_) return {};
    while (auto request = requests_->try_recv()) {
      BASE_TRY(std::visit([this](auto& r) { return serve(std::move(r)); }, *request));
    }
    return {};
  }

  base::Result<void> expire_leases() { return programmatic_->check_leases(); }

  base::Result<void> follow_context() {
    while (auto context = monitor_->contexts.try_recv()) {
      if (*context != context_) context_changes_->fetch_add(1);
      const bool new_application = application_of(*context) != application_of(context_);
      context_ = std::move(*context);
      if (new_application) BASE_TRY(send(event_of::Context{base::unix_time_ms(), application_of(context_)}));
    }
    return {};
  }

  base::Result<void> follow_settings() {
    layout_->turn();
    const bool release = app_settings::release_microphone_while_idle();
    if (release != release_) {
      if (auto set = owner_->set_release_while_idle(release); !set) return std::unexpected(fatal(set.error()));
    }
    pending_release_ = release;
    if (hk::apply_shortcut_settings(*primary_, second_, host_now(), keys_)) {
      BASE_TRY(run_action(ShortcutAction::cancel, latest_buffer_time()));
    }
    const auto microphone = app_settings::microphone_choice();
    if (microphone.changes != microphone_changes_) {
      if (auto chosen = owner_->choose_microphone(microphone.changes, microphone.name); !chosen)
        return std::unexpected(fatal(chosen.error()));
      microphone_changes_ = microphone.changes;
    }
    const auto language = app_settings::transcription_language();
    if (language.changes != language_changes_) {
      transcription::cloud::WorkerHandles handles;
      handles.has_scheduler = scheduler_ != nullptr;
      handles.send_worker_error = [this](std::string text) { (void)outcome_sender_->send(parakeet::WorkerError{std::move(text)}); };
      // A change that fails its check is checked again next turn.
      if (!transcription::cloud::check_language_change(handles, language.language)) language_changes_ = language.changes;
    }
    return {};
  }

  bool busy_now() {
    return tap_->controls().shortcut_recorder.load() || suppression::RECORDING_SHORTCUT.load() ||
           owner_->shared().reopening.load();
  }

  base::Result<void> cancel_while_busy() {
    // A failed stream makes the owner busy reopening: its notice goes first, so that the take it
    // ended is handed on with the speech before the failure instead of being cancelled.
    BASE_TRY(handle_notices());
    const bool was_active = hk::records(*primary_) || (second_ && hk::records(*second_));
    reset_trackers();
    if (was_active) BASE_TRY(run_action(ShortcutAction::cancel, latest_buffer_time()));
    return {};
  }

  base::Result<void> handle_key_events(bool busy) {
    while (auto event = tap_->events().try_recv()) {
      BASE_TRY(handle_key_event(*event, busy));
      suppression::tap::take_pending(tap_->pending(), event->seq);
    }
    return {};
  }

  base::Result<void> handle_key_event(const suppression::TapEvent& e, bool busy) {
    if (programmatic_->active()) {
      track(e);
      return {};
    }
    if (busy) return {};
    if (capture_->on_key_event(e, owner_.get())) return {};
    if (!shortcut_records() && capture_->capture_in_progress()) {
      track(e);
      return {};
    }
    auto first = ShortcutAction(hk::action_code(hk::handle_event(*primary_, e, e.time)));
    auto other = second_ ? ShortcutAction(hk::action_code(hk::handle_event(*second_, e, e.time))) : ShortcutAction::none;
    if (first == ShortcutAction::start && second_ && hk::records(*second_)) {
      hk::reset_key_tracker(*primary_);
      first = ShortcutAction::none;
    }
    if (other == ShortcutAction::start && hk::records(*primary_)) {
      hk::reset_key_tracker(*second_);
      other = ShortcutAction::none;
    }
    // Paste-last belongs to the dictation shortcut alone.
    if (other == ShortcutAction::paste_last || other == ShortcutAction::paste_meeting) other = ShortcutAction::none;
    if (first != ShortcutAction::none && !BASE_TRY(run_action(first, e.time))) hk::reset_key_tracker(*primary_);
    if (other != ShortcutAction::none && !BASE_TRY(run_action(other, e.time))) hk::reset_key_tracker(*second_);
    return {};
  }

  void track(const suppression::TapEvent& e) {
    hk::track_key_event(*primary_, e, e.time);
    if (second_) hk::track_key_event(*second_, e, e.time);
  }

  base::Result<void> tracker_upkeep(bool busy) {
    const bool quiet = !suppression::tap::oldest_pending(tap_->pending()).has_value();
    if (!programmatic_->active() && !busy && quiet) {
      hk::recover_both(*primary_, second_ ? &*second_ : nullptr);
    }
    if (shortcut_records()) {
      auto held = owner_->mark_held(event_time());
      if (!held) return std::unexpected(fatal(held.error()));
      if (release_ && *held) feedback::play(feedback::FeedbackCue::Start);
    }
    if (!busy && quiet) {
      const std::uint64_t now = host_now();
      hk::break_chord(*primary_, now);
      if (second_) hk::break_chord(*second_, now);
    }
    return {};
  }

  base::Result<std::size_t> handle_outcomes() {
    std::size_t handled = 0;
    while (auto outcome = outcomes_->try_recv()) {
      ++handled;
      if (programmatic_->on_outcome(*outcome)) continue;
      if (parts_.show_transcript) {
        if (const auto* t = std::get_if<parakeet::Transcribed>(&*outcome); t && !t->text.empty())
          parts_.show_transcript(t->text, t->delivery);
      }
      BASE_TRY(report_outcome(*outcome, out_));
    }
    return handled;
  }

  void set_tap_flags() {
    auto& controls = tap_->controls();
    const bool programmatic = programmatic_->active();
    const bool escape = !programmatic && capture_->capture_keys();
    const bool extra = !programmatic && shortcut_records();
    // The tap grabs by these; it is told only of a change, so that an idle turn costs it nothing.
    const bool escape_changed = controls.escape_swallows.exchange(escape) != escape;
    if (controls.extra_slot_enabled.exchange(extra) != extra || escape_changed) suppression::nudge_tap(controls);
  }

  base::Result<void> handle_notices() {
    using namespace dictation::audio;
    while (auto notice = owner_->next_notice()) {
      if (auto* failed = std::get_if<OpenFailedNotice>(&notice->kind)) {
        programmatic_->end_after_loss("mic-open-failed", std::nullopt);
        reset_trackers();
        BASE_TRY(notify(desktop::i18n::translate_with("could not open the microphone: {}", failed->text)));
      } else if (std::holds_alternative<CaptureBegan>(notice->kind)) {
        if (owner_->shared().busy.load()) feedback::play(feedback::FeedbackCue::Start);
      } else if (auto* interrupted = std::get_if<InterruptedNotice>(&notice->kind)) {
        if (interrupted->recording) {
          namespace i18n = desktop::i18n;
          BASE_TRY(end_interrupted_take(
              "mic-interrupted", std::move(interrupted->audio), interrupted->kept,
              std::string(i18n::translate("Microphone capture was interrupted; reconnecting.")),
              std::string(i18n::translate(
                  "Microphone capture was interrupted; reconnecting. What was recorded before it is transcribed."))));
        } else {
          reset_trackers();
        }
      } else if (std::holds_alternative<RestoredNotice>(notice->kind)) {
        if (!owner_->shared().busy.load()) BASE_TRY(emit_state(out_, false, false));
      } else if (auto* gap = std::get_if<GapNotice>(&notice->kind)) {
        if (gap->recording) {
          namespace i18n = desktop::i18n;
          const std::string gap_ms = std::to_string(gap->gap_ms);
          BASE_TRY(end_interrupted_take(
              "mic-gap", std::move(gap->audio), gap->kept,
              i18n::translate_with("Microphone audio was interrupted for {} ms.", gap_ms),
              i18n::translate_with("Microphone audio was interrupted for {} ms; what was recorded before it is transcribed.",
                                   gap_ms)));
        }
      }
    }
    return {};
  }

  // A microphone break ended the running take. What it kept goes to the programmatic client, or
  // on as a shortcut take of its own, and the notice says whether the speech before the break is
  // transcribed (`kept` alone: a stop already took the audio out of the notice and queued it).
  base::Result<void> end_interrupted_take(const std::string& reason, std::optional<dictation::CapturedAudio> audio,
                                          bool kept, const std::string& lost_text, const std::string& kept_text) {
    std::optional<dictation::Gated> shortcut_take;
    bool transcribed = kept;
    if (programmatic_->active()) {
      transcribed = audio.has_value();
      programmatic_->end_after_loss(reason, std::move(audio));
    } else if (audio) {
      transcribed = false;
      if (shortcut_records()) {
        shortcut_take = dictation::speech_gate(std::move(*audio), parts().detect);
        transcribed = std::holds_alternative<dictation::CapturedAudio>(*shortcut_take);
      }
    }
    reset_trackers();
    BASE_TRY(notify(transcribed ? kept_text : lost_text));
    if (shortcut_take) BASE_TRY(hand_off_kept(std::move(*shortcut_take), parts(), destination_now(), out_));
    return {};
  }

  base::Result<void> notify(const std::string& text) {
    refresh_device();
    return report_notice(text, *workers_->queue_state(), out_);
  }

  // Nothing pressed, recorded, captured or on its way from the tap: the next turn can wait for
  // the bell, which whatever starts one of them rings.
  bool quiet() {
    return !press_or_recording() && !programmatic_->holding() && !capture_->capture_in_progress() &&
           !capture_->capture_keys() && !suppression::tap::oldest_pending(tap_->pending()).has_value();
  }

  // How long a quiet turn waits. The stop and the settings ring the bell, so it lasts until the
  // next timed piece of work alone: the keyboard layout's read after a notice, or the trackers'
  // upkeep (stale keys, an armed chord breaker) and an ended capture's, which look at the
  // keyboard and the capture a few times a second. Without a stop bell the stop flag is looked
  // at four times a second.
  std::chrono::nanoseconds quiet_wait() const {
    constexpr std::chrono::nanoseconds kUpkeepTurn = 250ms;
    if (!parts_.stop_bell) return kUpkeepTurn;
    if (hk::needs_upkeep(*primary_) || (second_ && hk::needs_upkeep(*second_))) return kUpkeepTurn;
    // A capture that ended is reaped, finished and its memory given back on later turns.
    if (capture_->wants_turns()) return kUpkeepTurn;
    if (const auto due = layout_->due())
      return std::max<std::chrono::nanoseconds>(*due - base::steady_clock().now(), 0ns);
    return std::chrono::nanoseconds::max();
  }

  base::Result<void> take_audio() {
    auto chunks = owner_->take_chunks(quiet() ? quiet_wait() : 20ms);
    if (!chunks) return std::unexpected(fatal(chunks.error()));
    for (auto& chunk : *chunks) {
      if (programmatic_->active()) programmatic_->on_audio(chunk.samples);
      const bool pressing = programmatic_->active() || !hk::is_idle(*primary_) || (second_ && !hk::is_idle(*second_));
      if (hud_ && pressing && chunk.generation == owner_->shared().buffer_generation.load())
        hud::post_level(*hud_, chunk.samples, parts_.hud_link.get());
    }
    release_ = pending_release_;
    out_.release_while_idle = release_;
    return {};
  }

  // ---- requests ---------------------------------------------------------------------------

  base::Result<void> serve(request::PasteLast r) {
    if (press_or_recording()) {
      (void)std::move(r.reply).send(std::unexpected(CodedError{"busy", "a recording or shortcut is in progress; finish it first"}));
      return {};
    }
    auto queued = workers_->queue_paste_last(false);
    if (!queued) {
      feedback::play(feedback::FeedbackCue::Error);
      BASE_TRY(record_failure(out_, queued.error().message()));
      (void)std::move(r.reply).send(
          std::unexpected(CodedError{"failed", desktop::i18n::translate_with("couldn't paste: {}", queued.error().message())}));
    } else {
      (void)std::move(r.reply).send(ListenerReply{"Pasting the last dictation", true});
    }
    return emit_state_for_queue(out_, false, *workers_->queue_state());
  }

  base::Result<void> serve(request::Dictation r) {
    using A = request::DictationAction;
    const bool recording = shortcut_records();
    A action = r.action;
    if (action == A::toggle) action = recording ? A::stop : A::start;
    switch (action) {
      case A::start:
        return start_by_request(std::move(r.reply));
      case A::stop:
        return stop_by_request(std::move(r.reply), std::move(r.print));
      case A::cancel:
        if (recording) {
          reset_active_trackers();
          BASE_TRY(run_action(ShortcutAction::cancel_by_request, latest_buffer_time()));
        }
        (void)std::move(r.reply).send(ListenerReply{"Cancelled the recording", true});
        return {};
      case A::toggle:
        break;
    }
    return {};
  }

  base::Result<void> start_by_request(base::OneshotSender<ListenerAnswer> reply) {
    auto refuse = [&](const char* message) { (void)std::move(reply).send(std::unexpected(CodedError{"busy", message})); };
    if (shortcut_records()) {
      (void)std::move(reply).send(ListenerReply{"Dictation is already recording", false});
      return {};
    }
    if (programmatic_->active()) {
      refuse("another recording is in progress; finish it first");
      return {};
    }
    if (busy_now()) {
      refuse("Tavrin is recording a shortcut in Settings or reopening the microphone; try again");
      return {};
    }
    if (!hk::claim_for_request(*primary_)) {
      refuse("the dictation shortcut is held; release it and try again");
      return {};
    }
    if (!BASE_TRY(run_action(ShortcutAction::start, event_time()))) {
      hk::reset_key_tracker(*primary_);
      refuse("the microphone is busy; try again");
      return {};
    }
    BASE_TRY(after_control_start(*owner_, release_));
    (void)std::move(reply).send(ListenerReply{"Recording; `tavrin dictation stop` or the shortcut finishes", true});
    return {};
  }

  base::Result<void> stop_by_request(base::OneshotSender<ListenerAnswer> reply,
                                     std::optional<base::OneshotSender<dictation::PrintReply>> print) {
    const bool printing = print.has_value();
    if (!shortcut_records()) {
      if (printing) {
        (void)std::move(reply).send(std::unexpected(CodedError{"not-recording", "dictation isn't recording; nothing to print"}));
      } else {
        (void)std::move(reply).send(ListenerReply{"Dictation isn't recording", false});
      }
      return {};
    }
    reset_active_trackers();
    refresh_device();
    auto outcome = BASE_TRY(stop_and_hand_off(event_time(), parts(), destination_now(), out_, std::move(print)));
    const bool nothing = std::holds_alternative<dictation::NothingRecorded>(outcome) ||
                         std::holds_alternative<dictation::Discarded>(outcome);
    if (nothing && printing) {
      (void)std::move(reply).send(std::unexpected(CodedError{"no-speech", "no speech was recorded; nothing to print"}));
    } else if (printing) {
      (void)std::move(reply).send(stop_reply(outcome, "Finished recording; printing the transcript"));
    } else {
      (void)std::move(reply).send(stop_reply(outcome, "Finished recording; Tavrin pastes the text when it's ready"));
    }
    return {};
  }

  base::Result<void> serve(request::Status r) {
    ListenerStatus status;
    {
      auto& queue = *workers_->queue_state();
      std::lock_guard lock(queue.mutex);
      status.jobs = queue.in_flight.size();
    }
    if (programmatic_->active()) status.dictation = ListenerStatus::Dictation::programmatic;
    else if (shortcut_records()) status.dictation = ListenerStatus::Dictation::shortcut;
    status.reopening = owner_->shared().reopening.load();
    (void)std::move(r.reply).send(status);
    return {};
  }

  base::Result<void> serve(request::Capture r) {
    (void)std::move(r.reply).send(capture_->handle(r.request, owner_.get()));
    return {};
  }

  base::Result<void> serve(ProgrammaticRequest r) {
    if (BASE_TRY(programmatic_->handle(std::move(r), shortcut_records()))) {
      hk::forget_pending_press(*primary_);
      if (second_) hk::forget_pending_press(*second_);
    }
    return {};
  }

  // ---- shutdown ---------------------------------------------------------------------------

  base::Result<void> shut_down() {
    capture_->shutdown(owner_.get());
    refresh_device();
    auto stopping = send(event_of::State{base::unix_time_ms(), ListenerState::stopping, out_.device});
    auto closed = parts_.close_events_at_end ? events_.close() : base::Result<void>{};
    send_hud(out_, HudUpdate{HudUpdate::Kind::recording_ended});
    programmatic_.reset();
    capture_.reset();
    owner_.reset();
    workers_.reset();
    environment_.reset();
    if (monitor_) monitor_->stop->ring();
    tap_.reset();
    if (!stopping) return stopping;
    return closed;
  }

  // ---- helpers ----------------------------------------------------------------------------

  static std::uint64_t host_now() { return audio::instant::host_now_ns(); }

  // Shortcut times line up with the captured audio unless the microphone closes while idle.
  std::uint64_t event_time() const {
    if (release_) return host_now();
    return latest_buffer_time();
  }
  std::uint64_t latest_buffer_time() const {
    const std::uint64_t latest = owner_->shared().latest_buffer_end.load();
    return latest != 0 ? latest : host_now();
  }

  bool shortcut_records() const { return hk::records(*primary_) || (second_ && hk::records(*second_)); }

  bool press_or_recording() const {
    return programmatic_->active() || !hk::is_idle(*primary_) || (second_ && !hk::is_idle(*second_)) ||
           owner_->shared().busy.load();
  }

  void reset_trackers() { reset_shortcut_detectors(*primary_, second_ ? &*second_ : nullptr); }
  void reset_active_trackers() {
    if (hk::records(*primary_)) hk::reset_key_tracker(*primary_);
    if (second_ && hk::records(*second_)) hk::reset_key_tracker(*second_);
  }

  DictationParts parts() { return DictationParts{*owner_, *workers_, transcriber_.get()}; }

  void refresh_device() { out_.device = owner_->device_name(); }

  base::Result<bool> run_action(ShortcutAction action, std::uint64_t time_ns) {
    refresh_device();
    // Only a stop keeps where the text goes; the page is read then, not at every key.
    const dictation::Destination destination =
        action == ShortcutAction::stop ? destination_now() : dictation::Destination(application_of(context_));
    return handle_shortcut_action(action, time_ns, parts(), destination, out_);
  }

  // Where a stopped take's text goes: the application in front and, for a browser, its page.
  dictation::Destination destination_now() const {
    dictation::Destination destination(application_of(context_));
    if (auto page = dictation::context::browser_page(context_, parts_.page_tree)) {
      destination.url = std::move(page->url);
      destination.window_title = std::move(page->window_title);
    }
    return destination;
  }

  base::Result<void> send(desktop::events::VoiceEvent event) { return events_.send(std::move(event)); }

  desktop::events::EventWriter& events_;
  std::shared_ptr<base::Doorbell> bell_ = std::make_shared<base::Doorbell>();
  std::optional<std::string> device_override_;
  std::atomic<bool>& stop_;
  std::optional<kivra_hud::HudSender> hud_;
  std::shared_ptr<history::History> history_;
  std::optional<base::Receiver<ListenerRequest>> requests_;
  ListenerParts parts_;
  Reporting out_;

  bool release_ = false;
  bool pending_release_ = false;
  std::optional<app_settings::LayoutFollower> layout_;
  std::optional<suppression::TapHandle> tap_;
  std::optional<audio::recording_environment::Handle> environment_;
  std::optional<dictation::context::ForegroundMonitor> monitor_;
  dictation::context::ForegroundContext context_;
  std::shared_ptr<std::atomic<std::uint64_t>> context_changes_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<hk::PhysicalKeys> keys_;
  std::optional<hk::ShortcutDetector> primary_;
  std::optional<hk::ShortcutDetector> second_;
  std::uint64_t microphone_changes_ = 0;
  std::uint64_t language_changes_ = 0;
  std::optional<base::Sender<parakeet::WorkerOutcome>> outcome_sender_;
  std::optional<base::Receiver<parakeet::WorkerOutcome>> outcomes_;
  std::shared_ptr<tavrin::scheduler::Scheduler> scheduler_;
  std::shared_ptr<dictation::Transcriber> transcriber_;
  std::optional<parakeet::DictationWorkers> workers_;
  std::unique_ptr<dictation::audio::AudioOwner> owner_;
  std::optional<Programmatic> programmatic_;
  std::optional<capture::CaptureShortcuts> capture_;
};

}  // namespace

std::expected<void, ListenerError> run_listener(desktop::events::EventWriter& events, std::optional<std::string> device,
                                std::atomic<bool>& stop, std::optional<kivra_hud::HudSender> hud,
                                std::shared_ptr<history::History> history,
                                std::optional<base::Receiver<ListenerRequest>> requests, ListenerParts parts) {
  Controller controller(events, std::move(device), stop, std::move(hud), std::move(history), std::move(requests),
                        std::move(parts));
  return controller.run();
}

}  // namespace tavrin::recognition
