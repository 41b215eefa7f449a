#include "dictation/audio/audio_owner.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "audio/input_level.hpp"
#include "audio/instant.hpp"
#include "base/log.hpp"
#include "base/sat_cast.hpp"
#include "base/thread.hpp"
#include "dictation/take.hpp"
#include "feedback/feedback.hpp"
#include "transcription/language_id/watch.hpp"

namespace tavrin::dictation::audio {

namespace {

namespace mic = ::tavrin::audio;
using namespace std::chrono_literals;

constexpr const char* kTarget = "tavrin::dictation::audio";
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kHold = 300 * kMs;
constexpr std::size_t kChunkQueue = 64;
// The most chunks taken in one go when held audio is let go: a batch is about fifty.
constexpr int kMostHeldChunks = 1000;

std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

namespace env = mic::recording_environment;

std::uint64_t app_start_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// One take's spoken-language watch: its session starts with the take's first held audio and
// ends when the take goes, whether it finished, was cut short or cancelled, so that a warning
// never outlives its recording.
class WatchedTake {
 public:
  WatchedTake() = default;
  WatchedTake(const WatchedTake&) = delete;
  WatchedTake& operator=(const WatchedTake&) = delete;
  ~WatchedTake() {
    if (session_) session_->end();
  }
  void offer(std::span<const float> samples) {
    if (!session_) session_ = transcription::language_id::ensure_model_ready();
    session_->offer(samples);
  }

 private:
  std::optional<transcription::language_id::watch::WatchSession> session_;
};

// What a take does for its spoken language: the early detector the settings call for (the
// take's default) and the watch.
TakeLanguage language_tracking() {
  TakeLanguage language;
  language.identify = [watch = std::make_shared<WatchedTake>()](std::span<const float> samples) { watch->offer(samples); };
  return language;
}

}  // namespace

struct Begin {
  std::uint64_t press_ns;
  bool programmatic;
  base::OneshotSender<bool> reply;
};
struct MarkHeld {
  std::uint64_t at_ns;
  base::OneshotSender<bool> reply;
};
struct ConfirmHold {
  base::OneshotSender<bool> reply;
};
struct Finish {
  std::uint64_t release_ns;
  std::chrono::nanoseconds tail;
  base::OneshotSender<std::optional<CapturedAudio>> reply;
};
struct Cancel {
  base::OneshotSender<bool> reply;
};
struct SetReleaseWhileIdle {
  bool on;
};
struct ChooseMicrophone {
  std::uint64_t generation;
  std::optional<std::string> name;
};
struct Stop {};
struct AttachSink {
  AttachedSink sink;
  base::OneshotSender<bool> reply;
};
struct DetachSink {
  std::uint64_t at_ns;
  base::OneshotSender<std::optional<AttachedSink>> reply;
};

struct AudioOwner::Control {
  std::variant<Begin, MarkHeld, ConfirmHold, Finish, Cancel, SetReleaseWhileIdle, ChooseMicrophone, Stop, AttachSink,
               DetachSink>
      value;
};

namespace {

struct PendingStart {
  std::uint64_t press_ns = 0;
  std::optional<std::uint64_t> held_ns;
  bool programmatic = false;
};

// Everything the owner thread works on.
class Owner {
 public:
  Owner(OwnerOptions options, std::shared_ptr<Shared> shared, base::Receiver<AudioOwner::Control> controls,
        base::Sender<MicNotice> notices, base::Sender<AudioChunk> chunks)
      : options_(std::move(options)),
        shared_(std::move(shared)),
        controls_(std::move(controls)),
        notices_(std::move(notices)),
        chunks_(std::move(chunks)),
        microphone_(open_microphone(!options_.release_while_idle)),
        take_(kRecordingRate) {
    controls_.hang(bell_);
    if (microphone_.has_stream()) stream_opened();
  }

