#include "capture_host/capture_host.hpp"

#include <algorithm>
#include <utility>
#include <array>
#include <cstdlib>
#include <mutex>

#include "app_settings/apply.hpp"
#include "app_settings/settings.hpp"
#include "audio/instant.hpp"
#include "base/log.hpp"
#include "base/resident.hpp"
#include "base/thread.hpp"
#include "capture_host/host_slots.hpp"
#include "capture_host/kept_so_far.hpp"
#include "capture_host/screen_access.hpp"
#include "capture_host/sink/capture_sink.hpp"
#include "capture_host/sink/sink.hpp"
#include "desktop/permission_guide.hpp"
#include "marvex_capture/capture/session.hpp"

namespace tavrin::capture_host {
namespace {

constexpr std::size_t kEventQueue = 64;
constexpr std::size_t kInputQueue = 1024;
constexpr std::size_t kFinishQueue = 2;
constexpr std::size_t kSinkQueue = 512;
constexpr std::size_t kTrackLimit = 19'200'000;  // 20 minutes at 16 kHz
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr auto kShutdownBudget = std::chrono::seconds(2);
// How long after the last capture settled its freed memory is given back: by then its threads
// have ended. The capsule may still show the outcome; it gives back its own when it hides.
constexpr std::uint64_t kReleaseAfterSettling = 12'000'000'000;

using Clock = std::chrono::steady_clock;

// --- Process-wide slots ----------------------------------------------------------------------

// The engine, built by the first host's factory, serves every later host: it and its events
// thread live as long as the process.
struct EngineSlot {
  std::mutex mutex;
  std::shared_ptr<engine::Starter> engine;
  std::optional<base::Sender<engine::CaptureEvent>> events;
  // Whether the captures the app left unfinished were taken up (once per process).
  bool recovered = false;
};
EngineSlot& engine_slot() {
  static EngineSlot slot;
  return slot;
}

struct ProgressRef {
  std::mutex mutex;
  std::weak_ptr<CaptureProgress> progress;
};
ProgressRef& progress_ref() {
  static ProgressRef ref;
  return ref;
}

std::atomic<bool> g_hand_off_running{false};

// --- The app's side of the engine ------------------------------------------------------------

class AppHost final : public engine::EngineHost {
 public:
  explicit AppHost(base::Sender<engine::CaptureEvent> events) : events_(std::move(events)) {}
  void event(engine::CaptureEvent event) override {
    auto sent = events_.try_send(std::move(event));
    if (!sent && sent.error().is_full())
      BASE_WARN(kTarget, "capture event queue is full; dropping an event", {"event", engine::describe(sent.error().value)});
  }
  void log(std::string_view text) override { BASE_INFO(kTarget, text); }
  void metric(std::string_view name, double ms) override {
    BASE_DEBUG("tavrin::capture", "capture metric", {"name", name}, {"ms", ms});
  }
  engine::Exclusions exclusions() override { return own_window_exclusions(); }

 private:
  base::Sender<engine::CaptureEvent> events_;
};

void apply_event(const engine::CaptureEvent& event) {
  if (event.kind != engine::CaptureEvent::Kind::progress) return;
  BASE_INFO(kTarget, "capture progress", {"bundle", event.bundle}, {"stage", stage_name(event.stage)});
  std::shared_ptr<CaptureProgress> progress;
  {
    std::lock_guard lock(progress_ref().mutex);
    progress = progress_ref().progress.lock();
  }
  if (!progress) return;
  std::lock_guard lock(progress->mutex);
  auto* entry = progress->find(event.bundle);
  if (entry == nullptr) return;
  if (event.stage == CaptureStage::recording) {
    if (!entry->stopped) {
      entry->live = true;
      progress->publish();
    }
  } else if (event.stage >= CaptureStage::stopping && event.stage <= CaptureStage::writing) {
    if (entry->stopped && !entry->stopped->second) {
      entry->stopped->first = event.stage;
      progress->publish();
    }
  }
}

Worker make_worker(const HostSeams& seams, std::string name, std::function<void()> body, base::Report* failure) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto started = seams.spawn(std::move(name), [body = std::move(body), done] {
    body();
    done->store(true);
  });
  if (!started) {
    if (failure != nullptr) *failure = started.error();
    return Worker{{}, nullptr};
  }
  return Worker{std::move(*started), done};
}

// --- The microphone track -------------------------------------------------------------------

}  // namespace

// --- Threads ---------------------------------------------------------------------------------

