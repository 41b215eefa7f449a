#include "parakeet/capture_transcriber.hpp"

#include <algorithm>
#include <vector>

#include "marvex_capture/audio.hpp"

namespace tavrin::parakeet {

namespace {

std::uint64_t milliseconds(std::int64_t t) { return static_cast<std::uint64_t>(std::max<std::int64_t>(t, 0)); }

std::optional<marvex_capture::transcribe::TranscriptData> transcript_data(std::optional<Transcript> transcript) {
  if (!transcript) return std::nullopt;
  marvex_capture::transcribe::TranscriptData data;
  data.source = std::move(transcript->engine);
  data.model = std::move(transcript->model);
  data.text = std::move(transcript->text);
  data.words.reserve(transcript->words.size());
  // `transcribe_recorded` made the words monotonic already, and none starts before 0.
  for (auto& word : transcript->words)
    data.words.push_back({milliseconds(word.start_ms), milliseconds(word.end_ms), std::move(word.text)});
  return data;
}

}  // namespace

CloudTranscriber::CloudTranscriber() : env_(app_environment()) {}

base::Result<std::optional<marvex_capture::transcribe::TranscriptData>> CloudTranscriber::transcribe_audio(
    const marvex_capture::audio::RecordedAudio& audio) {
  // Samples as they were recorded (converted when not at 16 kHz); audio read from a file holds
  // its WAV only and is decoded here.
  RecordedAudio recorded;
  if (!audio.samples().empty()) {
    recorded = {audio.samples(), audio.sample_rate()};
  } else {
    std::vector<float> storage;
    const auto samples = BASE_TRY(audio.samples_16k(storage));
    recorded.samples.assign(samples.begin(), samples.end());
  }
  return transcript_data(BASE_TRY(transcribe_recorded(recorded, env_)));
}

base::Result<std::optional<marvex_capture::transcribe::TranscriptData>> CloudTranscriber::transcribe_file(
    const std::filesystem::path& path, std::uint64_t /*reserved*/) {
  return transcript_data(BASE_TRY(transcribe_wav_file(path, env_)));
}

}  // namespace tavrin::parakeet