  void run() {
    while (true) {
      auto control = controls_.try_recv();
      if (!control && control.error() == base::TryRecvError::disconnected) break;
      if (control) {
        if (std::holds_alternative<Stop>(control->value)) break;
        hold_audio(false);
        handle(std::move(*control));
        idle_step();
        continue;
      }
      const bool reopen_scheduled = microphone_.awaiting_answer() || microphone_.retry_at().has_value() ||
                                    microphone_.state() == mic::DictationMicrophone::State::lost;
      if (!microphone_.has_stream() && !reopen_scheduled && !reopen_wanted_) {
        auto waited = controls_.recv();
        if (!waited || std::holds_alternative<Stop>(waited->value)) break;
        handle(std::move(*waited));
        idle_step();
        continue;
      }
      if (reopen_wanted_ && !microphone_.has_stream()) reopen();
      pull(idle_wait());
      idle_step();
    }
    microphone_.close();
    take_.cancel();
    sink_.reset();
  }

 private:
  // How long a turn with nothing to do waits: the microphone's audio, its failure, a background
  // open's answer, a change of devices, a restart of the sound server and every control ring the
  // owner's bell and end the wait at once, so it lasts until the next timed check alone (a due
  // reopen, the stream's stall check), or for good when there is none.
  std::chrono::nanoseconds idle_wait() {
    auto left = microphone_.next_check();
    if (reopen_wanted_ && !microphone_.has_stream()) {
      const auto reopen = std::max<std::chrono::nanoseconds>(reopen_at_ - std::chrono::steady_clock::now(), 0ns);
      left = left ? std::min(*left, reopen) : reopen;
    }
    return left.value_or(std::chrono::nanoseconds::max());
  }

  // A microphone kept open while nothing needs its audio at once hands it over in batches; before
  // a control is handled, what waits is taken in and each chunk wakes the owner again.
  void hold_audio(bool held) {
    if (!held) {
      const bool was_held = microphone_.audio_held();
      microphone_.hold_audio(false);  // also for a stream opened later
      for (int taken = 0; was_held && taken < kMostHeldChunks && pull(0ns); ++taken) {
      }
      return;
    }
    if (!microphone_.audio_held())
      microphone_.hold_audio(true, std::shared_ptr<std::atomic<std::uint64_t>>(shared_, &shared_->latest_buffer_end));
  }

  mic::DictationMicrophone open_microphone(bool now) {
    auto seams = options_.seams;
    seams.doorbell = bell_;
    return now ? mic::DictationMicrophone::open(options_.device_override, 0, options_.microphone, std::move(seams))
               : mic::DictationMicrophone::make(options_.device_override, 0, options_.microphone, std::move(seams));
  }

  bool recording() const { return take_.active(); }

  void notice(decltype(MicNotice::kind) kind) {
    (void)notices_.send(MicNotice{shared_->capture_generation.load(), std::move(kind)});
  }

  // One microphone event, waiting at most `wait`. False when none came.
  bool pull(std::chrono::nanoseconds wait) {
    auto event = microphone_.poll(wait, !recording() && !pending_ && !sink_ && !unacknowledged());
    if (auto* chunk = std::get_if<mic::MicrophoneChunk>(&event)) {
      buffer(std::move(*chunk));
      return true;
    }
    if (std::holds_alternative<mic::PollLost>(event)) {
      stream_failed();
      return true;
    }
    if (std::holds_alternative<mic::PollReopened>(event)) {
      stream_opened();
      return true;
    }
    if (auto* failed = std::get_if<mic::PollOpenFailed>(&event)) {
      const bool had_start = pending_.has_value();
      pending_.reset();
      shared_->busy = false;
      if (had_start) notice(OpenFailedNotice{failed->text});
      return true;
    }
    return false;
  }

  void catch_up(std::uint64_t until_ns) {
    const auto deadline = std::chrono::steady_clock::now() + 100ms;
    while (microphone_.has_stream() && shared_->latest_buffer_end.load() < until_ns &&
           std::chrono::steady_clock::now() < deadline)
      pull(10ms);
  }

  // The host time of the oldest key event the controller has yet to acknowledge.
  std::optional<std::uint64_t> unacknowledged() const {
    if (!options_.unacknowledged) return std::nullopt;
    return oldest_unacknowledged_event(*options_.unacknowledged);
  }

  StreamDiagnostics diagnostics() const {
    const auto now = std::chrono::steady_clock::now();
    const auto since = [now](const std::optional<std::chrono::steady_clock::time_point>& at)
        -> std::optional<std::chrono::nanoseconds> {
      if (!at) return std::nullopt;
      return now - *at;
    };
    return {device_name(), since(opened_at_), since(discontinuity_at_), mic::time_since_last_glitch()};
  }

