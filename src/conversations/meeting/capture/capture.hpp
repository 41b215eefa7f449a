#pragma once
// What every capture source of a meeting shares: the output a capture thread hands its 16 kHz
// mono audio through, the per-source converter, the poll-step interface of a source, and the
// supervision loop that keeps a track's source open, reopening it with a growing pause.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/report.hpp"
#include "dictation/resampler.hpp"
#include "meeting/tracks.hpp"

namespace tavrin::meeting::capture {

inline constexpr std::uint32_t RATE = 16000;

// Why a track's source cannot be opened, while that holds: its capture thread writes it, the
// recording reads it into the manifest.
class MissingTrack {
 public:
  void set(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    reason_ = std::move(reason);
  }
  std::optional<std::string> reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> reason_;
};

// One per capture thread; copies go wherever that thread's audio is delivered from.
struct CaptureOutput {
  mutable base::Sender<AudioChunk> sender;  // sending is the one use, from a const output
  base::Clock::time_point start;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  MeetingSource source = MeetingSource::system;
  const base::Clock* clock = &base::steady_clock();
  // Set once the track's first chunk is in the channel; shared by every source the track opens.
  std::shared_ptr<std::atomic<bool>> began = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<MissingTrack> missing = std::make_shared<MissingTrack>();
};

// Offers a chunk without waiting: empty sample vectors are not sent, and a full channel or a
// recorder that has gone loses the chunk (a capture thread must never stall on the writer).
void send_chunk(const CaptureOutput& output, std::uint32_t rate, std::vector<float> samples,
                std::optional<std::int64_t> device_time_us = std::nullopt);

// Offers 16 kHz audio captured from `starts_at_us` to `ends_at_us` (capture time), stamped by
// when it was captured rather than when it is sent: the writer takes a track's first arrival as
// the time of the track's first sample, so the chunk that opens a track carries its start; every
// later chunk carries its end, where the writer's gap check expects a chunk to end.
void send_captured(const CaptureOutput& output, std::vector<float> samples, std::uint64_t starts_at_us,
                   std::uint64_t ends_at_us);

// Offers `frames` of 16 kHz silence that stand for the audio from `starts_at_us` (capture time)
// on, stamped as `send_captured` stamps audio.
void send_silence(const CaptureOutput& output, std::uint64_t frames, std::uint64_t starts_at_us);

// Microseconds since the output's capture start.
std::uint64_t capture_time_us(const CaptureOutput& output);

// Mono samples at a source's rate in, 16 kHz out; 16 kHz passes through untouched.
class SourceConverter {
 public:
  static base::Result<SourceConverter> create(std::uint32_t input_rate);
  std::vector<float> convert(std::span<const float> samples);
  // What the resampler still holds, padded to the whole length of what went in; the converter
  // passes samples through unchanged afterwards.
  std::vector<float> finish();
  std::uint32_t input_rate() const { return input_rate_; }

 private:
  SourceConverter(std::optional<dictation::Resampler> resampler, std::uint32_t rate)
      : resampler_(std::move(resampler)), input_rate_(rate) {}
  std::optional<dictation::Resampler> resampler_;
  std::uint32_t input_rate_;
};

// A source as its capture thread drives it: one poll step of at most about 100 ms at a time.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::string_view backend() const = 0;
  // Sends what arrived; none while healthy, else why the source stopped delivering.
  virtual std::optional<std::string> run(const CaptureOutput& output) = 0;
  // After the stop, one step of sending what was captured before `stop` and is still on its way
  // (the sound server queues a fraction of a second); true once none of it is left. A source
  // without such a queue has nothing to drain.
  virtual bool drain(const CaptureOutput& output, base::Clock::time_point stop) {
    (void)output;
    (void)stop;
    return true;
  }
};
using SourcePtr = std::unique_ptr<Source>;
using Opener = std::function<base::Result<SourcePtr>()>;

// Waits out a pause; false when the stop flag ended it early.
using Pause = std::function<bool(std::chrono::milliseconds, const std::atomic<bool>& stop)>;
// Sleeps in 100 ms steps, looking at the stop flag between them.
bool pause_in_steps(std::chrono::milliseconds pause, const std::atomic<bool>& stop);

// The pause before the next open after `pause`: doubled, at most 5 s.
std::chrono::milliseconds next_pause(std::chrono::milliseconds pause);

// How long a stopped source may keep draining: what the server queued is a fraction of a second,
// and a source that never catches up must not hold the recording's end.
inline constexpr auto DRAIN_LIMIT = std::chrono::seconds(1);

// Steps the source's drain from the stop until it answers true or DRAIN_LIMIT has passed.
void drain_source(Source& source, const CaptureOutput& output);

// Opens, polls and reopens the track's source until the stop flag is set, then drains it. While
// the source cannot be opened, the output's missing slot holds the opener's error.
void run_source(const CaptureOutput& output, const std::atomic<bool>& stop, const Opener& opener,
                const Pause& pause = &pause_in_steps);

}  // namespace tavrin::meeting::capture
