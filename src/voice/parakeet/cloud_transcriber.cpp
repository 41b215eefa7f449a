#include "parakeet/cloud_transcriber.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <mutex>
#include <thread>

#include "app_settings/apply.hpp"
#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include "desktop/process_exit.hpp"
#include "dictation/recording.hpp"
#include "marvex_capture/audio.hpp"
#include "tavrin/scheduler.hpp"
#include "transcription/cloud.hpp"

namespace tavrin::parakeet {

namespace {

constexpr std::uint32_t kRate = 16'000;
constexpr std::int64_t kChunkMs = 30'000;

// One transcription of recorded audio at a time in the whole process.
std::mutex& transcription_mutex() {
  static std::mutex mutex;
  return mutex;
}

void give_way(const CloudEnvironment& env) {
  const auto turn = std::chrono::steady_clock::now();
  while (env.foreground_busy() && !env.quitting()) {
    if (std::chrono::steady_clock::now() - turn >= env.give_way) return;
    std::this_thread::sleep_for(env.poll);
  }
}

void make_monotonic(std::vector<TranscriptWord>& words) {
  std::int64_t start = std::numeric_limits<std::int64_t>::min();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  for (TranscriptWord& word : words) {
    start = std::max(start, word.start_ms);
    word.start_ms = start;
    end = std::max({end, word.end_ms, start});
    word.end_ms = end;
  }
}

// Chunks through the registered cloud scheduler: each is a foreground job that sends the
// speech-to-text request with word times; the scheduler's reply carries the text, and the words
// come back beside it.
class RegisteredScheduler final : public ChunkScheduler {
 public:
  explicit RegisteredScheduler(std::shared_ptr<tavrin::scheduler::Scheduler> scheduler)
      : scheduler_(std::move(scheduler)) {}

  base::Result<std::optional<ChunkAnswer>> transcribe(std::vector<float> samples, const std::string& language) override {
    // Written by the job before it replies, so the reply's arrival makes them readable here.
    auto words = std::make_shared<std::optional<std::vector<TranscriptWord>>>();
    tavrin::scheduler::Job job = [words, language](const std::string&, const std::string&,
                                                   std::vector<float> audio) -> base::Result<std::string> {
      const auto session = BASE_TRY(transcription::cloud::Session::open(language));
      auto transcript = BASE_TRY(transcription::cloud::transcribe_clip(session, audio));
      auto& kept = words->emplace();
      kept.reserve(transcript.words.size());
      for (auto& word : transcript.words) kept.push_back({std::move(word.text), word.start_ms, word.end_ms});
      return std::move(transcript.text);
    };
    auto pending = BASE_TRY(scheduler_->run(std::move(samples), std::move(job)));
    auto answer = BASE_TRY(tavrin::scheduler::await_with_deadline(std::move(pending)));
    if (!*words) return std::optional<ChunkAnswer>();
    return std::optional<ChunkAnswer>(ChunkAnswer{std::move(answer.text), std::move(**words)});
  }

 private:
  std::shared_ptr<tavrin::scheduler::Scheduler> scheduler_;
};

}  // namespace

base::Result<std::optional<Transcript>> transcribe_recorded(const RecordedAudio& audio, const CloudEnvironment& env) {
  std::lock_guard lock(transcription_mutex());
  if (!env.scheduler()) return std::optional<Transcript>();
  std::vector<float> converted;
  std::span<const float> samples(audio.samples);
  if (audio.sample_rate != kRate && !samples.empty()) {
    if (audio.sample_rate == 0) return std::unexpected(base::Report("the recorded audio has no sample rate"));
    dictation::Recording recording(audio.sample_rate);
    recording.push(samples);
    converted = recording.finish(std::numeric_limits<std::size_t>::max());
    samples = converted;
  }
  const std::string language = env.language();
  Transcript transcript{.engine = "tavrin", .model = "tavrin", .text = {}, .words = {}};
  std::vector<std::string> texts;
  for (std::size_t at = 0, k = 0; at < samples.size(); at += kChunkSamples, ++k) {
    const auto chunk = samples.subspan(at, std::min(kChunkSamples, samples.size() - at));
    const std::int64_t offset = static_cast<std::int64_t>(k) * kChunkMs;
    give_way(env);
    if (env.quitting()) return std::unexpected(base::Report("Tavrin is quitting"));
    auto scheduler = env.scheduler();
    if (!scheduler) return std::unexpected(base::Report("the transcription engine stopped"));
    auto answer = BASE_TRY(scheduler->transcribe(std::vector<float>(chunk.begin(), chunk.end()), language));
    if (!answer) return std::unexpected(base::Report("the transcription returned no words"));
    if (const auto text = base::unicode::trim(answer->text); !text.empty()) texts.emplace_back(text);
    for (const TranscriptWord& word : answer->words) {
      const auto text = base::unicode::trim(word.text);
      if (text.empty()) continue;
      const std::int64_t start = std::max<std::int64_t>(word.start_ms, 0);
      transcript.words.push_back({std::string(text), offset + start, offset + std::max(word.end_ms, start)});
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) transcript.text += (i ? " " : "") + texts[i];
  make_monotonic(transcript.words);
  return std::optional<Transcript>(std::move(transcript));
}

CloudEnvironment app_environment() {
  CloudEnvironment env;
  env.scheduler = []() -> std::shared_ptr<ChunkScheduler> {
    auto registered = tavrin::scheduler::current();
    if (!registered) return nullptr;
    return std::make_shared<RegisteredScheduler>(std::move(registered));
  };
  env.foreground_busy = [] { return tavrin::scheduler::foreground_busy(); };
  env.quitting = [] { return desktop::process_exit::QUITTING.load(std::memory_order_acquire); };
  env.language = [] { return app_settings::transcription_language().language; };
  return env;
}

base::Result<std::optional<Transcript>> transcribe_recorded(const RecordedAudio& audio) {
  return transcribe_recorded(audio, app_environment());
}

base::Result<std::optional<Transcript>> transcribe_wav_file(const std::filesystem::path& path, const CloudEnvironment& env) {
  const std::string bytes = BASE_TRY(base::file::read_file(path));
  const auto audio = BASE_TRY(marvex_capture::audio::recorded_audio_from_wav({bytes.begin(), bytes.end()}));
  RecordedAudio decoded;
  (void)BASE_TRY(audio.samples_16k(decoded.samples));  // a WAV always decodes into the storage
  return transcribe_recorded(decoded, env);
}

base::Result<std::optional<Transcript>> transcribe_wav_file(const std::filesystem::path& path) {
  return transcribe_wav_file(path, app_environment());
}

}  // namespace tavrin::parakeet