  CapturedAudio captured(FinishedTake finished) const {
    CapturedAudio audio;
    audio.press_lead_ms = finished.press_lead_ms;
    audio.release_lead_ms = finished.audio_past_release_ms;
    audio.largest_chunk_gap = std::chrono::nanoseconds(finished.largest_chunk_gap_ns);
    audio.sample_rate = finished.input_rate;
    audio.samples = std::move(finished.samples);
    audio.tail_samples = finished.tail_samples;
    audio.pre_press_samples = finished.pre_roll_samples;
    audio.set_diagnostics(diagnostics());
    audio.mark = std::move(finished.mark);
    return audio;
  }

  // Ends the take at a break in the stream. A take that began before the last audio (`until`)
  // keeps that audio, so the speech before the break is not lost: a programmatic take for its
  // client, a shortcut take to be transcribed on its own. A press too short to be a hold keeps
  // nothing, as at a release.
  std::optional<CapturedAudio> cut_short(std::optional<std::uint64_t> until) {
    std::optional<CapturedAudio> kept;
    if (recording() && until && take_.press_ns() < *until) {
      if (auto finished = take_.finish(*until, 0)) kept = captured(std::move(*finished));
    }
    // The recording is over: audio kept in a notice for its client holds no cloud request back.
    if (kept) kept->mark.reset();
    take_.cancel();
    return kept;
  }

  void stream_opened() {
    opened_at_ = std::chrono::steady_clock::now();
    rate_ = microphone_.sample_rate();
    previous_end_.reset();
    ++shared_->buffer_generation;
    overflow_ = false;
    take_.set_input_rate(rate_);
    take_.clear_pre_roll();  // what it holds was heard before the stream closed or failed
    shared_->sample_rate = rate_;
    shared_->latest_buffer_end = 0;
    {
      std::lock_guard lock(shared_->device_mutex);
      shared_->device_name = microphone_.device_name();
    }
    shared_->reopening = false;
    reopen_wanted_ = false;
    if (pending_) {
      const PendingStart start = *pending_;
      pending_.reset();
      start_take(start.press_ns, start.programmatic);
      if (start.held_ns && *start.held_ns >= start.press_ns + kHold) confirm_hold();
      notice(CaptureBegan{});
    }
    notice(RestoredNotice{});
  }

  void stream_failed() {
    discontinuity_at_ = std::chrono::steady_clock::now();
    const auto until = previous_end_;
    previous_end_.reset();
    ++shared_->buffer_generation;
    overflow_ = false;
    if (options_.release_while_idle && recording() && !take_.held() &&
        (!take_.last_buffer_end() || sub(*take_.last_buffer_end(), take_.press_ns()) < kHold)) {
      // A microphone just opened for this press failed at once: open it again for the same press.
      BASE_WARN(kTarget, "microphone stream failed before the hold threshold; reopening for the same press");
      pending_ = PendingStart{take_.press_ns(), std::nullopt, programmatic_};
      take_.cancel();
      close_microphone();
      reopen_wanted_ = true;
      return;
    }
    const bool was_recording = recording();
    auto kept = cut_short(until);
    shared_->busy = false;
    // The notice goes out before the flag: a controller that sees the owner reopening finds the
    // notice of the take the failure ended already waiting.
    const bool kept_audio = kept.has_value();
    notice(InterruptedNotice{std::move(kept), was_recording, kept_audio});
    shared_->reopening = true;
  }