void join_within(Worker& worker, Clock::time_point deadline, std::string_view name) {
  if (!worker.thread.joinable()) return;
  // At least one poll, so that a thread told to stop just now gets its 5 ms.
  do {
    if (worker.done->load()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (Clock::now() < deadline);
  if (worker.done->load()) {
    worker.thread.join();
    return;
  }
  BASE_WARN(kTarget, "capture thread did not stop in time; leaving it", {"thread", name});
  worker.thread.detach();
}

std::shared_ptr<engine::EngineHost> make_app_host(base::Sender<engine::CaptureEvent> events) {
  return std::make_shared<AppHost>(std::move(events));
}

// --- The host --------------------------------------------------------------------------------

struct CaptureHost::ActiveCapture {
  base::Sender<StopNotice> stop;
  std::shared_ptr<sink::CaptureSink> sink;
  std::filesystem::path bundle;
  Worker thread;
  std::uint64_t started_ns = 0;
  // Set by the capture thread once the screen source ended by itself; the host then ends the
  // capture as a stop would.
  std::shared_ptr<std::atomic<bool>> screen_ended;
  // What other sound does while the capture records; given back when the capture ends.
  std::optional<audio::recording_environment::Token> lease;
};

struct CaptureHost::FinishJob {
  std::filesystem::path bundle;
  marvex_capture::audio::RecordedAudio audio;
  std::shared_ptr<engine::Sealed> sealed;
};

namespace {

struct CaptureThread {
  CaptureTarget target;
  std::shared_ptr<engine::Starter> starter;
  std::optional<base::Receiver<sink::AudioBlock>> audio;
  std::optional<base::Receiver<StopNotice>> stop;
  std::filesystem::path bundle;
  std::uint64_t started_ns = 0;
  std::shared_ptr<CaptureProgress> progress;
  std::shared_ptr<InputState> input;
  std::shared_ptr<PenAndInk> pen_and_ink;
  std::function<std::unique_ptr<sink::TrackResampler>(std::uint32_t rate)> make_resampler;
  std::function<std::function<void()>()> watch_input;
  std::shared_ptr<std::atomic<bool>> screen_ended;
};

void clear_input_of(InputState& input, const std::filesystem::path& bundle) {
  std::lock_guard lock(input.mutex);
  if (input.capture != bundle) return;
  input.capture.reset();
  input.live = false;
  input.sink.reset();
}

}  // namespace

// One capture's "capture-audio" thread: starts the recording, collects its audio until the sink
// closes, then seals it into a finish job or drops it, as the stop notice says.
template <class Job>
static void run_capture(CaptureThread& t, base::Sender<Job> finish_jobs) {
  auto configuration = t.starter->resolve(t.target);
  auto recording = configuration ? t.starter->start(*configuration, t.bundle, t.started_ns)
                                 : std::expected<std::unique_ptr<engine::Recording>, Error>(
                                       std::unexpect, configuration.error());
  if (!recording) {
    BASE_ERROR(kTarget, "could not start the capture", {"error", recording.error().message()});
    t.audio.reset();
    remove_capture(t.bundle);
    settle_locked(*t.progress, t.bundle, CaptureStage::failed, nullptr, recording.error().message());
    return;
  }
  bool live = false;
  {
    std::lock_guard lock(t.input->mutex);
    if (t.input->capture == t.bundle) {
      live = true;
      t.input->live = true;
      t.input->first_press = t.progress;
      t.input->sink = (*recording)->input_sink();
      t.input->start_ns = t.started_ns;
      t.pen_and_ink->pen.set_pen(false);
      t.pen_and_ink->pen.set_press_time(std::nullopt);
      t.pen_and_ink->pen.set_pending_stroke(false);
    }
  }
  // The desktop's pointer and keys are watched only while this capture takes input, and the ink
  // overlay shows its ink meanwhile.
  std::function<void()> stop_watch = live && t.watch_input ? t.watch_input() : nullptr;
  bool shows_ink = false;
  if (live) {
    if (auto source = (*recording)->ink()) {
      t.pen_and_ink->ink.set_running(ink::Running{std::move(source), t.started_ns});
      shows_ink = true;
    }
  }
  const auto end_input = [&] {
    clear_input_of(*t.input, t.bundle);
    if (stop_watch) std::exchange(stop_watch, nullptr)();
    if (std::exchange(shows_ink, false)) t.pen_and_ink->ink.set_running(std::nullopt);
  };
  sink::MicrophoneTrack track;
  track.capacity = kTrackLimit;
  track.start_ns = t.started_ns;
  track.make_resampler = t.make_resampler;
  // The narration and the ink go to disk as they come, for a rebuild after the app's death.
  KeptSoFar kept(t.bundle);
  const auto ink_source = (*recording)->ink();
  auto last_check = Clock::now();
  while (true) {
    auto block = t.audio->recv_timeout(kPoll);
    if (block) {
      sink::push_capture_audio(track, block->samples, block->rate, block->end_ns);
    } else if (block.error() == base::RecvTimeoutError::disconnected) {
      break;
    }
    if (Clock::now() - last_check < kPoll) continue;
    last_check = Clock::now();
    kept.narration(track);
    if (ink_source) kept.ink(ink_source().strokes);
    if (auto failure = (*recording)->screen_failure()) {
      // A refused consent reads as a missing permission does at the start.
      if (*failure == marvex_capture::capture::kScreenAccessRefused) failure = "Screen Recording is off for Tavrin";
      BASE_ERROR(kTarget, "the capture's screen source failed", {"error", *failure});
      end_input();
      t.audio.reset();
      (*recording)->cancel();
      remove_capture(t.bundle);
      settle_locked(*t.progress, t.bundle, CaptureStage::failed, nullptr, *failure);
      return;
    }
    if (!t.screen_ended->load()) {
      if (auto ended = (*recording)->screen_ended()) {
        // Nothing more comes from the screen: the capture ends here rather than record on
        // without pictures, and what it recorded is written as at a stop.
        BASE_WARN(kTarget, "the screen source ended; the capture stops and keeps what it recorded",
                  {"bundle", t.bundle}, {"reason", *ended});
        t.screen_ended->store(true);
      }
    }
  }
  end_input();
  auto notice = t.stop->recv();
  if (!notice || !notice->stop_ns) {
    kept.close();
    (*recording)->cancel();
    // What the capture kept as it went goes with the rest of it.
    remove_capture(t.bundle);
    settle_locked(*t.progress, t.bundle, CaptureStage::cancelled);
    return;
  }
  kept.close();
  std::shared_ptr<engine::Sealed> sealed = (*recording)->stop(*notice->stop_ns);
  sink::LastAudio last;
  if (track.first_ns) last.end_ns = track.last_end_ns;
  auto audio = sink::finish_recorded_audio(track, *notice->stop_ns, last, sealed ? sealed->movie_ms() : 0);
  if (auto queued = finish_jobs.try_send(Job{t.bundle, std::move(audio), sealed}); !queued) {
    BASE_WARN(kTarget, "no room to write the capture; discarding it");
    sealed->cancel();
    settle_locked(*t.progress, t.bundle, CaptureStage::cancelled);
  }
}

CaptureHost::CaptureHost(StartOptions options, HostSeams seams) : options_(std::move(options)), seams_(std::move(seams)) {
  if (!options_.pen_and_ink) options_.pen_and_ink = std::make_shared<PenAndInk>();
}

CaptureHost::~CaptureHost() {
  // Dropping the senders ends the workers; a capture still recording drops its recording. No
  // thread is waited for here: the microphone may still feed a capture's sink.
  if (active_ && active_->thread.thread.joinable()) active_->thread.thread.detach();
  active_.reset();
  finish_jobs_.reset();
  retention_stop_.reset();
  for (auto* worker : {finisher_ ? &*finisher_ : nullptr, retention_ ? &*retention_ : nullptr})
    if (worker != nullptr && worker->thread.joinable()) worker->thread.detach();
  for (auto& ended : ended_threads_)
    if (ended.thread.joinable()) ended.thread.detach();
}

namespace {

// The seams a caller left empty take the app's own.
void fill_default_seams(HostSeams& seams) {
  if (!seams.now) seams.now = audio::instant::host_now_ns;
  if (!seams.settings) seams.settings = capture_settings;
  if (!seams.spawn)
    seams.spawn = [](std::string name, std::function<void()> body) { return base::try_spawn(std::move(name), std::move(body)); };
  if (!seams.screen_readable) seams.screen_readable = [] { return screen_access::usable(); };
  if (!seams.replay) seams.replay = replay::ReplayState::process_wants();
  if (!seams.replay_screen) seams.replay_screen = [] { return screen_access::status(); };
  if (!seams.permission_refused) seams.permission_refused = desktop::permission_guide::maybe_start_legacy_cleanup;
  if (!seams.recording_behaviour)
    seams.recording_behaviour = [] { return audio::recording_environment::applied_settings().behaviour; };
}

// The process's engine and its events thread, started by the first host.
base::Result<std::shared_ptr<engine::Starter>> process_engine(const HostSeams& seams) {
  auto& slot = engine_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.engine) {
    if (!seams.engine) return std::unexpected(base::Report("there is no capture engine in this build"));
    auto [events, received] = base::channel<engine::CaptureEvent>(kEventQueue);
    auto shared_events = std::make_shared<base::Receiver<engine::CaptureEvent>>(std::move(received));
    base::Report failure("could not start a thread");
    auto thread = make_worker(seams, "capture-events", [shared_events] {
      while (auto event = shared_events->recv()) apply_event(*event);
    }, &failure);
    if (!thread.done) return std::unexpected(failure);
    thread.thread.detach();  // process-wide: it ends with the process
    auto built = seams.engine(make_app_host(events));
    if (!built) return std::unexpected(base::Report(built.error()));
    slot.engine = *built;
    slot.events = std::move(events);
  }
  return slot.engine;
}

// Takes up the captures the app left unfinished, once per process.
void recover_once(const HostSeams& seams) {
  bool recover_now = false;
  {
    std::lock_guard lock(engine_slot().mutex);
    recover_now = seams.recover && !std::exchange(engine_slot().recovered, true);
  }
  if (!recover_now) return;
  const auto settings = seams.settings();
  const std::filesystem::path folder = settings.folder ? std::filesystem::path(*settings.folder) : builtin_captures_folder();
  base::Report failure("could not start a thread");
  auto worker = make_worker(seams, "capture-recovery", [recover = seams.recover, folder] { recover(folder); }, &failure);
  // Process-wide, as the bundles it rebuilds are no host's: it ends when they are written.
  if (worker.done) worker.thread.detach();
}

// The process's input state and its capture-input thread, started by the first host.
base::Result<std::shared_ptr<InputState>> process_input(const HostSeams& seams) {
  auto& slot = input_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.state) {
    auto [events, received] = base::channel<InputEvent>(kInputQueue);
    auto shared_events = std::make_shared<base::Receiver<InputEvent>>(std::move(received));
    auto state = std::make_shared<InputState>();
    base::Report failure("could not start a thread");
    auto worker = make_worker(seams, "capture-input", [shared_events, state] {
      CapsuleHitTest capsule;
      while (auto event = shared_events->recv()) forward_input(*event, *state, capsule);
    }, &failure);
    if (!worker.done) return std::unexpected(failure);
    worker.thread.detach();
    slot.state = state;
    slot.events = std::move(events);
  }
  return slot.state;
}

// The host's "capture-retention" thread, which passes over the captures folder while no capture
// is pending, until the returned sender tells it to stop.
base::Result<std::pair<base::Sender<bool>, Worker>> start_retention(const HostSeams& seams,
                                                                   std::shared_ptr<CaptureProgress> progress) {
  auto [stop, received] = base::channel<bool>(1);
  auto shared_stop = std::make_shared<base::Receiver<bool>>(std::move(received));
  auto s = seams;
  base::Report failure("could not start a thread");
  auto worker = make_worker(seams, "capture-retention", [shared_stop, progress, s] {
    auto wait = s.retention_first;
    while (true) {
      auto stopped = shared_stop->recv_timeout(wait);
      if (stopped || stopped.error() == base::RecvTimeoutError::disconnected) return;
      bool busy = false;
      {
        std::lock_guard lock(progress->mutex);
        busy = !progress->pending.empty();
      }
      if (busy) {
        wait = s.retention_busy;
        continue;
      }
      const auto settings = s.settings();
      const std::filesystem::path folder = settings.folder ? std::filesystem::path(*settings.folder) : builtin_captures_folder();
      std::error_code error;
      if (s.retention_pass && std::filesystem::is_directory(folder, error))
        s.retention_pass(folder, settings.media_days, settings.bundle_days);
      wait = s.retention_every;
    }
  }, &failure);
  if (!worker.done) return std::unexpected(failure);
  return std::pair{std::move(stop), std::move(worker)};
}

}  // namespace

