#include "transcription/skip_pauses.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

#include "base/log.hpp"
#include "labs/labs.hpp"

namespace tavrin::transcription::skip_pauses {

namespace {

constexpr std::string_view kTarget = "tavrin::transcription::skip_pauses";
constexpr std::size_t kFrame = 320;         // 20 ms at 16 kHz
constexpr std::size_t kKeptPause = 40'000;  // 2.5 s of every pause stay
constexpr std::size_t kHeldTail = 4'800;    // and its last 0.3 s

float frame_level(std::span<const float> frame) {
  double sum = 0;
  for (const float x : frame) sum += x;
  const double mean = sum / static_cast<double>(kFrame);
  double variance = 0;
  for (const float x : frame) variance += (x - mean) * (x - mean);
  variance /= static_cast<double>(kFrame);
  if (!std::isfinite(variance)) return 0.0F;
  return static_cast<float>(10.0 * std::log10(std::max(variance, 1e-18)));
}

}  // namespace

std::vector<float> skip_long_pauses(std::span<const float> samples, bool enabled) {
  if (!enabled) return {samples.begin(), samples.end()};
  std::vector<float> output;
  output.reserve(samples.size());
  std::deque<float> held;
  std::size_t pause = 0;
  std::optional<float> floor;
  bool speech_seen = false;
  std::size_t dropped = 0;

  std::size_t at = 0;
  for (; at + kFrame <= samples.size(); at += kFrame) {
    const auto frame = samples.subspan(at, kFrame);
    const float level = frame_level(frame);
    if (floor && level >= *floor) {
      *floor += 0.06F;
    } else {
      floor = std::max(level, -90.0F);
    }
    if (level > std::max(*floor + 4.0F, -70.0F)) {
      speech_seen = true;
      output.insert(output.end(), held.begin(), held.end());
      held.clear();
      pause = 0;
      output.insert(output.end(), frame.begin(), frame.end());
      continue;
    }
    pause += kFrame;
    if (pause <= kKeptPause) {
      output.insert(output.end(), frame.begin(), frame.end());
      continue;
    }
    held.insert(held.end(), frame.begin(), frame.end());
    while (held.size() > kHeldTail) {
      held.pop_front();
      ++dropped;
    }
  }
  const auto rest = samples.subspan(at);
  if (pause > kKeptPause) {
    dropped += rest.size();
  } else {
    output.insert(output.end(), rest.begin(), rest.end());
  }
  dropped += held.size();

  if (!speech_seen || dropped == 0) return {samples.begin(), samples.end()};
  BASE_INFO(kTarget, "skipped long pauses before transcription", {"audio_ms", samples.size() / 16},
            {"pauses_dropped_ms", dropped / 16});
  return output;
}

std::expected<std::string, Error> transcribe(const cloud::Session& session, std::span<const float> samples) {
  const auto audio = skip_long_pauses(samples, labs::skip_pauses_enabled());
  auto text = session.transcribe(audio);
  if (!text) return std::unexpected(Error(ErrorKind::failed, text.error().message()));
  return std::move(*text);
}

}  // namespace tavrin::transcription::skip_pauses
