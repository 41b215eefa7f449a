#include "dictation/captured_audio.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/log.hpp"
#include "desktop/activity/activity.hpp"
#include "tavrin/scheduler.hpp"
#include "transcription/speech_detector.hpp"

namespace tavrin::dictation {

namespace {

constexpr const char* kTarget = "tavrin::dictation";
constexpr std::size_t kWindow = 480;  // 30 ms

std::int64_t ms(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

RecordingMark mark_recording() {
  auto& recordings = ::tavrin::tavrin::scheduler::GATE.recordings;
  recordings.fetch_add(1);
  desktop::activity::mark_changed();
  return RecordingMark(recordings);
}

float window_level_dbfs(std::span<const float> samples) {
  if (samples.empty()) return -120.0F;
  double largest = 0;
  for (std::size_t at = 0; at < samples.size(); at += kWindow) {
    const auto window = samples.subspan(at, std::min(kWindow, samples.size() - at));
    double mean = 0;
    for (float s : window) mean += s;
    mean /= double(window.size());
    double sum = 0;
    for (float s : window) sum += (s - mean) * (s - mean);
    const double rms = std::sqrt(sum / double(window.size()));
    // A NaN sample must not make the window look silent or loud: it counts as no level.
    if (std::isfinite(rms)) largest = std::max(largest, rms);
  }
  return float(20 * std::log10(std::max(largest, 1e-6)));
}

bool should_discard(const CapturedAudio& audio, const SpeechDetect& detect) {
  const std::size_t n = audio.samples.size();
  const std::size_t analysed = n > audio.tail_samples ? n - audio.tail_samples : 0;
  const std::span<const float> span(audio.samples.data(), analysed);
  const float level = window_level_dbfs(span);
  const std::int64_t audio_ms = std::int64_t(n * 1000 / 16000);
  float peak = 0;
  std::size_t zeros = 0;
  for (float s : span) {
    if (s == 0.0F) ++zeros;
    if (std::isfinite(s)) peak = std::max(peak, std::abs(s));
  }
  if (level < kSilenceThresholdDbfs) {
    const std::size_t p = std::min(analysed, audio.pre_press_samples);
    std::vector<base::log::Field> fields{
        {"level_dbfs", double(level)},
        {"threshold_dbfs", double(kSilenceThresholdDbfs)},
        {"audio_ms", audio_ms},
        {"pre_press_ms", std::int64_t(audio.pre_press_samples * 1000 / 16000)},
        {"pre_press_dbfs", double(window_level_dbfs(span.subspan(0, p)))},
        {"post_press_dbfs", double(window_level_dbfs(span.subspan(p)))},
        {"zero_fraction", analysed == 0 ? 1.0 : double(zeros) / double(analysed)},
        {"peak", double(peak)},
    };
    if (const auto& d = audio.diagnostics) {
      fields.emplace_back("device", d->device_name);
      if (d->stream_age) fields.emplace_back("stream_age_ms", ms(*d->stream_age));
      if (d->since_discontinuity) fields.emplace_back("since_discontinuity_ms", ms(*d->since_discontinuity));
      if (d->since_glitch) fields.emplace_back("since_glitch_ms", ms(*d->since_glitch));
    }
    fields.emplace_back("sample_rate", audio.sample_rate);
    if (audio.press_lead_ms) fields.emplace_back("press_lead_ms", *audio.press_lead_ms);
    if (audio.release_lead_ms) fields.emplace_back("release_lead_ms", *audio.release_lead_ms);
    fields.emplace_back("max_chunk_gap_ms", ms(audio.largest_chunk_gap));
    if (base::log::enabled(base::log::Level::info, kTarget))
      base::log::emit(base::log::Level::info, kTarget, "discarded near-silent dictation without transcribing it",
                      std::move(fields));
    return true;
  }
  const auto started = std::chrono::steady_clock::now();
  auto segments = detect ? detect(span) : transcription::speech_detector::detect(span);
  const std::int64_t vad_ms = ms(std::chrono::steady_clock::now() - started);
  if (!segments) return false;  // the level gate alone decides
  if (!segments->empty()) {
    BASE_DEBUG(kTarget, "speech detected in dictation", {"audio_ms", audio_ms}, {"vad_ms", vad_ms});
    return false;
  }
  BASE_INFO(kTarget, "discarded dictation without detected speech", {"level_dbfs", double(level)},
            {"silence_threshold_dbfs", double(kSilenceThresholdDbfs)},
            {"peak_dbfs", 20 * std::log10(std::max(double(peak), 1.17549435e-38))},
            {"speech_threshold", transcription::speech_detector::THRESHOLD}, {"audio_ms", audio_ms}, {"vad_ms", vad_ms});
  return true;
}

}  // namespace tavrin::dictation
