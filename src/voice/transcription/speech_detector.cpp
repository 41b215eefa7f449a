#include "transcription/speech_detector.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::transcription::speech_detector {
namespace {

constexpr const char* kTarget = "tavrin::transcription::speech_detector";

}  // namespace

SharedDetector::SharedDetector(Loader load) : load_(std::move(load)) {}

void SharedDetector::initialise() {
  std::call_once(once_, [this] {
    auto loaded = load_();
    if (loaded) {
      detector_.emplace<silero::Silero>(std::move(*loaded));
    } else {
      detector_.emplace<std::string>(loaded.error().alternate());
      failed(loaded.error());
    }
  });
}

const silero::Silero* SharedDetector::detector() {
  initialise();
  return std::get_if<silero::Silero>(&detector_);
}

void SharedDetector::failed(const base::Report& error) {
  std::string text = error.alternate();
  if (warned_.fetch_add(1) == 0) {
    BASE_WARN(kTarget, "the speech detector is unavailable; the level gate takes over", {"error", text});
  }
  // A load failure is kept in the detector slot; only run failures go to the last error.
  if (std::holds_alternative<silero::Silero>(detector_)) {
    std::lock_guard lock(last_error_mutex_);
    last_error_ = std::move(text);
  }
}

void SharedDetector::succeeded() {
  std::lock_guard lock(last_error_mutex_);
  last_error_.reset();
}

std::optional<std::vector<SpeechSegment>> SharedDetector::detect(std::span<const float> samples) {
  const silero::Silero* model = detector();
  if (model == nullptr) return std::nullopt;
  auto segments = model->speech_segments(samples, MIN_SPEECH_MS, THRESHOLD);
  if (!segments) {
    failed(segments.error());
    return std::nullopt;
  }
  succeeded();
  return std::move(*segments);
}

std::optional<silero::SileroStream> SharedDetector::stream() {
  const silero::Silero* model = detector();
  if (model == nullptr) return std::nullopt;
  auto created = model->stream();
  if (!created) {
    failed(created.error());
    return std::nullopt;
  }
  return std::move(*created);
}

std::string SharedDetector::status() {
  initialise();
  if (const auto* failure = std::get_if<std::string>(&detector_)) return "unavailable (" + *failure + ")";
  std::lock_guard lock(last_error_mutex_);
  if (last_error_) return "unavailable (" + *last_error_ + ")";
  return "ready";
}

SharedDetector& shared() {
  static SharedDetector instance([] { return silero::Silero::load(); });
  return instance;
}

std::optional<std::vector<SpeechSegment>> detect(std::span<const float> samples) { return shared().detect(samples); }

std::optional<silero::SileroStream> stream() { return shared().stream(); }

std::string status() { return shared().status(); }

void warm_up() {
  auto thread = base::try_spawn("tavrin-speech-detector", [] { shared().initialise(); });
  // The thread runs on its own; the instance lives until the process ends.
  if (thread) thread->detach();
}

}  // namespace tavrin::transcription::speech_detector
