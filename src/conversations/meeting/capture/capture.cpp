#include "meeting/capture/capture.hpp"

#include <algorithm>
#include <thread>

#include "base/log.hpp"
#include "meeting/manifest.hpp"

namespace tavrin::meeting::capture {

namespace {

constexpr auto kFirstPause = std::chrono::milliseconds(500);
constexpr auto kLongestPause = std::chrono::milliseconds(5000);
constexpr auto kPauseStep = std::chrono::milliseconds(100);

std::string source_name(MeetingSource source) { return source == MeetingSource::system ? "system" : "microphone"; }

}  // namespace

std::uint64_t capture_time_us(const CaptureOutput& output) {
  const auto elapsed = output.clock->now() - output.start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

namespace {

void offer(const CaptureOutput& output, std::uint32_t rate, std::vector<float> samples,
           std::optional<std::int64_t> device_time_us, std::uint64_t arrival_us) {
  if (samples.empty()) return;
  AudioChunk chunk;
  chunk.source = output.source;
  chunk.sample_rate = rate;
  chunk.samples = std::move(samples);
  chunk.pts_us = device_time_us;
  chunk.arrival_us = arrival_us;
  // A chunk that does not fit is lost.
  if (output.sender.try_send(std::move(chunk))) output.began->store(true);
}

}  // namespace

void send_chunk(const CaptureOutput& output, std::uint32_t rate, std::vector<float> samples,
                std::optional<std::int64_t> device_time_us) {
  offer(output, rate, std::move(samples), device_time_us, capture_time_us(output));
}

void send_captured(const CaptureOutput& output, std::vector<float> samples, std::uint64_t starts_at_us,
                   std::uint64_t ends_at_us) {
  const std::uint64_t stamp = output.began->load() ? std::max(ends_at_us, starts_at_us) : starts_at_us;
  offer(output, RATE, std::move(samples), std::nullopt, stamp);
}

void send_silence(const CaptureOutput& output, std::uint64_t frames, std::uint64_t starts_at_us) {
  send_captured(output, std::vector<float>(frames, 0.0f), starts_at_us, starts_at_us + frames * 1'000'000 / RATE);
}

base::Result<SourceConverter> SourceConverter::create(std::uint32_t input_rate) {
  if (input_rate == RATE) return SourceConverter(std::nullopt, input_rate);
  auto resampler = dictation::Resampler::create(input_rate);
  if (!resampler) return std::unexpected(base::Report(resampler.error()));
  return SourceConverter(std::move(*resampler), input_rate);
}

std::vector<float> SourceConverter::convert(std::span<const float> samples) {
  if (!resampler_) return {samples.begin(), samples.end()};
  return resampler_->process(samples);
}

std::vector<float> SourceConverter::finish() {
  if (!resampler_) return {};
  auto rest = std::move(*resampler_).finish();
  resampler_.reset();
  return rest;
}

bool pause_in_steps(std::chrono::milliseconds pause, const std::atomic<bool>& stop) {
  const auto deadline = std::chrono::steady_clock::now() + pause;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stop.load()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPauseStep, deadline - std::chrono::steady_clock::now()));
  }
  return !stop.load();
}

std::chrono::milliseconds next_pause(std::chrono::milliseconds pause) { return std::min(pause * 2, kLongestPause); }

void drain_source(Source& source, const CaptureOutput& output) {
  const base::Clock::time_point stop = output.clock->now();
  const base::Clock::time_point until = stop + DRAIN_LIMIT;
  while (!source.drain(output, stop)) {
    if (output.clock->now() >= until) {
      BASE_INFO("tavrin::meeting::capture", "meeting capture source still had audio queued at the stop",
                {"source", source_name(output.source)});
      return;
    }
  }
}

void run_source(const CaptureOutput& output, const std::atomic<bool>& stop, const Opener& opener, const Pause& pause) {
  if (stop.load()) return;
  std::chrono::milliseconds wait = kFirstPause;
  std::optional<std::string> last_error;
  bool resumed = false;
  const std::string name = source_name(output.source);
  while (!stop.load()) {
    if (auto opened = opener()) {
      SourcePtr source = std::move(*opened);
      output.missing->set(std::nullopt);
      BASE_INFO("tavrin::meeting::capture", "meeting capture source started", {"source", name},
                {"backend", std::string(source->backend())}, {"resumed", resumed ? "true" : "false"});
      last_error.reset();
      std::optional<std::string> reason;
      while (!stop.load() && !(reason = source->run(output))) {
      }
      if (!reason) {
        // Stopped while healthy: the end of the recording is still in the server's buffers.
        drain_source(*source, output);
        return;
      }
      source.reset();  // releases the device before the pause
      if (stop.load()) return;
      BASE_WARN("tavrin::meeting::capture", "meeting capture source stopped; keeping the other source and retrying",
                {"source", name}, {"error", *reason});
      resumed = true;
      wait = kFirstPause;
    } else {
      const std::string text = opened.error().alternate();
      output.missing->set(text);
      if (last_error != text) {
        BASE_WARN("tavrin::meeting::capture", "could not open meeting capture source; retrying", {"source", name},
                  {"error", text});
        last_error = text;
      }
    }
    if (!pause(wait, stop)) return;
    wait = next_pause(wait);
  }
}

}  // namespace tavrin::meeting::capture
