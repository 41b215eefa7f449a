#include "marvex_capture/audio.hpp"

#include <algorithm>
#include <cmath>

#include "base/wav.hpp"

namespace marvex_capture::audio {

namespace {

constexpr std::uint32_t kRate = 16'000;

// The reader, checked for the bundle's one format.
base::Result<base::wav::Reader> open_bundle_wav(std::span<const unsigned char> bytes) {
  auto reader = base::wav::Reader::open_memory(bytes);
  if (!reader) return std::unexpected(reader.error());
  if (reader->is_float() || reader->channels() != 1 || reader->sample_rate() != kRate || reader->bits() != 16) {
    return std::unexpected(base::Report("Expected 16 kHz mono 16-bit audio"));
  }
  return reader;
}

// Area-weighted averaging: each input sample spans 16 000 units, each output `rate` units.
std::vector<float> resample(std::span<const float> in, std::uint32_t rate) {
  std::vector<float> out;
  out.reserve(in.size() * kRate / rate + 1);
  double sum = 0.0;
  std::uint64_t filled = 0;
  for (const float x : in) {
    const double value = std::isfinite(x) ? x : 0.0;
    std::uint64_t remaining = kRate;
    while (remaining > 0) {
      const std::uint64_t units = std::min<std::uint64_t>(rate - filled, remaining);
      sum += value * static_cast<double>(units);
      filled += units;
      remaining -= units;
      if (filled == rate) {
        out.push_back(static_cast<float>(sum / rate));
        sum = 0.0;
        filled = 0;
      }
    }
  }
  return out;
}

std::int16_t to_pcm(float x) {
  if (!std::isfinite(x)) return 0;
  const double scaled = std::round(static_cast<double>(std::clamp(x, -1.0F, 1.0F)) * 32'768.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32'768.0, 32'767.0));
}

}  // namespace

RecordedAudio::RecordedAudio(std::vector<float> samples, std::uint32_t sample_rate, std::uint64_t start_ms,
                             std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps)
    : samples_(std::move(samples)),
      gaps_(std::move(gaps)),
      start_ms_(start_ms),
      sample_count_(samples_.size()),
      sample_rate_(sample_rate == 0 ? kRate : sample_rate) {
  total_ms_ = start_ms_ + sample_count_ * 1000 / sample_rate_;
}

base::Result<RecordedAudio> recorded_audio_from_wav(std::vector<unsigned char> bytes) {
  auto reader = open_bundle_wav(bytes);
  if (!reader) return std::unexpected(reader.error());
  RecordedAudio audio;
  audio.sample_count_ = reader->frames();
  audio.total_ms_ = audio.sample_count_ / 16;
  audio.wav_ = std::move(bytes);
  return audio;
}

base::Result<std::span<const float>> RecordedAudio::samples_16k(std::vector<float>& storage) const {
  if (!samples_.empty()) {
    if (sample_rate_ == kRate) return std::span<const float>(samples_);
    storage = resample(samples_, sample_rate_);
    return std::span<const float>(storage);
  }
  if (!wav_.empty()) {
    auto decoded = decode_wav_16k(wav_);
    if (!decoded) return std::unexpected(decoded.error());
    storage = std::move(*decoded);
    return std::span<const float>(storage);
  }
  storage.clear();
  return std::span<const float>(storage);
}

base::Result<std::span<const unsigned char>> RecordedAudio::wav_bytes_16k(std::vector<unsigned char>& storage) const {
  if (!wav_.empty() && start_ms_ == 0) return std::span<const unsigned char>(wav_);
  std::vector<float> converted;
  auto samples = samples_16k(converted);
  if (!samples) return std::unexpected(samples.error());
  std::span<const float> body = *samples;
  std::vector<float> padded;
  if (start_ms_ >= 1) {
    // Silence before the first sample, so that the file starts at capture time 0.
    padded.reserve(start_ms_ * 16 + body.size());
    padded.assign(start_ms_ * 16, 0.0F);
    padded.insert(padded.end(), body.begin(), body.end());
    body = padded;
  }
  auto encoded = encode_wav_16k(body);
  if (!encoded) return std::unexpected(encoded.error());
  storage = std::move(*encoded);
  return std::span<const unsigned char>(storage);
}

std::uint64_t RecordedAudio::total_duration_ms() const {
  if (total_ms_ != 0) return total_ms_;
  if (!samples_.empty()) return start_ms_ + sample_count_ * 1000 / sample_rate_;
  return start_ms_ + sample_count_ * 1000 / kRate;
}

base::Result<std::vector<unsigned char>> encode_wav_16k(std::span<const float> samples) {
  std::vector<std::int16_t> pcm(samples.size());
  std::ranges::transform(samples, pcm.begin(), to_pcm);
  return base::wav::encode({kRate, 1}, pcm);
}

base::Result<std::vector<float>> decode_wav_16k(std::span<const unsigned char> bytes) {
  auto reader = open_bundle_wav(bytes);
  if (!reader) return std::unexpected(reader.error());
  std::vector<std::int16_t> pcm(reader->frames());
  std::size_t got = 0;
  while (got < pcm.size()) {
    auto n = reader->read(std::span<std::int16_t>(pcm).subspan(got));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(base::Report("the WAV data ends early"));
    got += *n;
  }
  std::vector<float> out(pcm.size());
  std::ranges::transform(pcm, out.begin(), [](std::int16_t s) { return static_cast<float>(s) / 32'768.0F; });
  return out;
}

}  // namespace marvex_capture::audio
