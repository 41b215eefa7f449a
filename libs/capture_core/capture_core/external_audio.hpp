#pragma once
// Microphone audio that the application delivers from outside the capture stream, written as a
// 16-bit mono WAV on the recording's host-time axis: sample 0 is the anchor, audio that comes late
// or not at all becomes silence, and every inserted silence longer than 50 ms is a gap. One thread,
// "capture-external-audio", owns the file; the application only posts deliveries into a bounded
// channel through the feed.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <base/channel.hpp>
#include <base/report.hpp>
#include <base/thread.hpp>

#include "capture_core/manifest.hpp"
#include "capture_core/session.hpp"

namespace platform::pulse {
class RecordStream;
}

namespace capture_core::external_audio {

using manifest::ExternalAudioConfig;
using session::ExternalAudioSummary;

// Mono samples in −1…1 whose last sample is due at `time` (host ticks).
struct Audio {
  std::vector<float> samples;
  std::uint64_t time = 0;
};
// The microphone delivered nothing between the two host times.
struct Silence {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};
using Delivery = std::variant<Audio, Silence>;

// Shared by the poster and the writer thread; the mutex is held only to read or change a field.
struct Ledger {
  std::mutex mutex;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pending_silence;  // not posted; taken at the end
  std::uint64_t latest = 0;  // host ticks up to which audio was delivered
};

// The sending side, handed to the caller of the recorder.
class ExternalAudioFeed {
 public:
  ExternalAudioFeed(base::Sender<Delivery> sender, std::shared_ptr<Ledger> ledger, time::HostTime anchor,
                    std::uint32_t sample_rate)
      : sender_(std::move(sender)), ledger_(std::move(ledger)), anchor_(anchor), sample_rate_(sample_rate) {}

  // Posts without waiting; false when the channel is full or the writer is gone. A delivered
  // audio block moves `latest` up to its time; `latest` never goes back.
  bool post(Delivery delivery);
  // Moves `latest` on without audio, for a stretch the poster knows to be silent.
  void advance(std::uint64_t to);

  const std::shared_ptr<Ledger>& ledger() const { return ledger_; }
  time::HostTime anchor() const { return anchor_; }
  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  base::Sender<Delivery> sender_;
  std::shared_ptr<Ledger> ledger_;
  time::HostTime anchor_;
  std::uint32_t sample_rate_;
};

class ExternalAudioWriter final : public session::ExternalMicrophone {
 public:
  // A WAV's RIFF sizes are 32-bit: the data stops before it would pass them.
  static constexpr std::uint64_t riff_data_limit = 0xFFFF'FFFFULL - 0xFFFF;

  // Creates the file (nothing may be at the path) and starts the thread. The error's message is
  // the I/O error's text, or "sample rate must be greater than zero".
  static std::expected<std::pair<std::shared_ptr<ExternalAudioWriter>, std::shared_ptr<ExternalAudioFeed>>, WriteError>
  start(const std::filesystem::path& path, time::HostTime anchor, const ExternalAudioConfig& config,
        std::uint64_t data_limit = riff_data_limit);
  // Sets the stop time to now when none is set and waits for the thread.
  ~ExternalAudioWriter() override;

  std::atomic<std::uint64_t>& stop_time() override { return *stop_; }
  // Waits for the thread, which ends once the stop time is set.
  std::expected<ExternalAudioSummary, WriteError> finish() override;

  ExternalAudioWriter(std::shared_ptr<std::atomic<std::uint64_t>> stop,
                      std::shared_ptr<std::optional<ExternalAudioSummary>> result, base::WatchedThread thread)
      : stop_(std::move(stop)), result_(std::move(result)), thread_(std::move(thread)) {}

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> stop_;  // host ticks, 0 while unset
  std::shared_ptr<std::optional<ExternalAudioSummary>> result_;
  base::WatchedThread thread_;
  bool finished_ = false;
};

// A poster of the application's side: what a PulseAudio source hears goes into the feed as mono
// audio stamped on the host clock (a fragment's last sample was heard its latency before it was
// read), until the handle goes. A full channel drops the fragment.
class PulseMicrophone {
 public:
  static base::Result<std::unique_ptr<PulseMicrophone>> open(const std::string& source,
                                                             std::shared_ptr<ExternalAudioFeed> feed);
  ~PulseMicrophone();

 private:
  PulseMicrophone() = default;
  std::unique_ptr<::platform::pulse::RecordStream> stream_;
};

// A sample as the file holds it: clamped, × 32767, rounded half away from zero.
std::int16_t pcm16(float sample);

}  // namespace capture_core::external_audio