std::expected<std::unique_ptr<CaptureHost>, Error> CaptureHost::start(const StartOptions& options, HostSeams seams) {
  fill_default_seams(seams);
  BASE_INFO(kTarget, "Annotate is on: `tavrin annotate` is available");
  const auto fail = [](const base::Report& report) {
    BASE_WARN(kTarget, "could not start the capture host", {"error", report.message()});
    return std::unexpected(Error(ErrorKind::failed, "could not start the capture host"));
  };

  std::unique_ptr<CaptureHost> host(new CaptureHost(options, seams));
  // A narrated replay still recording goes when the replay buffer stops.
  if (!host->seams_.replay->discard_narration)
    host->seams_.replay->discard_narration = [raw = host.get()] { raw->discard_narration(); };
  auto engine = process_engine(host->seams_);
  if (!engine) return fail(engine.error());
  host->starter_ = std::move(*engine);
  host->progress_ = std::make_shared<CaptureProgress>();
  {
    std::lock_guard lock(progress_ref().mutex);
    progress_ref().progress = host->progress_;
  }
  base::Report failure("could not start a thread");
  {
    auto [jobs, received] = base::channel<FinishJob>(kFinishQueue);
    auto shared_jobs = std::make_shared<base::Receiver<FinishJob>>(std::move(received));
    auto progress = host->progress_;
    auto copy = host->seams_.copy_to_clipboard;
    auto worker = make_worker(host->seams_, "capture-finish", [shared_jobs, progress, copy] {
      const auto finish = [&](FinishJob job) {
        auto outcome = job.sealed->finish(std::move(job.audio));
        // The recording, its frames and the encoder go before the capture is settled.
        job.sealed.reset();
        // The manifest or the recovery record holds the strokes now.
        if (outcome) remove_ink_log(job.bundle);
        restrict_bundle(job.bundle);
        if (!outcome) {
          BASE_ERROR(kTarget, "capture failed", {"error", outcome.error().message()});
          settle_locked(*progress, job.bundle, CaptureStage::failed);
          return;
        }
        BASE_INFO(kTarget, "capture written", {"bundle", job.bundle}, {"duration_ms", outcome->duration_ms},
                  {"summary", outcome->summary});
        BASE_INFO(kTarget, "capture finished", {"bundle", job.bundle}, {"words", outcome->words},
                  {"gaps", outcome->gaps}, {"missing_transcript", outcome->missing_transcript.value_or("")});
        if (copy) {
          if (auto copied = copy(job.bundle); !copied)
            BASE_WARN(kTarget, "could not copy the capture", {"error", copied.error().message()});
        }
        settle_locked(*progress, job.bundle, CaptureStage::done, &*outcome);
      };
      while (auto job = shared_jobs->recv()) {
        finish(std::move(*job));
        release_freed_memory();
      }
    }, &failure);
    if (!worker.done) return fail(failure);
    host->finish_jobs_ = std::move(jobs);
    host->finisher_ = std::move(worker);
  }
  recover_once(host->seams_);
  auto input = process_input(host->seams_);
  if (!input) return fail(input.error());
  host->input_ = std::move(*input);
  {
    // The process's one input thread follows the pen and capsule of the latest host.
    std::lock_guard lock(host->input_->mutex);
    if (host->input_->pen_and_ink != host->options_.pen_and_ink) {
      host->input_->pen_and_ink = host->options_.pen_and_ink;
      host->input_->capsule_seen = 0;
    }
  }
  auto retention = start_retention(host->seams_, host->progress_);
  if (!retention) return fail(retention.error());
  host->retention_stop_ = std::move(retention->first);
  host->retention_ = std::move(retention->second);
  return host;
}

