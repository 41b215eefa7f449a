#pragma once
// Spoken-language identification on the computer: the downloaded language model (fetched on
// first need, resumed across interruptions, accepted only with the right size and SHA-256), the
// process-wide identifier that scores 16 kHz mono audio against 107 languages, and the choice of
// one transcription language from those scores.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/report.hpp"
#include "net/download.hpp"
#include "transcription/model_download.hpp"
#include "transcription/language_id/model.hpp"
#include "transcription/silero/silero.hpp"

namespace tavrin::transcription::language_id {

using model::LANGUAGE_COUNT;
using model::Scores;

// The model file's download is the shared one of the model files.
using model_download::download_model;
using model_download::MODEL_HOST;
using model_download::ModelFile;
using model_download::ModelSource;
using model_download::USER_AGENT;
using model_download::verify_model_file;

inline constexpr ModelFile LANGUAGE_MODEL{
    "ambernet.onnx",
    "3b7b3fbfcc51753745f1d9abd107c9530c391d5b",
    "tavrin/ambernet-langid",
    "67641cf58c92174b40e0bb8988cc1963464d5ec7539c5e11c1a867e91ad35811",
    116'895'058,
};
inline constexpr std::string_view MODEL_LABEL = "the language detector";

// The model as the Dictation page shows it: in place, on its way (with the bytes so far), or
// failed with the download's error; missing before any download was asked for.
struct ModelState {
  enum class Phase : std::uint8_t { missing, downloading, ready, failed };
  Phase phase = Phase::missing;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string failure;
  friend bool operator==(const ModelState&, const ModelState&) = default;
};

// The model's place and the one download that may run for it at a time.
class ModelStore {
 public:
  explicit ModelStore(ModelSource source);

  const ModelSource& source() const { return shared_->source; }
  // True when the target exists with exactly the expected size.
  bool in_place() const;
  // Starts the download thread unless one was started and has not failed.
  void start_download();
  bool download_started() const { return shared_->started.load(); }
  ModelState state() const;
  // Told, on the download's thread, when the download starts, moves on by a whole percent and
  // ends; replaces the listener before it.
  void set_listener(std::function<void()> listener);

 private:
  struct Shared {
    ModelSource source;
    std::atomic<bool> started{false};
    mutable std::mutex mutex;  // guards the three below
    std::uint64_t received = 0;
    std::optional<std::string> failure;
    std::function<void()> listener;
    void tell() const;
  };
  std::shared_ptr<Shared> shared_;
};

// The source of this process's model: the public host, or a developer build's test host.
ModelSource process_model_source();
// The process's store, over the process's source.
ModelStore& model_store();
void start_model_download();
// True when "ambernet.onnx" is in place with the expected size.
bool model_path();

// What the language code reads of the settings.
struct LanguageSettings {
  std::string transcription_language = "et";
  bool language_detection = true;
};
// The settings as they are applied now (the defaults before the first apply).
LanguageSettings current_settings();

// Starts the download when the model is missing or of the wrong size; never loads it.
void load_detector();
void load_detector(ModelStore& store);
// Start-up and preparation: the same check, when detection is on or the language is "auto"; the
// start-up passes the settings it loaded, before they are applied.
void prepare_if_needed();
void prepare_if_needed(ModelStore& store, const LanguageSettings& settings);

// The one loaded detector of the process, loaded on first use and let go after ten idle
// minutes. Runs are serialised.
class Identifier {
 public:
  enum class State { empty, loaded, failed };

  // `clock` measures the idle time; it outlives the identifier.
  explicit Identifier(ModelStore& store, const base::Clock& clock = base::steady_clock());

  // The 107 scores, or none when the model is missing (the download is then started), failed to
  // load, or failed to run.
  std::optional<Scores> detect(std::span<const float> samples);
  void preload();
  // Drops the detector when it has not been used for 600 s or more.
  void release_idle();
  State state();
  // Runs `fn` with the loaded detector, if there is one (tests look at its plans).
  void with_detector(const std::function<void(const model::LanguageDetector&)>& fn);

 private:
  struct Loaded {
    std::shared_ptr<model::LanguageDetector> detector;
    std::chrono::steady_clock::time_point last_use;
  };
  struct Failed {};
  model::LanguageDetector* get_or_load();

  ModelStore& store_;
  const base::Clock& clock_;
  std::mutex mutex_;
  std::variant<std::monostate, Loaded, Failed> state_;
  std::atomic<bool> warned_{false};
};

Identifier& identifier();
std::optional<Scores> detect(std::span<const float> samples);
// The entry the dictation's services reach the identifier through: `detect`, unchanged.
std::optional<Scores> detect_entry(std::span<const float> samples);
void preload();
void release_idle();

// The services that early detection and the watch use, as one object: preloading, the 107
// scores and the speech detector's segments.
class LanguageServices {
 public:
  virtual ~LanguageServices() = default;
  virtual void preload() = 0;
  virtual std::optional<Scores> detect(std::span<const float> samples) = 0;
  virtual std::optional<std::vector<silero::SpeechSegment>> speech_segments(std::span<const float> samples) = 0;
};
// The process's services (no state of their own).
std::shared_ptr<LanguageServices> app_services();

// ---- Choosing a language ----

inline constexpr std::size_t FRAME = 320;  // 20 ms at 16 kHz
inline constexpr std::size_t WINDOW = 128'000;
inline constexpr std::array<std::string_view, 3> HOME_LANGUAGES{"et", "ru", "en"};
inline constexpr std::string_view FALLBACK_LANGUAGE = "et";

// The model's language codes, in score order.
extern const std::array<std::string_view, LANGUAGE_COUNT> MODEL_LANGUAGES;
// A transcription language other than "auto" that the model knows.
bool is_candidate(std::string_view code);
bool is_home(std::string_view code);

// Softmax over the candidate languages, with `bonus` added to the home languages; every other
// entry is 0.
Scores probabilities(const Scores& scores, float bonus);
// The first index with the largest value.
std::size_t top_index(const Scores& values);
std::string choose_language(const Scores& scores, bool loud);
// A probability logged with two decimals.
base::log::Field probability_field(std::string_view key, float p);

// The RMS of each 320-sample frame (a shorter last frame over its own length).
std::vector<float> frame_levels(std::span<const float> samples);
// max(0.05 × the largest level, 0.002).
float level_threshold(std::span<const float> levels);
std::vector<std::size_t> voiced_frames(std::span<const float> levels);

struct SpeechRegion {
  enum class Kind { loud, quiet };
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t speech_frames = 0;
  Kind kind = Kind::loud;
  bool operator==(const SpeechRegion&) const = default;
};
std::optional<SpeechRegion> speech_region(std::span<const float> samples, LanguageServices& services);

// The language to send with a clip when the setting is "auto".
std::string language_for_clip(std::span<const float> samples);
std::string language_for_clip(std::span<const float> samples, LanguageServices& services);

}  // namespace tavrin::transcription::language_id
