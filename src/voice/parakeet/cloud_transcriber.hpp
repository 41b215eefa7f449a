#pragma once
// The transcriber the screen capture libraries use for a capture's narration: the audio goes to
// the cloud speech service through the dictation's transcription scheduler, in chunks of at most
// 30 s, each waiting (up to 20 s) while a dictation is busy.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace tavrin::parakeet {

// Recorded audio as the capture libraries hand it over: mono samples at their rate.
struct RecordedAudio {
  std::vector<float> samples;
  std::uint32_t sample_rate = 16'000;
};

// Times in milliseconds from the start of the audio.
struct TranscriptWord {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  friend bool operator==(const TranscriptWord&, const TranscriptWord&) = default;
};

// The transcript record of the capture libraries, as this transcriber fills it: no segments (the
// libraries derive them from the words).
struct Transcript {
  std::string engine;
  std::string model;
  std::string text;
  std::vector<TranscriptWord> words;
};

// One chunk's answer: its text and words, times from the chunk's start.
struct ChunkAnswer {
  std::string text;
  std::vector<TranscriptWord> words;
};

// The registered cloud transcription scheduler as this transcriber uses it.
class ChunkScheduler {
 public:
  virtual ~ChunkScheduler() = default;
  // Submits one 16 kHz chunk with the language and waits for it; none when the job's answer
  // holds no transcript.
  virtual base::Result<std::optional<ChunkAnswer>> transcribe(std::vector<float> samples,
                                                              const std::string& language) = 0;
};

// What a transcription reads of the process.
struct CloudEnvironment {
  // The registered scheduler, held weakly by the registry: none when there is none any more.
  std::function<std::shared_ptr<ChunkScheduler>()> scheduler;
  // True while a dictation records or transcribes in the foreground.
  std::function<bool()> foreground_busy;
  std::function<bool()> quitting;
  std::function<std::string()> language;
  std::chrono::milliseconds poll{50};
  std::chrono::milliseconds give_way{20'000};
};

inline constexpr std::size_t kChunkSamples = 480'000;  // 30 s at 16 kHz

// None when no scheduler was ever registered.
base::Result<std::optional<Transcript>> transcribe_recorded(const RecordedAudio& audio, const CloudEnvironment& env);
// The same through the app's own scheduler registry, settings and quitting flag.
base::Result<std::optional<Transcript>> transcribe_recorded(const RecordedAudio& audio);
// A bundle-format WAV (16 kHz mono 16-bit) read whole, then as `transcribe_recorded`.
base::Result<std::optional<Transcript>> transcribe_wav_file(const std::filesystem::path& path, const CloudEnvironment& env);
base::Result<std::optional<Transcript>> transcribe_wav_file(const std::filesystem::path& path);

// The process's environment for recorded audio.
CloudEnvironment app_environment();

}  // namespace tavrin::parakeet