std::optional<CodedError> CaptureHost::check_capacity() {
  if (!finish_jobs_) return CodedError{"busy", "Tavrin is stopping"};
  std::size_t count = 0;
  {
    std::lock_guard lock(progress_->mutex);
    count = std::size_t(std::ranges::count_if(progress_->pending, [](const PendingCapture& p) { return !p.discarded; }));
  }
  if (active_ && count > 0) --count;
  if (count >= 2) return CodedError{"busy", std::to_string(count) + " captures are still being written; try again shortly"};
  return std::nullopt;
}

std::expected<CaptureReport, CodedError> CaptureHost::start_capture(std::uint64_t now_ns, dictation::audio::AudioOwner* owner,
                                                                    const CaptureTarget& target) {
  if (active_) return report(false, std::nullopt);
  if (auto refused = check_capacity()) return std::unexpected(*refused);
  if (!seams_.screen_readable() && screen_access::status() != screen_access::ScreenAccess::Granted) {
    seams_.permission_refused(0);
    return std::unexpected(CodedError{"permission", "Tavrin can't read the screen in this session; Annotate needs an X11 session"});
  }
  if (const auto missing = seams_.missing_permission ? seams_.missing_permission() : std::nullopt) {
    seams_.permission_refused(*missing);
    return std::unexpected(
        CodedError{"permission", std::string(*missing == 1 ? "Microphone" : "Accessibility (key posting through XTest)") +
                                    " is off for Tavrin"});
  }
  if (!finish_jobs_) return std::unexpected(CodedError{"busy", "Tavrin is stopping"});
  std::erase_if(ended_threads_, [](Worker& w) {
    if (!w.done || !w.done->load()) return false;
    if (w.thread.joinable()) w.thread.join();
    return true;
  });
  const auto settings = seams_.settings();
  const std::filesystem::path folder = settings.folder ? std::filesystem::path(*settings.folder) : builtin_captures_folder();
  auto bundle = name_new_capture(folder);
  if (!bundle) return std::unexpected(CodedError{"failed", bundle.error().message()});
  auto [sink, audio] = sink::channel_sink(kSinkQueue);
  if (owner != nullptr && seams_.attach_sink) {
    if (auto attached = seams_.attach_sink(*owner, now_ns, sink); !attached) {
      remove_capture(*bundle);
      return std::unexpected(CodedError{"failed", attached.error().message()});
    }
  }
  {
    std::lock_guard lock(progress_->mutex);
    progress_->add(*bundle, now_ns, static_cast<std::uint8_t>(target.kind));
  }
  set_input_capture(*input_, *bundle);
  auto [stop, stop_received] = base::channel<StopNotice>(1);
  auto screen_ended = std::make_shared<std::atomic<bool>>(false);
  auto context = std::make_shared<CaptureThread>(CaptureThread{target, starter_, std::move(audio), std::move(stop_received),
                                                               *bundle, now_ns, progress_, input_,
                                                               options_.pen_and_ink, seams_.make_resampler,
                                                               seams_.watch_input, screen_ended});
  base::Report failure("could not start a thread");
  auto jobs = *finish_jobs_;
  auto thread = make_worker(seams_, "capture-audio", [context, jobs] {
    run_capture<FinishJob>(*context, jobs);
    // A capture that was cancelled, discarded or failed has let go of its recording by now.
    release_freed_memory();
  }, &failure);
  if (!thread.done) {
    if (owner != nullptr && seams_.detach_sink) (void)seams_.detach_sink(*owner, now_ns);
    // Input must not be stamped for a bundle that is about to go.
    set_input_capture(*input_, std::nullopt);
    remove_capture(*bundle);
    settle_locked(*progress_, *bundle, CaptureStage::failed);
    return std::unexpected(CodedError{"failed", failure.message()});
  }
  BASE_INFO(kTarget, "capture started", {"bundle", *bundle}, {"target", describe(target)});
  std::optional<audio::recording_environment::Token> lease;
  if (options_.recording_environment && seams_.take_lease)
    lease.emplace(seams_.take_lease(*options_.recording_environment, seams_.recording_behaviour()));
  active_ = std::make_unique<ActiveCapture>(
      ActiveCapture{std::move(stop), std::move(sink), *bundle, std::move(thread), now_ns, screen_ended, std::move(lease)});
  return report(true, std::nullopt);
}

