#include "transcription/language_id/watch.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "transcription/models.hpp"

namespace tavrin::transcription::language_id::watch {
namespace {

constexpr const char* kTarget = "tavrin::transcription::language_id::watch";
constexpr auto kIdleWait = std::chrono::seconds(60);

struct WarningState {
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::optional<Warning> shown;
  std::vector<Subscriber> subscribers;

  // With the lock held.
  void show(std::optional<Warning> warning) {
    shown = std::move(warning);
    for (const auto& subscriber : subscribers) subscriber(shown);
  }
};

WarningState& warnings() {
  // Never destroyed: the detached worker may be waiting on it while the process exits.
  static WarningState& instance = *new WarningState;
  return instance;
}

std::atomic<std::uint64_t> next_generation{1};

struct Pending {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<WatchRequest> request;
};

Pending& pending() {
  // Never destroyed: the detached worker may be waiting on it while the process exits.
  static Pending& instance = *new Pending;
  return instance;
}

void worker_loop() {
  // Background transcription's lower priority, in its words (parakeet::lower_background_qos,
  // which sits above this module).
  if (const int status = base::lower_background_priority(); status != 0) {
    BASE_WARN("tavrin::parakeet", "could not lower background transcription QoS", {"status", status});
  }
  Pending& slot = pending();
  for (;;) {
    WatchRequest request;
    {
      std::unique_lock lock(slot.mutex);
      if (!slot.wake.wait_for(lock, kIdleWait, [&] { return slot.request.has_value(); })) {
        lock.unlock();
        language_id::release_idle();
        continue;
      }
      request = std::move(*slot.request);
      slot.request.reset();
    }
    check(request, *app_services());
  }
}

}  // namespace

void subscribe(Subscriber subscriber) {
  auto& state = warnings();
  std::lock_guard lock(state.mutex);
  state.subscribers.push_back(std::move(subscriber));
}

std::optional<Warning> shown_warning() {
  auto& state = warnings();
  std::lock_guard lock(state.mutex);
  return state.shown;
}

std::uint64_t current_generation() {
  auto& state = warnings();
  std::lock_guard lock(state.mutex);
  return state.generation;
}

void publish(std::uint64_t generation, std::optional<Warning> warning) {
  auto& state = warnings();
  std::lock_guard lock(state.mutex);
  if (generation != state.generation || warning == state.shown) return;
  state.show(std::move(warning));
}

std::optional<WatchRequest> WatchSession::request_for(std::span<const float> samples) {
  if (!expected || samples.size() < next_offer) return std::nullopt;
  next_offer = samples.size() + OFFER_STEP;
  const auto recent = samples.last(std::min(samples.size(), WINDOW));
  return WatchRequest{*expected, std::vector<float>(recent.begin(), recent.end()), generation};
}

void WatchSession::offer(std::span<const float> samples) {
  auto request = request_for(samples);
  if (!request) return;
  start_worker();
  Pending& slot = pending();
  {
    std::lock_guard lock(slot.mutex);
    slot.request = std::move(*request);
  }
  slot.wake.notify_one();
}

void WatchSession::end() const {
  if (!expected) return;
  auto& state = warnings();
  std::lock_guard lock(state.mutex);
  if (state.generation != generation) return;
  state.generation = 0;
  if (state.shown) state.show(std::nullopt);
}

WatchedLanguage is_watched_language(std::string_view code) {
  WatchedLanguage out;
  if (const auto found = std::ranges::find(MODEL_LANGUAGES, code); found != MODEL_LANGUAGES.end())
    out.index = static_cast<std::size_t>(found - MODEL_LANGUAGES.begin());
  out.watched = out.index && is_candidate(code);
  return out;
}

WatchSession start_session(const LanguageSettings& settings, ModelStore& store) {
  WatchSession session;
  session.generation = next_generation.fetch_add(1);
  if (!settings.language_detection) return session;
  const std::string& language = settings.transcription_language;
  if (language == "auto") return session;
  auto model = models::model_for_language(language);
  if (!model || !(*model)->explicit_language) return session;
  if (!is_watched_language(language).watched) return session;

  if (!store.in_place()) store.start_download();
  {
    auto& state = warnings();
    std::lock_guard lock(state.mutex);
    state.generation = session.generation;
    if (state.shown) state.show(std::nullopt);
  }
  session.expected = language;
  return session;
}

void start_worker() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto thread = base::try_spawn("tavrin-language-id", worker_loop);
    if (!thread) {
      BASE_WARN(kTarget, "could not start the language detector's thread", {"error", thread.error().alternate()});
      return;
    }
    thread->detach();
  });
}

Check check(const WatchRequest& request, LanguageServices& services) {
  if (request.generation != current_generation()) return Check::stale;
  const std::span<const float> samples = request.samples;
  const auto voiced = voiced_frames(frame_levels(samples));
  if (voiced.size() < MIN_VOICED_FRAMES) return Check::too_little_speech;
  const std::size_t start = FRAME * voiced.front();
  const std::size_t end = std::min(samples.size(), FRAME * (voiced.back() + 1));
  const auto scores = services.detect(samples.subspan(start, end - start));
  if (!scores) return Check::no_scores;

  const Scores p = probabilities(*scores, 0.0F);
  const std::size_t top = top_index(p);
  const std::string heard(MODEL_LANGUAGES[top]);
  BASE_DEBUG(kTarget, "scored the recording's language", {"expected", request.expected}, {"top", heard},
             probability_field("p", p[top]), {"speech_ms", voiced.size() * 20});

  if (is_candidate(request.expected) && p[top] >= WARNING_PROBABILITY && heard != request.expected) {
    Warning warning{request.expected, heard};
    bool already_shown = false;
    {
      auto& state = warnings();
      std::lock_guard lock(state.mutex);
      already_shown = state.generation == request.generation && state.shown == warning;
    }
    if (!already_shown) {
      BASE_INFO(kTarget, "the recording sounds like another language", {"expected", request.expected},
                {"heard", heard}, probability_field("p", p[top]));
    }
    publish(request.generation, std::move(warning));
    return Check::warned;
  }
  if (heard == request.expected) {
    publish(request.generation, std::nullopt);
    return Check::cleared;
  }
  return Check::unchanged;
}

}  // namespace tavrin::transcription::language_id::watch

namespace tavrin::transcription::language_id {

watch::WatchSession ensure_model_ready() { return watch::start_session(current_settings(), model_store()); }

}  // namespace tavrin::transcription::language_id
