#include "parakeet/cloud_transcriber.hpp"

#include <sndfile.h>

#include <algorithm>
#include <limits>
#include <span>
#include <mutex>
#include <thread>

#include "app_settings/apply.hpp"
#include "base/unicode_text.hpp"
#include "desktop/process_exit.hpp"
#include "dictation/recording.hpp"
#include "tavrin/scheduler.hpp"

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

base::Result<RecordedAudio> read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    return std::unexpected(base::Report("could not read " + path.string()).caused_by(sf_strerror(nullptr)));
  }
  std::vector<float> frames(static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0)) *
                            static_cast<std::size_t>(std::max(info.channels, 1)));
  const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  RecordedAudio audio;
  audio.sample_rate = static_cast<std::uint32_t>(info.samplerate);
  // Mono: the channels of a frame averaged.
  const auto channels = static_cast<std::size_t>(std::max(info.channels, 1));
  audio.samples.reserve(static_cast<std::size_t>(got));
  for (sf_count_t frame = 0; frame < got; ++frame) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += frames[static_cast<std::size_t>(frame) * channels + c];
    audio.samples.push_back(sum / static_cast<float>(channels));
  }
  return audio;
}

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
  // The scheduler's clip job answers with text only so far; the words this transcriber needs
  // come with the cloud client's speech-to-text job, so no scheduler is offered yet.
  env.scheduler = [] { return std::shared_ptr<ChunkScheduler>(); };
  env.foreground_busy = [] { return tavrin::scheduler::foreground_busy(); };
  env.quitting = [] { return desktop::process_exit::QUITTING.load(std::memory_order_acquire); };
  env.language = [] { return app_settings::transcription_language().language; };
  return env;
}

base::Result<std::optional<Transcript>> transcribe_recorded(const RecordedAudio& audio) {
  return transcribe_recorded(audio, app_environment());
}

base::Result<std::optional<Transcript>> transcribe_wav_file(const std::filesystem::path& path) {
  const RecordedAudio audio = BASE_TRY(read_wav(path));
  return transcribe_recorded(audio);
}

}  // namespace tavrin::parakeet