CaptureReport CaptureHost::end_capture(std::uint64_t now_ns, dictation::audio::AudioOwner* owner, CaptureEnd end) {
  auto active = std::move(active_);
  if (!active) return report(false, std::nullopt);
  set_input_capture(*input_, std::nullopt);
  if (owner != nullptr && seams_.detach_sink) {
    if (auto closed = seams_.detach_sink(*owner, now_ns); !closed)
      BASE_WARN(kTarget, "could not close the capture sink", {"error", closed.error().message()});
  }
  // The sink's last sender goes with it, which tells the capture thread that its audio ended.
  active->sink.reset();
  {
    std::lock_guard lock(progress_->mutex);
    if (auto* entry = progress_->find(active->bundle)) {
      entry->stopped = std::pair{CaptureStage::stopping, end != CaptureEnd::finish};
      entry->discarded = end == CaptureEnd::discard;
      progress_->publish();
    }
  }
  (void)active->stop.try_send(end == CaptureEnd::finish ? StopNotice{now_ns} : StopNotice{});
  ended_threads_.push_back(std::move(active->thread));
  static constexpr const char* names[] = {"Finish", "Cancel", "Discard"};
  BASE_INFO(kTarget, "capture ended", {"bundle", active->bundle}, {"end", names[static_cast<std::size_t>(end)]});
  auto out = report(true, end == CaptureEnd::discard ? std::nullopt : std::optional(active->bundle));
  // The answer says what became of it at once; the capture thread settles it the same way.
  if (end == CaptureEnd::cancel) out.last = LastCapture{active->bundle, CaptureStage::cancelled, {}, {}, {}, {}};
  return out;
}

