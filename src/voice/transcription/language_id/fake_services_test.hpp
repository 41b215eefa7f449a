#pragma once
// Scripted language services and audio for the tests of language choice, early detection and
// the watch.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

#include "support/temp_dir.hpp"
#include "transcription/language_id.hpp"

namespace tavrin::transcription::language_id::testing {

// Scores whose plain (unbiased) probability over the candidates is `p` for `code` and shared
// evenly by the other candidates.
inline Scores scores_with_top(std::string_view code, double p) {
  Scores scores{};
  const auto at = std::ranges::find(MODEL_LANGUAGES, code) - MODEL_LANGUAGES.begin();
  scores[static_cast<std::size_t>(at)] = static_cast<float>(std::log(23.0 * p / (1.0 - p)));
  return scores;
}

class FakeServices final : public LanguageServices {
 public:
  explicit FakeServices(std::optional<Scores> scores = std::nullopt) : scores_(scores) {}

  void preload() override { ++preloads; }
  std::optional<Scores> detect(std::span<const float> samples) override {
    std::lock_guard lock(mutex_);
    scored_.push_back(samples.size());
    return scores_;
  }
  std::optional<std::vector<silero::SpeechSegment>> speech_segments(std::span<const float>) override {
    ++segment_calls;
    return segments;
  }
  std::vector<std::size_t> scored() {
    std::lock_guard lock(mutex_);
    return scored_;
  }

  std::atomic<int> preloads{0};
  std::atomic<int> segment_calls{0};
  std::optional<std::vector<silero::SpeechSegment>> segments = std::vector<silero::SpeechSegment>{};

 private:
  std::optional<Scores> scores_;
  std::mutex mutex_;
  std::vector<std::size_t> scored_;
};

// `loud_frames` 20 ms frames of a loud tone after `quiet_before` silent frames, then
// `quiet_after` silent frames. `pitch` tells recordings apart.
inline std::vector<float> frames(std::size_t quiet_before, std::size_t loud_frames, std::size_t quiet_after,
                                 float pitch = 220.0F) {
  std::vector<float> samples((quiet_before + loud_frames + quiet_after) * FRAME, 0.0F);
  for (std::size_t i = quiet_before * FRAME; i < (quiet_before + loud_frames) * FRAME; ++i) {
    samples[i] = 0.5F * std::sin(2.0F * 3.14159265F * pitch * static_cast<float>(i) / 16'000.0F);
  }
  return samples;
}

// A store whose model counts as in place: a file of the expected size in `folder`. Its host is
// a closed loopback port, so nothing can leave the machine.
inline ModelStore store_with_model_in(const std::filesystem::path& folder) {
  support::write_file(folder / "ambernet.onnx", "model");
  ModelSource source(LANGUAGE_MODEL);
  source.file.size = 5;
  source.host = "http://127.0.0.1:9/";
  source.models_dir = [folder]() -> base::Result<std::filesystem::path> { return folder; };
  return ModelStore(std::move(source));
}

}  // namespace tavrin::transcription::language_id::testing
