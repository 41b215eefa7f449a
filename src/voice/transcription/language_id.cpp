#include "transcription/language_id.hpp"

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "transcription/speech_detector.hpp"

namespace tavrin::transcription::language_id {
namespace {

constexpr const char* kTarget = "tavrin::transcription::language_id";

class AppServices final : public LanguageServices {
 public:
  void preload() override { language_id::preload(); }
  std::optional<Scores> detect(std::span<const float> samples) override { return language_id::detect_entry(samples); }
  std::optional<std::vector<silero::SpeechSegment>> speech_segments(std::span<const float> samples) override {
    return speech_detector::detect(samples);
  }
};

}  // namespace

// The applied settings, not the file: recordings ask at every press on the audio thread, and
// loading the file would apply it again from there.
LanguageSettings current_settings() {
  LanguageSettings settings;
  settings.transcription_language = app_settings::transcription_language().language;
  if (auto snapshot = app_settings::settings_snapshot()) settings.language_detection = snapshot->settings->language_detection;
  return settings;
}

Identifier::Identifier(ModelStore& store, const base::Clock& clock) : store_(store), clock_(clock) {}

model::LanguageDetector* Identifier::get_or_load() {
  if (auto* loaded = std::get_if<Loaded>(&state_)) {
    loaded->last_use = clock_.now();
    return loaded->detector.get();
  }
  if (std::holds_alternative<Failed>(state_)) return nullptr;
  if (!store_.in_place()) {
    store_.start_download();
    return nullptr;
  }
  auto target = store_.source().target();
  auto detector = target ? model::LanguageDetector::load(*target) : std::unexpected(std::move(target.error()));
  if (!detector) {
    BASE_WARN(kTarget, "could not load the language detector", {"error", detector.error().alternate()});
    state_ = Failed{};
    return nullptr;
  }
  auto& loaded = state_.emplace<Loaded>(
      Loaded{std::make_shared<model::LanguageDetector>(std::move(*detector)), clock_.now()});
  return loaded.detector.get();
}

std::optional<Scores> Identifier::detect(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  const model::LanguageDetector* detector = get_or_load();
  if (detector == nullptr) return std::nullopt;
  auto scores = detector->scores(samples);
  if (!scores) {
    if (!warned_.exchange(true)) {
      BASE_WARN(kTarget, "language detection failed", {"error", scores.error().alternate()});
    }
    return std::nullopt;
  }
  return *scores;
}

void Identifier::preload() {
  std::lock_guard lock(mutex_);
  get_or_load();
}

void Identifier::release_idle() {
  std::lock_guard lock(mutex_);
  auto* loaded = std::get_if<Loaded>(&state_);
  if (loaded == nullptr) return;
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - loaded->last_use);
  if (idle.count() <= 599) return;
  state_ = std::monostate{};
  BASE_INFO(kTarget, "released the idle language detector");
}

Identifier::State Identifier::state() {
  std::lock_guard lock(mutex_);
  if (std::holds_alternative<Loaded>(state_)) return State::loaded;
  if (std::holds_alternative<Failed>(state_)) return State::failed;
  return State::empty;
}

void Identifier::with_detector(const std::function<void(const model::LanguageDetector&)>& fn) {
  std::lock_guard lock(mutex_);
  if (auto* loaded = std::get_if<Loaded>(&state_)) fn(*loaded->detector);
}

Identifier& identifier() {
  static Identifier instance(model_store());
  return instance;
}

std::optional<Scores> detect(std::span<const float> samples) { return identifier().detect(samples); }
std::optional<Scores> detect_entry(std::span<const float> samples) { return detect(samples); }
void preload() { identifier().preload(); }
void release_idle() { identifier().release_idle(); }

std::shared_ptr<LanguageServices> app_services() {
  static const auto services = std::make_shared<AppServices>();
  return services;
}

}  // namespace tavrin::transcription::language_id