std::expected<CaptureReport, CodedError> CaptureHost::hand_off(CaptureAction action) {
  std::optional<std::filesystem::path> bundle;
  {
    std::lock_guard lock(progress_->mutex);
    if (progress_->last && progress_->last->stage == CaptureStage::done) bundle = progress_->last->bundle;
  }
  if (!bundle) return std::unexpected(CodedError{"failed", "no written capture"});
  if (g_hand_off_running.exchange(true)) return report(false, std::nullopt);
  auto run = seams_.hand_off;
  auto started = seams_.spawn("capture-hand-off", [run, bundle = *bundle, action] {
    if (run) {
      if (auto done = run(bundle, action); !done)
        BASE_WARN(kTarget, "capture hand-off failed", {"error", done.error().message()},
                  {"how", action == CaptureAction::paste ? "Paste" : "Inspect"});
    }
    g_hand_off_running.store(false);
  });
  if (!started) {
    g_hand_off_running.store(false);
    return std::unexpected(CodedError{"failed", "could not start the capture hand-off: " + started.error().message()});
  }
  started->detach();
  return report(true, std::nullopt);
}

CaptureReport CaptureHost::report(bool changed, std::optional<std::filesystem::path> bundle) {
  CaptureReport out;
  out.changed = changed;
  std::lock_guard lock(progress_->mutex);
  std::optional<std::filesystem::path> recording;
  if (active_) {
    recording = active_->bundle;
    out.recording = true;
    out.bundle = active_->bundle;
    const auto now_ns = now();
    out.elapsed_ms = now_ns > active_->started_ns ? (now_ns - active_->started_ns) / 1'000'000 : 0;
  } else {
    out.bundle = std::move(bundle);
  }
  // A cancelled capture is not written: it is on its way out, not among those being finished.
  for (const auto& p : progress_->pending)
    if (!p.discarded && p.bundle != recording && !(p.stopped && p.stopped->second)) out.finishing.push_back(p.bundle);
  out.last = progress_->last;
  return out;
}

void CaptureHost::reap(std::uint64_t now_ns, dictation::audio::AudioOwner* owner) {
  if (active_ && active_->screen_ended->load() && !active_->thread.done->load()) {
    (void)end_capture(now_ns, owner, CaptureEnd::finish);
    return;
  }
  if (!active_ || !active_->thread.done->load()) return;
  auto active = std::move(active_);
  set_input_capture(*input_, std::nullopt);
  if (owner != nullptr && seams_.detach_sink) (void)seams_.detach_sink(*owner, now_ns);
  ended_threads_.push_back(std::move(active->thread));
}

std::expected<CaptureReport, CodedError> CaptureHost::handle(const CaptureRequest& request,
                                                             dictation::audio::AudioOwner* owner) {
  const auto at = now();
  reap(at, owner);
  switch (request.kind) {
    case CaptureRequest::Kind::target: return start_capture(at, owner, request.target);
    case CaptureRequest::Kind::discard: return end_capture(at, owner, CaptureEnd::discard);
    case CaptureRequest::Kind::paste_latest: return hand_off(CaptureAction::paste);
    case CaptureRequest::Kind::inspect_latest: return hand_off(CaptureAction::inspect);
    case CaptureRequest::Kind::annotate: break;
  }
  switch (request.command) {
    case AnnotateCommand::start: return start_capture(at, owner, CaptureTarget{});
    case AnnotateCommand::stop: return end_capture(at, owner, CaptureEnd::finish);
    case AnnotateCommand::cancel: return end_capture(at, owner, CaptureEnd::cancel);
    case AnnotateCommand::toggle:
      reap(at, owner);
      if (!active_) return start_capture(at, owner, CaptureTarget{});
      return end_capture(at, owner, CaptureEnd::finish);
    case AnnotateCommand::status: return report(false, std::nullopt);
    case AnnotateCommand::replay: break;
  }
  return export_last_clip(at);
}

void CaptureHost::update(std::uint64_t now_ns, dictation::audio::AudioOwner* owner) {
  reap(now_ns, owner);
  release_after_settling(now_ns);
}

bool CaptureHost::wants_turns() const {
  if (active_ || narration_) return true;
  std::lock_guard lock(progress_->mutex);
  if (!progress_->pending.empty()) return true;
  return progress_->last && progress_->last->bundle != released_for_;
}

void CaptureHost::release_after_settling(std::uint64_t now_ns) {
  if (active_ || narration_) return;
  std::optional<std::filesystem::path> settled;
  {
    std::lock_guard lock(progress_->mutex);
    if (!progress_->pending.empty() || !progress_->last) return;
    settled = progress_->last->bundle;
  }
  if (settled == released_for_) return;
  if (settled != settled_seen_) {
    settled_seen_ = settled;
    settled_seen_ns_ = now_ns;
    return;
  }
  if (now_ns - settled_seen_ns_ < kReleaseAfterSettling) return;
  released_for_ = settled;
  release_freed_memory();
  // With the heap's live bytes, which a test compares from capture to capture where the resident
  // memory says nothing (a sanitizer build's allocator keeps what is freed).
  BASE_DEBUG(kTarget, "gave back the memory of the settled captures", {"bundle", *settled},
             {"heap_bytes", base::resident::live_heap_bytes()});
}

