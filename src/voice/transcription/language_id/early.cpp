#include "transcription/language_id/early.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <deque>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::transcription::language_id::early {
namespace {

constexpr const char* kTarget = "tavrin::transcription::language_id::early";
constexpr std::size_t kMinVoicedFrames = 50;
constexpr std::size_t kEvaluationStep = 8'000;  // 0.5 s
constexpr std::size_t kProbeStep = 16'000;      // 1 s
constexpr std::size_t kProbeLimit = 480'000;    // 30 s
constexpr std::size_t kShortSpeech = 64'000;
constexpr auto kIdleWait = std::chrono::seconds(60);
constexpr auto kResultWait = std::chrono::seconds(2);

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

struct Record {
  std::optional<std::string> language;
  std::uint64_t id = 0;
  std::size_t count = 0;
  std::uint64_t fingerprint = 0;
};

struct Results {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Record> records;  // oldest first
  std::uint64_t next_id = 1;
};

Results& results() {
  // Never destroyed: the detached worker may be waiting on it while the process exits.
  static Results& instance = *new Results;
  return instance;
}

// Starts the early worker and answers its queue (first in, first out). The sender is never
// destroyed, so that the detached worker does not see its queue close while the process exits.
base::Sender<EarlyJob>* start_worker() {
  auto [sender, receiver] = base::unbounded_channel<EarlyJob>();
  auto thread = base::try_spawn("tavrin-language-id-early", [jobs = std::move(receiver)]() mutable {
    for (;;) {
      auto job = jobs.recv_timeout(kIdleWait);
      if (job) {
        run_job(*job);
      } else if (job.error() == base::RecvTimeoutError::timeout) {
        language_id::release_idle();
      } else {
        return;
      }
    }
  });
  if (!thread) {
    BASE_WARN(kTarget, "could not start early language detection's thread", {"error", thread.error().alternate()});
    return nullptr;
  }
  thread->detach();
  return new base::Sender<EarlyJob>(std::move(sender));
}

// The worker's queue, started on first use; none when the worker could not be started.
base::Sender<EarlyJob>* worker_queue() {
  static base::Sender<EarlyJob>* const queue = start_worker();
  return queue;
}

// Scores `samples` as the window `window` unless the state holds that window's scores already;
// returns the scores and whether the identifier ran. Called with the state's lock held.
std::pair<std::optional<Scores>, bool> score_window(EarlyState& state, std::span<const float> samples, Window window) {
  if (state.window == window) return {state.scores, false};
  state.scores = state.services->detect(samples);
  state.window = window;
  return {state.scores, true};
}

void set_language(std::uint64_t id, std::optional<std::string> language, bool remove) {
  Results& r = results();
  {
    std::lock_guard lock(r.mutex);
    auto record = std::ranges::find(r.records, id, &Record::id);
    if (record != r.records.end()) {
      if (remove) r.records.erase(record);
      else record->language = std::move(language);
    }
  }
  r.changed.notify_all();
}

void run_final(FinalJob& job) {
  const auto start = std::chrono::steady_clock::now();
  EarlyState& state = *job.state;
  const auto region = speech_region(job.samples, *state.services);
  if (!region) {
    set_language(job.result_id, std::nullopt, true);
    return;
  }
  const Window window{region->start, std::min(region->start + WINDOW, region->end)};
  std::optional<Scores> scores;
  bool ran = false;
  {
    std::lock_guard lock(state.mutex);
    std::tie(scores, ran) =
        score_window(state, std::span(job.samples).subspan(window.start, window.end - window.start), window);
  }
  std::string language = "auto";
  if (scores) {
    language = choose_language(*scores, region->kind == SpeechRegion::Kind::loud);
    const Scores plain = probabilities(*scores, 0.0F);
    const std::size_t top = top_index(plain);
    BASE_INFO(kTarget, "detected the spoken language as it recorded", {"language", language},
              {"top", MODEL_LANGUAGES[top]}, probability_field("p", plain[top]),
              {"speech_ms", region->speech_frames * 20}, {"run_ms", elapsed_ms(start)}, {"ran", ran});
  }
  set_language(job.result_id, std::move(language), false);
}

}  // namespace

std::uint64_t fingerprint(std::span<const float> samples) {
  std::uint64_t h = static_cast<std::uint64_t>(samples.size()) ^ 0x9e3779b97f4a7c15ULL;
  for (float sample : samples) {
    const auto x = static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(sample));
    h = (x ^ std::rotl(h, 5)) * 0x517cc1b727220a95ULL;
  }
  return h ^ (h >> 32);
}

void run_job(EarlyJob& job) {
  if (auto* task = std::get_if<TaskJob>(&job)) {
    if (task->task) task->task();
  } else if (auto* window = std::get_if<WindowJob>(&job)) {
    std::lock_guard lock(window->state->mutex);
    if (window->state->finishing) return;
    score_window(*window->state, window->samples, window->window);
  } else if (auto* probe = std::get_if<ProbeJob>(&job)) {
    EarlyState& state = *probe->state;
    {
      std::lock_guard lock(state.mutex);
      if (state.finishing) return;
    }
    const auto region = speech_region(probe->samples, *state.services);
    std::lock_guard lock(state.mutex);
    if (region && region->end - region->start >= WINDOW) {
      const Window w{region->start, region->start + WINDOW};
      score_window(state, std::span(probe->samples).subspan(w.start, WINDOW), w);
    }
    state.probe_done = true;
  } else {
    run_final(std::get<FinalJob>(job));
  }
}

