#pragma once
// The spoken-language watch: with a fixed transcription language and local language detection
// on, the last 8 s of the recording are scored every 2 s on a background worker, and a warning
// ("sounds like …") is published when the speech sounds like another transcription language.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transcription/language_id.hpp"

namespace tavrin::transcription::language_id::watch {

inline constexpr std::size_t FIRST_OFFER = 40'000;
inline constexpr std::size_t OFFER_STEP = 32'000;
inline constexpr std::size_t MIN_VOICED_FRAMES = 125;  // 2.5 s of loud speech
inline constexpr float WARNING_PROBABILITY = 0.85F;

// (expected, heard)
using Warning = std::pair<std::string, std::string>;
using Subscriber = std::function<void(const std::optional<Warning>&)>;

// Subscribers are called with the warning state's lock held: they must not call back into the
// watch.
void subscribe(Subscriber subscriber);
std::optional<Warning> shown_warning();
std::uint64_t current_generation();
// Shows `warning` (or clears it) when `generation` is current and the value changes.
void publish(std::uint64_t generation, std::optional<Warning> warning);

// Whether a recording in `code` is watched for another language: the detector must know the code
// and the settings must offer it for transcription ("auto" never is). `index` is the code's place
// in the detector's table, when it has one.
struct WatchedLanguage {
  bool watched = false;
  std::optional<std::size_t> index;
  friend bool operator==(const WatchedLanguage&, const WatchedLanguage&) = default;
};
WatchedLanguage is_watched_language(std::string_view code);

struct WatchRequest {
  std::string expected;
  std::vector<float> samples;  // at most the last 128,000 of the recording
  std::uint64_t generation = 0;
};

// One per recording.
class WatchSession {
 public:
  std::optional<std::string> expected;
  std::uint64_t generation = 0;
  std::size_t next_offer = FIRST_OFFER;

  // Called with all samples recorded so far: when a check is due, replaces the pending request
  // and wakes the worker.
  void offer(std::span<const float> samples);
  // The request a check due now would make (advancing the next offer), without posting it.
  std::optional<WatchRequest> request_for(std::span<const float> samples);
  void end() const;
};

// A new session for the settings given; the download starts when the watch needs the model.
WatchSession start_session(const LanguageSettings& settings, ModelStore& store);

// Starts the worker thread "tavrin-language-id" (once per process).
void start_worker();

enum class Check { stale, too_little_speech, no_scores, warned, cleared, unchanged };
// What the worker does with one request.
Check check(const WatchRequest& request, LanguageServices& services);

}  // namespace tavrin::transcription::language_id::watch

namespace tavrin::transcription::language_id {
// A session for the recording starting now, from the settings.
watch::WatchSession ensure_model_ready();
}  // namespace tavrin::transcription::language_id