std::expected<std::string, CodedError> CaptureHost::run_action(std::uint8_t action, dictation::audio::AudioOwner* owner) {
  CaptureRequest request;
  request.command = action == 0 ? AnnotateCommand::start : AnnotateCommand::stop;
  auto done = handle(request, owner);
  if (!done) return std::unexpected(done.error());
  if (!done->changed) return std::string(action == 0 ? "A capture is already recording" : "No capture is recording");
  return std::string(action == 0 ? "Started a capture" : "Stopped the capture");
}

void CaptureHost::replay_upkeep(dictation::audio::AudioOwner*) { replay_.sync(*seams_.replay); }

void CaptureHost::shutdown(dictation::audio::AudioOwner* owner) {
  discard_narration();
  replay_.stop();
  const auto deadline = Clock::now() + kShutdownBudget;
  if (active_) (void)end_capture(now(), owner, CaptureEnd::cancel);
  for (auto& ended : ended_threads_) join_within(ended, deadline, "capture-audio");
  ended_threads_.clear();
  // Both workers are told to stop before either is waited for, so that a slow finish does not
  // use up the retention worker's share of the deadline.
  finish_jobs_.reset();
  retention_stop_.reset();
  if (auto finisher = std::move(finisher_)) join_within(*finisher, deadline, "capture-finish");
  finisher_.reset();
  if (auto retention = std::move(retention_)) join_within(*retention, deadline, "capture-retention");
  retention_.reset();
}

std::expected<void, Error> CaptureHost::ready_for_capture() {
  if (auto refused = check_capacity()) return std::unexpected(Error(ErrorKind::failed, refused->message));
  return {};
}

std::optional<std::uint64_t> CaptureHost::capture_started_ns() const {
  if (!active_) return std::nullopt;
  return active_->started_ns;
}

screen_access::ScreenAccess CaptureHost::screen_recording() { return screen_access::status(); }

std::expected<std::filesystem::path, Error> CaptureHost::new_capture_folder() {
  auto made = name_new_capture(captures_folder());
  if (!made) return std::unexpected(Error(ErrorKind::failed, made.error().message()));
  return *made;
}

// --- The replay capture -----------------------------------------------------------------------

std::expected<void, Error> CaptureHost::ensure_replay_worker() { return replay_.ensure_worker(*seams_.replay); }

std::expected<CaptureReport, CodedError> CaptureHost::export_last_clip(std::uint64_t now_ns) {
  const auto capacity = check_capacity();
  const auto& wants = *seams_.replay;
  // Without a readable screen there is no clip buffer, and no replay folder is ever made.
  if (!wants.supported())
    return std::unexpected(CodedError{"unsupported", "Annotate replay requires screen clip buffering, which Linux doesn't offer"});
  if (!wants.labs_on())
    return std::unexpected(CodedError{"feature-off", "Annotate replay is off; turn it on with: tavrin labs on annotate-replay"});
  if (active_ || narration_) return std::unexpected(CodedError{"busy", "Another capture is currently recording"});
  if (capacity) return std::unexpected(*capacity);
  switch (seams_.replay_screen()) {
    case screen_access::ScreenAccess::NeedsRestart:
      return std::unexpected(CodedError{"permission", "Screen Recording turns on after Tavrin restarts"});
    case screen_access::ScreenAccess::Denied:
      seams_.permission_refused(0);
      return std::unexpected(CodedError{"permission", "Screen Recording is off for Tavrin"});
    case screen_access::ScreenAccess::Granted: break;
  }
  if (!finish_jobs_) return std::unexpected(CodedError{"busy", "Tavrin is stopping"});
  if (auto started = ensure_replay_worker(); !started) {
    return std::unexpected(CodedError{"failed", started.error().message()});
  }
  const auto settings = seams_.settings();
  const std::filesystem::path folder = settings.folder ? std::filesystem::path(*settings.folder) : builtin_captures_folder();
  auto bundle = name_new_capture(folder);
  if (!bundle) return std::unexpected(CodedError{"failed", bundle.error().message()});
  const auto fail = [&](std::string message) {
    remove_capture(*bundle);
    return std::unexpected(CodedError{"failed", std::move(message)});
  };
  auto reply = replay_.worker->request_export(*bundle / "recording.mp4", 15.0, seams_.replay_waits.reply);
  if (!reply) return fail(reply.error().message());
  auto done = reply->completion->recv_timeout(seams_.replay_waits.completion);
  if (!done && done.error() == base::RecvTimeoutError::timeout) return fail("timed out exporting 15 s replay clip");
  if (!done) return fail("replay export failed: the replay stream closed before the clip was written");
  if (!*done) return fail("replay export failed: " + done->error().message());

  const std::uint64_t clip_ms = replay::clip_ms_of(reply->buffered);
  replay::ReplayFinishJob::Facts facts;
  facts.bundle = *bundle;
  facts.started_at = replay::utc_timestamp_before(std::chrono::milliseconds(clip_ms));
  facts.clip_start_ns = now_ns > clip_ms * 1'000'000 ? now_ns - clip_ms * 1'000'000 : 0;
  if (const auto front = seams_.frontmost ? seams_.frontmost() : std::nullopt) {
    facts.frontmost_name = front->app_name;
    facts.frontmost_bundle_id = front->app_id;
  }
  facts.geometry = reply->geometry;
  facts.input = replay_.input.log;
  facts.clip_end_ns = now_ns;
  {
    std::lock_guard lock(progress_->mutex);
    progress_->add(*bundle, now_ns, static_cast<std::uint8_t>(CaptureTarget::Kind::display));
    replay::mark_recording_finished(*progress_, *bundle);
  }
  // The export has completed already: the job's completion holds its success.
  auto [held, completion] = base::channel<replay::ExportDone>(1);
  (void)held.try_send(replay::ExportDone{});
  return queue_replay(std::move(facts), std::make_shared<base::Receiver<replay::ExportDone>>(std::move(completion)), {});
}

