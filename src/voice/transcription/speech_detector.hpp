#pragma once
// The process-wide speech detector: one loaded model shared by every caller (the dictation
// speech gate, language identification, meeting transcription and the live preview). When the
// model cannot be loaded or a run fails, the calls answer none and each caller falls back to its
// own level gate; the fact is logged once per process.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/report.hpp"
#include "transcription/silero/silero.hpp"

namespace tavrin::transcription::speech_detector {

using silero::SpeechSegment;

inline constexpr unsigned MIN_SPEECH_MS = 160;
inline constexpr double THRESHOLD = 0.4;

class SharedDetector {
 public:
  using Loader = std::function<base::Result<silero::Silero>()>;
  // `load` runs once, on first use.
  explicit SharedDetector(Loader load);
  SharedDetector(const SharedDetector&) = delete;
  SharedDetector& operator=(const SharedDetector&) = delete;

  // Speech segments in samples of 16 kHz mono audio; an empty list means no speech, none means
  // the detector could not tell.
  std::optional<std::vector<SpeechSegment>> detect(std::span<const float> samples);
  std::optional<silero::SileroStream> stream();
  // "ready", or "unavailable (…)" with the load failure or the last run's failure.
  std::string status();
  // Loads the model when that has not happened yet; other callers wait for it.
  void initialise();

 private:
  const silero::Silero* detector();
  void failed(const base::Report& error);
  void succeeded();

  Loader load_;
  std::once_flag once_;
  std::variant<std::monostate, silero::Silero, std::string> detector_;
  std::mutex last_error_mutex_;
  std::optional<std::string> last_error_;
  std::atomic<unsigned> warned_{0};
};

// The process's instance, over the models carried in the executable.
SharedDetector& shared();

std::optional<std::vector<SpeechSegment>> detect(std::span<const float> samples);
std::optional<silero::SileroStream> stream();
std::string status();
// Loads the model on the thread "tavrin-speech-detector", so that the first dictation does not
// wait for it; when the thread cannot be started the model is loaded on first use instead.
void warm_up();

}  // namespace tavrin::transcription::speech_detector