  void buffer(mic::MicrophoneChunk chunk) {
    std::vector<float> samples = std::move(chunk.samples);
    // A broken driver's NaN or infinity would spread through the resampler to the whole take.
    for (float& s : samples)
      if (!std::isfinite(s)) s = 0.0F;
    const std::uint64_t end = chunk.end_ns;
    std::size_t filled = 0;  // silence put before the samples for a short skip
    if (previous_end_ && rate_ != 0) {
      const std::uint64_t start = sub(end, std::uint64_t(samples.size()) * 1'000'000'000ULL / rate_);
      const std::uint64_t gap = sub(start, *previous_end_);
      if (gap > 250 * kMs) {
        discontinuity_at_ = std::chrono::steady_clock::now();
        const bool was_recording = recording();
        auto kept = cut_short(previous_end_);
        take_.clear_pre_roll();
        ++shared_->buffer_generation;
        shared_->busy = false;
        overflow_ = false;
        const bool kept_audio = kept.has_value();
        notice(GapNotice{std::move(kept), gap / kMs, was_recording, kept_audio});
      } else if (gap > 50 * kMs) {
        discontinuity_at_ = std::chrono::steady_clock::now();
        const auto zeros = base::sat_cast<std::size_t>(std::round(double(gap) / 1e9 * rate_));
        samples.insert(samples.begin(), zeros, 0.0F);
        filled = zeros;
        BASE_WARN(kTarget, "microphone audio skipped briefly; filled the gap with silence", {"gap_ms", gap / kMs},
                  {"recording", recording()});
      }
    }
    previous_end_ = end;
    // Held audio's latest end is the capture thread's to say; a batch is older than it.
    if (!microphone_.audio_held()) shared_->latest_buffer_end = end;

    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    shared_->microphone_level.store((std::uint64_t(std::bit_cast<std::uint32_t>(peak)) << 32) |
                           ((app_start_ms() + 1) & 0xFFFFFFFFULL));
    // The General pane's meter reads the same peak without a channel (the capture thread
    // writes it while the audio is held).
    if (!microphone_.audio_held()) mic::LAST_INPUT_LEVEL.store(peak);

    take_.push_chunk(samples, end, unacknowledged());
    if (options_.track_language) take_.feed_language_id();
    // The capture sink places the audio on the capture's timeline, where a stall must show where
    // it happened: it gets the buffer as it came, dated by its arrival, and finds its gaps itself.
    // The frame count shows a stall only up to a second after it, and the audio in between would
    // move that far back in time.
    if (chunk.arrived_end_ns != 0) feed_sink(std::span<const float>(samples).subspan(filled), chunk.arrived_end_ns);
    else feed_sink(samples, end);

    // The controller uses the audio for a take's levels and its programmatic client alone: between
    // takes it would only wake the controller to drop each buffer. A press on its way (a key event
    // not acknowledged yet) counts as a take, so the first buffers of a take reach it.
    if (!recording() && !pending_ && !unacknowledged()) return;
    const std::uint64_t limit = rate_ == 0 ? 8000 : rate_ / 2;
    if (shared_->tap_backlog.load() + samples.size() <= limit) {
      shared_->tap_backlog += samples.size();
      auto sent = chunks_.try_send(AudioChunk(std::move(samples), shared_->buffer_generation.load(), shared_));
      if (sent) {
        overflow_ = false;
      } else if (sent.error().is_full() && !overflow_) {
        ++shared_->buffer_generation;
        overflow_ = true;
      }
    } else if (!overflow_) {
      ++shared_->buffer_generation;
      overflow_ = true;
    }
  }

  // The sink gets the audio from its attach time on: the part of a buffer before it is cut off.
  void feed_sink(std::span<const float> samples, std::uint64_t end) {
    if (!sink_ || rate_ == 0 || end <= sink_->attached_ns) return;
    const std::uint64_t start = sub(end, std::uint64_t(samples.size()) * 1'000'000'000ULL / rate_);
    const std::uint64_t early = sub(sink_->attached_ns, start);
    const std::size_t skip = std::min<std::size_t>(samples.size(), std::size_t(early * rate_ / 1'000'000'000ULL));
    if (!sink_->sink->push_audio(samples.subspan(skip), rate_, end)) {
      BASE_INFO(kTarget, "capture sink disconnected; closing it");
      sink_.reset();
    }
  }

  env::Behaviour behaviour() const {
    return options_.recording_audio_behavior ? options_.recording_audio_behavior() : env::applied_settings().behaviour;
  }

  void start_take(std::uint64_t press_ns, bool programmatic) {
    const env::Behaviour now = behaviour();
    const bool lead = programmatic || now == env::Behaviour::duck || now == env::Behaviour::do_nothing;
    take_.start(press_ns, nullptr, language_tracking(), lead);
    if (options_.recording_environment) take_.hold_environment(*options_.recording_environment, now, programmatic);
    programmatic_ = programmatic;
    if (programmatic) take_.mark_held();
  }

  // Every confirmed hold reads the setting again: a change since the begin reaches this take's
  // token.
  bool confirm_hold() { return take_.mark_held(behaviour()); }

  void handle(AudioOwner::Control control) {
    std::visit([this](auto& c) { on(c); }, control.value);
  }

  void on(Begin& c) {
    if (microphone_.has_stream() && microphone_.state() != mic::DictationMicrophone::State::lost) catch_up(c.press_ns);
    if (microphone_.state() == mic::DictationMicrophone::State::lost || shared_->reopening.load()) {
      (void)std::move(c.reply).send(false);
      return;
    }
    ++shared_->capture_generation;
    if (!microphone_.has_stream()) {
      pending_ = PendingStart{c.press_ns, std::nullopt, c.programmatic};
      reopen_wanted_ = true;
    } else {
      start_take(c.press_ns, c.programmatic);
    }
    shared_->busy = true;
    (void)std::move(c.reply).send(true);
  }

  void on(MarkHeld& c) {
    catch_up(c.at_ns);
    bool confirmed = false;
    if (pending_ && !pending_->held_ns && c.at_ns >= pending_->press_ns + kHold) {
      pending_->held_ns = c.at_ns;
    } else if (recording() && !take_.held() && c.at_ns >= take_.press_ns() + kHold) {
      confirmed = confirm_hold();
    }
    (void)std::move(c.reply).send(confirmed);
  }

  void on(ConfirmHold& c) {
    if (pending_ && !pending_->held_ns) {
      pending_->held_ns = pending_->press_ns + kHold;
      (void)std::move(c.reply).send(false);
      return;
    }
    (void)std::move(c.reply).send(recording() && confirm_hold());
  }

  void on(Finish& c) {
    const std::uint64_t release = c.release_ns;
    catch_up(release);
    std::uint64_t tail = std::uint64_t(c.tail.count());
    const bool tap = recording() && !take_.held() && sub(release, take_.press_ns()) < kHold;
    if (!pending_ && tail != 0 && recording() && !tap) {
      cue_release();
      tail = wait_for_tail(release, tail);
    }
    if (pending_) {
      pending_.reset();
      shared_->busy = false;
      (void)std::move(c.reply).send(std::nullopt);
      return;
    }
    std::optional<CapturedAudio> audio;
    if (auto finished = take_.finish(release, tail)) {
      audio = captured(std::move(*finished));
      check_digital_silence(*audio);
    }
    shared_->busy = false;
    (void)std::move(c.reply).send(std::move(audio));
  }

  // The stop cue plays once the recording environment has given the sound back (a muted
  // output would swallow it); without a token it plays now.
  void cue_release() {
    ++feedback::PENDING_STOP_CUES;
    auto played = [] {
      feedback::play(feedback::FeedbackCue::Stop);
      --feedback::PENDING_STOP_CUES;
    };
    auto slot = take_.take_environment();
    if (auto* token = std::get_if<env::Token>(&slot)) {
      token->release(played);
    } else {
      played();
    }
  }

  // Waits for the audio after the release until the take says how long its tail is.
  std::uint64_t wait_for_tail(std::uint64_t release, std::uint64_t requested) {
    const auto waited_from = std::chrono::steady_clock::now();
    const auto sound = std::uint64_t(feedback::stop_sound_length().count());
    while (true) {
      const auto decision = take_.release_tail(release, sound);
      if (const auto* decided = std::get_if<TailDecided>(&decision)) {
        if (decided->tail_ns > 200 * kMs)
          BASE_DEBUG(kTarget, "speech carried past the release; kept a longer tail", {"tail_ms", decided->tail_ns / kMs});
        return decided->tail_ns;
      }
      const bool long_ = std::get<TailPending>(decision).long_;
      const auto deadline = waited_from + (long_ ? 600ms : 200ms) + 100ms;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline || !microphone_.has_stream()) {
        BASE_DEBUG(kTarget, "finished before the post-release tail arrived");
        return (long_ ? 600 : 200) * kMs;
      }
      const auto generation = shared_->buffer_generation.load();
      pull(std::min<std::chrono::nanoseconds>(deadline - now, 10ms));
      if (shared_->buffer_generation.load() != generation && !recording()) {
        BASE_WARN(kTarget, "microphone stream changed during the post-release tail; finishing with the audio already captured");
        return requested;
      }
    }
  }

  void check_digital_silence(const CapturedAudio& audio) {
    const std::size_t measured = audio.samples.size() > audio.tail_samples ? audio.samples.size() - audio.tail_samples : 0;
    if (measured == 0 || options_.release_while_idle || !microphone_.has_stream()) return;
    if (!std::all_of(audio.samples.begin(), audio.samples.begin() + std::ptrdiff_t(measured),
                     [](float s) { return s == 0.0F; }))
      return;
    BASE_WARN(kTarget, "dictation audio was digital silence; reopening the microphone", {"device", device_name()});
    discontinuity_at_ = std::chrono::steady_clock::now();
    microphone_.close();
    ++shared_->buffer_generation;
    shared_->reopening = true;
    shared_->latest_buffer_end = 0;
    previous_end_.reset();
    reopen_wanted_ = true;
    reopen_at_ = std::chrono::steady_clock::now() + 250ms;
  }

  void reopen() {
    if (std::chrono::steady_clock::now() < reopen_at_) return;
    microphone_ = open_microphone(true);
    if (microphone_.has_stream()) {
      stream_opened();
    } else {
      reopen_at_ = std::chrono::steady_clock::now() + 250ms;
    }
  }

  void on(Cancel& c) {
    pending_.reset();
    take_.cancel();
    shared_->busy = false;
    (void)std::move(c.reply).send(true);
  }

  void on(SetReleaseWhileIdle& c) { options_.release_while_idle = c.on; }
  // The microphone layer switches when no recording needs the old stream.
  void on(ChooseMicrophone& c) {
    if (options_.device_override) return;
    options_.microphone = c.name;
    microphone_.set_saved_microphone(c.generation, std::move(c.name));
  }
  void on(Stop&) {}
  void on(AttachSink& c) {
    sink_ = std::move(c.sink);
    if (!microphone_.has_stream() && !microphone_.awaiting_answer()) reopen_wanted_ = true;
    (void)std::move(c.reply).send(true);
  }
  void on(DetachSink& c) {
    if (microphone_.has_stream()) catch_up(c.at_ns);
    auto taken = std::move(sink_);
    sink_.reset();
    (void)std::move(c.reply).send(std::move(taken));
  }

  void close_microphone() {
    microphone_.close();
    ++shared_->buffer_generation;
    shared_->latest_buffer_end = 0;
    previous_end_.reset();
    overflow_ = false;
    reopen_wanted_ = false;
    shared_->reopening = false;
  }

  void idle_step() {
    const bool idle = !recording() && !pending_ && !sink_ && !unacknowledged();
    hold_audio(idle && !options_.release_while_idle);
    if (options_.release_while_idle && idle && microphone_.has_stream()) {
      close_microphone();
    } else if ((!options_.release_while_idle || sink_) && !microphone_.has_stream() && !microphone_.awaiting_answer() &&
               !reopen_wanted_) {
      reopen_wanted_ = true;
      reopen_at_ = std::chrono::steady_clock::now() + 250ms;
      shared_->reopening = true;
    }
  }

  std::string device_name() const {
    std::lock_guard lock(shared_->device_mutex);
    return shared_->device_name;
  }

  // Declared first: the microphone opened in the constructor hangs it on its stream.
  std::shared_ptr<base::Doorbell> bell_ = std::make_shared<base::Doorbell>();
  OwnerOptions options_;
  std::shared_ptr<Shared> shared_;
  base::Receiver<AudioOwner::Control> controls_;
  base::Sender<MicNotice> notices_;
  base::Sender<AudioChunk> chunks_;
  mic::DictationMicrophone microphone_;
  Take take_;
  std::optional<PendingStart> pending_;
  std::optional<AttachedSink> sink_;
  std::optional<std::uint64_t> previous_end_;
  std::uint32_t rate_ = 0;
  bool programmatic_ = false;
  bool overflow_ = false;
  bool reopen_wanted_ = false;
  std::chrono::steady_clock::time_point reopen_at_{};
  std::optional<std::chrono::steady_clock::time_point> opened_at_;
  std::optional<std::chrono::steady_clock::time_point> discontinuity_at_;
};

}  // namespace

base::Result<std::unique_ptr<AudioOwner>> AudioOwner::start(OwnerOptions options) {
  auto owner = std::unique_ptr<AudioOwner>(new AudioOwner());
  owner->shared_ = std::make_shared<Shared>();
  {
    std::lock_guard lock(owner->shared_->device_mutex);
    owner->shared_->device_name = options.device_override.value_or(options.microphone.value_or("System default"));
  }
  auto [control_tx, control_rx] = base::unbounded_channel<Control>();
  auto [notice_tx, notice_rx] = base::unbounded_channel<MicNotice>();
  auto [chunk_tx, chunk_rx] = base::channel<AudioChunk>(kChunkQueue);
  owner->controls_.emplace(std::move(control_tx));
  owner->notices_.emplace(std::move(notice_rx));
  owner->chunks_.emplace(std::move(chunk_rx));
  auto state = std::make_shared<Owner>(std::move(options), owner->shared_, std::move(control_rx), std::move(notice_tx),
                                       std::move(chunk_tx));
  owner->thread_ = BASE_TRY(base::try_spawn("dictation-audio", [state]() mutable {
    state->run();
    state.reset();
  }));
  return owner;
}

AudioOwner::~AudioOwner() {
  if (controls_) (void)controls_->send(Control{Stop{}});
  if (thread_.joinable()) thread_.join();
}

template <class Reply, class Make>
std::expected<Reply, AudioOwner::Error> AudioOwner::ask(Make make) {
  auto [tx, rx] = base::oneshot<Reply>();
  if (!controls_->send(Control{make(std::move(tx))})) return std::unexpected(Error(ErrorKind::owner_stopped, kOwnerStopped));
  auto reply = rx.recv();
  if (!reply) return std::unexpected(Error(ErrorKind::owner_stopped, kOwnerStoppedBeforeReply));
  return std::move(*reply);
}

std::expected<bool, AudioOwner::Error> AudioOwner::begin(std::uint64_t press_ns, bool programmatic) {
  return ask<bool>([&](auto tx) { return Begin{press_ns, programmatic, std::move(tx)}; });
}

std::expected<void, AudioOwner::Error> AudioOwner::begin_programmatic(std::uint64_t press_ns) {
  auto accepted = begin(press_ns, true);
  if (!accepted) return std::unexpected(accepted.error());
  if (!*accepted) return std::unexpected(Error(ErrorKind::microphone_unavailable, "microphone-unavailable"));
  return {};
}

std::expected<bool, AudioOwner::Error> AudioOwner::mark_held(std::uint64_t at_ns) {
  return ask<bool>([&](auto tx) { return MarkHeld{at_ns, std::move(tx)}; });
}

std::expected<bool, AudioOwner::Error> AudioOwner::confirm_hold() {
  return ask<bool>([&](auto tx) { return ConfirmHold{std::move(tx)}; });
}

std::expected<std::optional<CapturedAudio>, AudioOwner::Error> AudioOwner::finish(std::uint64_t release_ns,
                                                                                    std::chrono::nanoseconds tail) {
  return ask<std::optional<CapturedAudio>>([&](auto tx) { return Finish{release_ns, tail, std::move(tx)}; });
}

std::expected<void, AudioOwner::Error> AudioOwner::cancel() {
  auto done = ask<bool>([&](auto tx) { return Cancel{std::move(tx)}; });
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, AudioOwner::Error> AudioOwner::set_release_while_idle(bool on) {
  if (!controls_->send(Control{SetReleaseWhileIdle{on}})) return std::unexpected(Error(ErrorKind::owner_stopped, kOwnerStopped));
  return {};
}

std::expected<void, AudioOwner::Error> AudioOwner::choose_microphone(std::uint64_t generation,
                                                                   std::optional<std::string> name) {
  if (!controls_->send(Control{ChooseMicrophone{generation, std::move(name)}})) {
    return std::unexpected(Error(ErrorKind::owner_stopped, kOwnerStopped));
  }
  return {};
}

std::expected<void, AudioOwner::Error> AudioOwner::attach_capture_sink(
    std::uint64_t at_ns, std::shared_ptr<capture_host::sink::CaptureSink> sink) {
  auto done = ask<bool>([&](auto tx) { return AttachSink{AttachedSink{std::move(sink), at_ns}, std::move(tx)}; });
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<std::optional<AttachedSink>, AudioOwner::Error> AudioOwner::detach_capture_sink(std::uint64_t at_ns) {
  return ask<std::optional<AttachedSink>>([&](auto tx) { return DetachSink{at_ns, std::move(tx)}; });
}

void AudioOwner::hang(std::shared_ptr<base::Doorbell> bell) {
  bell_ = std::move(bell);
  chunks_->hang(bell_);
  notices_->hang(bell_);
}

std::expected<std::vector<AudioChunk>, AudioOwner::Error> AudioOwner::take_chunks(std::chrono::nanoseconds wait) {
  std::vector<AudioChunk> out;
  std::expected<AudioChunk, base::RecvTimeoutError> first = std::unexpected(base::RecvTimeoutError::timeout);
  const auto take = [this] {
    auto got = chunks_->try_recv();
    if (got) return std::expected<AudioChunk, base::RecvTimeoutError>(std::move(*got));
    return std::expected<AudioChunk, base::RecvTimeoutError>(
        std::unexpect, got.error() == base::TryRecvError::disconnected ? base::RecvTimeoutError::disconnected
                                                                        : base::RecvTimeoutError::timeout);
  };
  if (bell_) {
    first = take();
    if (!first && first.error() == base::RecvTimeoutError::timeout) {
      const auto now = std::chrono::steady_clock::now();
      const auto deadline = wait > std::chrono::steady_clock::time_point::max() - now
                                ? std::chrono::steady_clock::time_point::max()
                                : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
      (void)bell_->wait_until(deadline);
      first = take();
    }
  } else {
    first = chunks_->recv_timeout(wait);
  }
  if (!first) {
    if (first.error() == base::RecvTimeoutError::disconnected) {
      return std::unexpected(Error(ErrorKind::owner_stopped, kOwnerStopped));
    }
    return out;
  }
  out.push_back(std::move(*first));
  while (out.size() < kChunkQueue) {
    auto more = chunks_->try_recv();
    if (!more) break;
    out.push_back(std::move(*more));
  }
  return out;
}

std::optional<MicNotice> AudioOwner::next_notice() {
  while (true) {
    std::optional<MicNotice> next;
    {
      std::lock_guard lock(held_mutex_);
      if (!held_notices_.empty()) {
        next = std::move(held_notices_.front());
        held_notices_.pop_front();
      }
    }
    if (!next) {
      auto received = notices_->try_recv();
      if (!received) return std::nullopt;
      next = std::move(*received);
    }
    const bool restored = std::holds_alternative<RestoredNotice>(next->kind);
    if (restored || next->capture_generation == shared_->capture_generation.load()) return next;
    BASE_DEBUG(kTarget, "ignored stale capture notification", {"capture_generation", next->capture_generation});
  }
}

std::optional<InterruptedCapture> AudioOwner::take_interrupted_capture() {
  std::lock_guard lock(held_mutex_);
  while (auto received = notices_->try_recv()) held_notices_.push_back(std::move(*received));
  const std::uint64_t current = shared_->capture_generation.load();
  for (auto& notice : held_notices_) {
    if (notice.capture_generation != current) continue;
    if (std::holds_alternative<OpenFailedNotice>(notice.kind)) return CaptureLost{};
    std::optional<CapturedAudio>* audio = nullptr;
    if (auto* gap = std::get_if<GapNotice>(&notice.kind); gap && gap->recording) audio = &gap->audio;
    if (auto* cut = std::get_if<InterruptedNotice>(&notice.kind); cut && cut->recording) audio = &cut->audio;
    if (audio == nullptr) continue;
    if (!*audio) return CaptureLost{};
    InterruptedCapture kept = std::move(**audio);
    audio->reset();
    return kept;
  }
  return std::nullopt;
}

void AudioOwner::drop_interrupted_capture() {
  std::lock_guard lock(held_mutex_);
  const std::uint64_t current = shared_->capture_generation.load();
  for (auto& notice : held_notices_) {
    if (notice.capture_generation != current) continue;
    if (auto* gap = std::get_if<GapNotice>(&notice.kind); gap && gap->recording && !gap->audio) {
      gap->kept = false;
      return;
    }
    if (auto* cut = std::get_if<InterruptedNotice>(&notice.kind); cut && cut->recording && !cut->audio) {
      cut->kept = false;
      return;
    }
  }
}

std::optional<std::uint64_t> oldest_unacknowledged_event(suppression::PendingQueue& queue) {
  return suppression::tap::oldest_pending(queue);
}

std::string AudioOwner::device_name() const {
  std::lock_guard lock(shared_->device_mutex);
  return shared_->device_name;
}

}  // namespace tavrin::dictation::audio