std::expected<CaptureReport, CodedError> CaptureHost::queue_replay(
    replay::ReplayFinishJob::Facts facts, std::shared_ptr<base::Receiver<replay::ExportDone>> completion,
    marvex_capture::audio::RecordedAudio audio) {
  auto job = std::make_shared<replay::ReplayFinishJob>(std::move(completion), facts, seams_.replay_waits,
                                                       seams_.replay_tools);
  const bool queued = finish_jobs_ && finish_jobs_->try_send(FinishJob{facts.bundle, std::move(audio), job}).has_value();
  if (!queued) {
    job->cancel();
    settle_locked(*progress_, facts.bundle, CaptureStage::cancelled);
    return std::unexpected(CodedError{"busy", "Capture finish queue is full; try again shortly"});
  }
  BASE_INFO(kTarget, "15 s replay queued for finishing", {"bundle", facts.bundle});
  return report(true, facts.bundle);
}

std::expected<void, Error> CaptureHost::start_replay_worker() {
  if (!seams_.replay->supported())
    return std::unexpected(Error(ErrorKind::unavailable, "the replay buffer is not available on this system"));
  if (auto started = ensure_replay_worker(); !started) return std::unexpected(started.error());
  return {};
}

std::expected<std::chrono::nanoseconds, Error> CaptureHost::export_replay(const std::filesystem::path& output,
                                                                         double seconds) {
  if (!replay_.worker) return std::unexpected(Error(ErrorKind::unavailable, "the replay buffer is not running"));
  auto reply = replay_.worker->request_export(output, seconds, seams_.replay_waits.reply);
  if (!reply) return std::unexpected(reply.error());
  const auto buffered = reply->buffered;
  narration_export_.emplace(output.parent_path(), std::move(*reply));
  return buffered;
}

void CaptureHost::register_narration(const Narration& narration) {
  narration_ = narration.folder;
  std::lock_guard lock(progress_->mutex);
  progress_->add(narration.folder, narration.pressed_ns, static_cast<std::uint8_t>(CaptureTarget::Kind::display));
  progress_->mark_live(narration.folder);
}

void CaptureHost::finish_narration(Narration narration, std::uint64_t release_ns) {
  if (narration_ != narration.folder) {
    // Dropped already (the replay buffer stopped): its capture is settled.
    remove_capture(narration.folder);
    return;
  }
  narration_.reset();
  auto exported = std::exchange(narration_export_, std::nullopt);
  // Whatever the microphone delivered before the release is the narration.
  sink::MicrophoneTrack track;
  track.capacity = kTrackLimit;
  track.start_ns = narration.pressed_ns;
  track.make_resampler = seams_.make_resampler;
  while (auto block = narration.audio.try_recv()) sink::push_capture_audio(track, block->samples, block->rate, block->end_ns);
  marvex_capture::audio::RecordedAudio audio;
  // A narration of 0.3 s or less is a press without words.
  if (release_ns > narration.pressed_ns && release_ns - narration.pressed_ns > 299'999'999) {
    sink::LastAudio last;
    if (track.first_ns) last.end_ns = track.last_end_ns;
    audio = sink::finish_recorded_audio(track, release_ns, last);
  }
  {
    std::lock_guard lock(progress_->mutex);
    replay::mark_recording_finished(*progress_, narration.folder);
  }
  if (!exported || exported->first != narration.folder || !finish_jobs_) {
    remove_capture(narration.folder);
    settle_locked(*progress_, narration.folder, CaptureStage::cancelled);
    return;
  }
  replay::ReplayFinishJob::Facts facts;
  facts.bundle = narration.folder;
  facts.started_at = narration.started_at;
  facts.clip_start_ns = narration.clip_start_ns;
  if (narration.frontmost) {
    facts.frontmost_name = narration.frontmost->app_name;
    facts.frontmost_bundle_id = narration.frontmost->app_id;
  }
  facts.geometry = exported->second.geometry;
  facts.input = replay_.input.log;
  facts.clip_end_ns = narration.pressed_ns;
  (void)queue_replay(std::move(facts), std::move(exported->second.completion), std::move(audio));
}

void CaptureHost::abandon_narration(Narration narration) {
  if (narration_ != narration.folder) {
    remove_capture(narration.folder);
    return;
  }
  discard_narration();
}

void CaptureHost::discard_narration() {
  const auto folder = std::exchange(narration_, std::nullopt);
  narration_export_.reset();
  if (!folder) return;
  {
    std::lock_guard lock(progress_->mutex);
    if (auto* entry = progress_->find(*folder)) {
      entry->stopped = std::pair{CaptureStage::stopping, true};
      progress_->publish();
    }
  }
  remove_capture(*folder);
  settle_locked(*progress_, *folder, CaptureStage::cancelled);
}

}  // namespace tavrin::capture_host
