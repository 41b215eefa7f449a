#include "meeting/stream/vad.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/log.hpp"
#include "meeting/echo/echo.hpp"
#include "transcription/pcm.hpp"
#include "transcription/speech_detector.hpp"

namespace tavrin::meeting::stream::vad {

namespace {

constexpr std::string_view VAD_TARGET = "tavrin::meeting::stream::vad";

class SileroDetector final : public Detector {
 public:
  explicit SileroDetector(transcription::silero::SileroStream stream) : stream_(std::move(stream)) {}
  base::Result<std::vector<float>> push(std::span<const float> samples) override { return stream_.push(samples); }
  void reset() override {
    // A new stream has the zero state and context; the few samples short of a window that the
    // old one held are let go.
    if (auto fresh = transcription::speech_detector::stream()) stream_ = std::move(*fresh);
  }

 private:
  transcription::silero::SileroStream stream_;
};

// The loudest system level around frame x: one frame ahead, or up to eight behind, each frame
// away 1.5 dB less.
float vad_system_around(const echo::EchoMeter& meter, std::int64_t x) {
  float best = meter.sys(x + 1) - 1.5f;
  for (int k = 0; k <= 8; ++k) best = std::max(best, meter.sys(x - k) - 1.5f * static_cast<float>(k));
  return best;
}

constexpr float ECHO_ACTIVE_DB = -55.0f;

}  // namespace

std::vector<float> level_probabilities(std::span<const float> chunk) {
  std::vector<float> out;
  for (std::size_t start = 0; start + WINDOW_SAMPLES <= chunk.size() && out.size() < 6; start += WINDOW_SAMPLES) {
    double sum = 0;
    for (std::size_t i = start; i < start + WINDOW_SAMPLES; ++i) sum += static_cast<double>(chunk[i]) * chunk[i];
    const double mean = sum / WINDOW_SAMPLES;
    out.push_back(mean > 0 && 20.0 * std::log10(std::sqrt(mean)) >= LEVEL_GATE_DB ? 1.0f : 0.0f);
  }
  return out;
}

std::unique_ptr<Detector> shared_detector() {
  auto stream = transcription::speech_detector::stream();
  if (!stream) return nullptr;
  return std::make_unique<SileroDetector>(std::move(*stream));
}

bool echo_chunk(echo::EchoMeter& meter, std::uint64_t t0_ms, std::uint64_t t1_ms) {
  const auto i = static_cast<std::int64_t>(t0_ms / 20);
  const auto j = std::max(static_cast<std::int64_t>(t1_ms / 20), i + 1);
  const echo::DelayEstimate estimate = meter.estimate_delay(i, j);
  if (!estimate.found || estimate.correlation < 0.35f) return false;
  const std::int64_t lag = estimate.lag;
  if (meter.length(echo::SYSTEM) < j - lag) return false;

  std::int64_t active = 0;
  for (std::int64_t f = i; f < j; ++f)
    if (vad_system_around(meter, f - lag) > ECHO_ACTIVE_DB) ++active;
  if (active * 2 < j - i) return false;

  const std::int64_t a = static_cast<std::int64_t>((t0_ms > 10000 ? t0_ms - 10000 : 0) / 20);
  const std::int64_t b = std::min(meter.length(echo::MICROPHONE), j);
  if (b - a < 1) return false;
  std::vector<float> mic;
  for (std::int64_t f = a; f < b; ++f) mic.push_back(meter.mic(f));
  const float floor = echo::percentile(mic, 0.1);

  std::vector<float> system;
  for (std::int64_t f = a; f < b; ++f)
    if (meter.sys(f - lag) > ECHO_ACTIVE_DB) system.push_back(meter.sys(f - lag));
  if (system.size() < 10) return false;
  const float reference = echo::percentile(system, 0.5);

  std::vector<float> coupling;
  for (std::int64_t f = a; f < b; ++f)
    if (meter.sys(f - lag) >= reference) coupling.push_back(meter.mic(f) - vad_system_around(meter, f - lag));
  if (coupling.empty()) return false;
  const float c = echo::percentile(coupling, 0.35);

  for (std::int64_t f = i; f < j; ++f) {
    const float level = meter.mic(f);
    if (level < floor + 6.0f) continue;
    if (level > c + vad_system_around(meter, f - lag) + 9.0f) return false;  // the user speaks over it
  }
  return true;
}

void Gate::leave_speech() {
  in_speech = false;
  start_run = 0;
  silence_ms = 0;
}

std::vector<float> Gate::probabilities(std::span<const float> samples) {
  if (detector) {
    auto judged = detector->push(samples);
    if (judged) return std::move(*judged);
    BASE_WARN(VAD_TARGET, "streaming Silero VAD failed; falling back to level gate",
              {"error", judged.error().alternate()});
    detector.reset();
  }
  return level_probabilities(samples);
}

void Gate::chunk(std::span<const float> samples, bool echo, std::vector<Pcm>& out) {
  if (echo) {
    ++frames_skipped_echo;
    if (!in_speech) {
      start_run = 0;
      pre_roll.clear();
      ++frames_skipped_vad;
      return;
    }
    silence_ms += ECHO_CHUNK_SILENCE_MS;
    if (silence_ms >= SILENCE_TO_STOP_MS) leave_speech();
    out.emplace_back(CHUNK_BYTES, std::uint8_t{0});  // keeps the stream's timing
    return;
  }
  Pcm pcm = transcription::to_pcm16(samples);
  const bool was_in_speech = in_speech;
  bool started = false;
  for (float p : probabilities(samples)) {
    if (!in_speech) {
      if (p >= START_THRESHOLD) {
        if (++start_run >= START_RUN) {
          in_speech = true;
          start_run = 0;
          silence_ms = 0;
          started = true;
        }
      } else {
        start_run = 0;
      }
    } else if (p >= START_THRESHOLD) {
      silence_ms = 0;
    } else if (p < STOP_THRESHOLD) {
      silence_ms += QUIET_WINDOW_MS;
      if (silence_ms >= SILENCE_TO_STOP_MS) leave_speech();
    }
  }
  if (started) {
    for (auto& held : pre_roll) out.push_back(std::move(held));
    pre_roll.clear();
    out.push_back(std::move(pcm));
  } else if (was_in_speech || in_speech) {
    out.push_back(std::move(pcm));
  } else {
    if (pre_roll.size() >= PRE_ROLL_CHUNKS) pre_roll.pop_front();
    pre_roll.push_back(std::move(pcm));
    ++frames_skipped_vad;
  }
}

void Gate::reset() {
  start_run = 0;
  silence_ms = 0;
  pre_roll.clear();
  if (detector) detector->reset();
}

}  // namespace tavrin::meeting::stream::vad