void queue_job(EarlyJob job) {
  base::Sender<EarlyJob>* queue = worker_queue();
  if (!queue) return;
  if (const auto* final_job = std::get_if<FinalJob>(&job)) {
    // The window and probe jobs of this recording still queued are dropped when their turn comes.
    std::lock_guard lock(final_job->state->mutex);
    final_job->state->finishing = true;
  }
  (void)queue->send(std::move(job));
}

std::optional<std::string> take_result(std::span<const float> clip) {
  Results& r = results();
  std::unique_lock lock(r.mutex);
  std::optional<std::uint64_t> match;
  for (auto record = r.records.rbegin(); record != r.records.rend(); ++record) {
    if (record->count > clip.size()) continue;
    if (fingerprint(clip.first(record->count)) == record->fingerprint) {
      match = record->id;
      break;
    }
  }
  if (!match) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kResultWait;
  for (;;) {
    auto record = std::ranges::find(r.records, *match, &Record::id);
    if (record == r.records.end()) return std::nullopt;
    if (record->language) return record->language;
    if (r.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      record = std::ranges::find(r.records, *match, &Record::id);
      if (record != r.records.end() && record->language) return record->language;
      if (record == r.records.end()) return std::nullopt;
      BASE_WARN(kTarget, "the language worked out as it recorded never arrived");
      return std::nullopt;
    }
  }
}

EarlyDetector EarlyDetector::new_() {
  return create(current_settings().transcription_language, model_store(), app_services());
}

EarlyDetector EarlyDetector::create(std::string_view language, ModelStore& store,
                                    std::shared_ptr<LanguageServices> services) {
  if (language != "auto") return EarlyDetector(nullptr);
  if (!store.in_place()) {
    store.start_download();
    return EarlyDetector(nullptr);
  }
  auto state = std::make_shared<EarlyState>(std::move(services));
  queue_job(TaskJob{[services = state->services] { services->preload(); }});
  return EarlyDetector(std::move(state));
}

void EarlyDetector::analyse(std::span<const float> samples, std::size_t upto) {
  const std::size_t complete = std::min(upto, samples.size()) / FRAME;
  for (std::size_t i = levels_.size(); i < complete; ++i) {
    const auto frame_level = frame_levels(samples.subspan(i * FRAME, FRAME));
    levels_.push_back(frame_level.front());
  }
}

void EarlyDetector::feed(std::span<const float> samples) {
  if (!shared_ || finished_) return;
  const std::size_t count = samples.size();
  if (finish_at_) {
    if (count >= *finish_at_) finish(samples, *finish_at_);
    return;
  }
  analyse(samples, count);
  if (count < next_evaluation_) return;
  next_evaluation_ = count + kEvaluationStep;

  const auto voiced = voiced_frames(levels_);
  if (voiced.size() >= kMinVoicedFrames) {
    const std::size_t start = FRAME * voiced.front();
    const std::size_t end = std::min(FRAME * levels_.size(), FRAME * (voiced.back() + 1));
    if (end - start < WINDOW) {
      next_evaluation_ = std::max(next_evaluation_, start + FIRST_EVALUATION);
      return;
    }
    const Window window{start, start + WINDOW};
    if (submitted_ == window) return;
    queue_job(WindowJob{std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                           samples.begin() + static_cast<std::ptrdiff_t>(start + WINDOW)),
                        window, shared_});
    submitted_ = window;
    return;
  }
  if (count <= kProbeLimit) {
    bool probe_done = false;
    {
      std::lock_guard lock(shared_->mutex);
      probe_done = shared_->probe_done;
    }
    if (!probe_done) {
      queue_job(ProbeJob{std::vector<float>(samples.begin(), samples.end()), shared_});
      next_evaluation_ = count + kProbeStep;
    }
  }
}

void EarlyDetector::finish(std::span<const float> samples, std::size_t n) {
  finished_ = true;
  n = std::min(n, samples.size());
  analyse(samples, n);
  const auto within = std::span<const float>(levels_).first(std::min(levels_.size(), n / FRAME));
  const auto voiced = voiced_frames(within);
  short_speech_ = voiced.size() >= kMinVoicedFrames && FRAME * (voiced.back() + 1 - voiced.front()) < kShortSpeech;
  if (n == 0 || !shared_) return;

  Results& r = results();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(r.mutex);
    id = r.next_id++;
    if (r.records.size() >= RESULT_RECORDS) r.records.pop_front();
    r.records.push_back(Record{std::nullopt, id, n, fingerprint(samples.first(n))});
  }
  queue_job(FinalJob{std::vector<float>(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n)), shared_,
                     id});
}

void EarlyDetector::stop(std::span<const float> samples, std::size_t tail, bool whole) {
  if (shared_) {
    const std::size_t count = samples.size();
    if (!finished_) finish(samples, count - std::min(tail, count));
    if (whole && short_speech_) finish(samples, count);
  }
  shared_.reset();
  levels_.clear();
  levels_.shrink_to_fit();
}

}  // namespace tavrin::transcription::language_id::early
