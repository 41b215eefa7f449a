// The browsers' level from one monitor stream per browser playback (mono float, peak only), and
// their play and pause through the browsers' own MPRIS players.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "audio/browser_media.hpp"
#include "base/log.hpp"
#include "platform/mpris.hpp"
#include "platform/pulse_connection.hpp"
#include "platform/pulse_record.hpp"

namespace tavrin::audio::browser_media {

namespace {

namespace pulse = platform::pulse;

// The MPRIS names browsers take: "org.mpris.MediaPlayer2.firefox.instance_1_23".
constexpr std::string_view kBrowserPlayers[] = {"chromium", "chrome", "firefox", "brave", "vivaldi", "edge", "msedge"};

struct Cells {
  std::atomic<std::uint32_t> peak_bits{0};
  std::atomic<std::uint64_t> callbacks{0};
};

class MonitorTap final : public Tap {
 public:
  std::optional<float> peak(std::chrono::milliseconds window) override {
    cells_->peak_bits.store(0, std::memory_order_relaxed);
    const auto before = cells_->callbacks.load(std::memory_order_relaxed);
    std::this_thread::sleep_for(window);
    if (cells_->callbacks.load(std::memory_order_relaxed) == before) return std::nullopt;
    const std::uint32_t bits = cells_->peak_bits.load(std::memory_order_relaxed);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  std::shared_ptr<Cells> cells_ = std::make_shared<Cells>();
  std::vector<std::unique_ptr<pulse::RecordStream>> streams_;
};

class PulseEars final : public Ears {
 public:
  base::Result<std::vector<microphone_activity::MicrophoneUser>> apps_using_microphone() override {
    return microphone_activity::apps_using_microphone();
  }

  base::Result<std::vector<std::uint32_t>> browser_processes(bool include_silent) override {
    return microphone_activity::browser_audio_processes(microphone_activity::linux_system(), include_silent);
  }

  base::Result<std::unique_ptr<Tap>> tap(const std::vector<std::uint32_t>& processes) override {
    const auto& connection = pulse::Connection::shared();
    const auto playbacks = BASE_TRY(connection.sink_inputs());
    const auto sinks = BASE_TRY(connection.sinks());
    auto tap = std::make_unique<MonitorTap>();
    for (auto id : processes) {
      for (const auto& playback : playbacks) {
        if (playback.index != id) continue;
        for (const auto& sink : sinks) {
          if (sink.index != playback.device) continue;
          pulse::RecordCallbacks callbacks;
          callbacks.data = [cells = tap->cells_](std::span<const std::byte> data, std::uint64_t) {
            float loudest = 0;
            for (std::size_t i = 0; i + sizeof(float) <= data.size(); i += sizeof(float)) {
              float sample;
              std::memcpy(&sample, data.data() + i, sizeof sample);
              if (std::isfinite(sample)) loudest = std::max(loudest, std::abs(sample));
            }
            // Non-negative floats order like their bit patterns, so an integer maximum is a float one.
            std::uint32_t bits;
            std::memcpy(&bits, &loudest, sizeof bits);
            std::uint32_t seen = cells->peak_bits.load(std::memory_order_relaxed);
            while (bits > seen && !cells->peak_bits.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
            }
            cells->callbacks.fetch_add(1, std::memory_order_relaxed);
          };
          auto stream = BASE_TRY(pulse::RecordStream::open(sink.name + ".monitor", {pulse::SampleFormat::float32, 48000, 1},
                                                           480, std::move(callbacks), playback.index));
          BASE_TRY(stream->start());
          tap->streams_.push_back(std::move(stream));
        }
      }
    }
    if (tap->streams_.empty()) return std::unexpected(base::Report("the browsers' playbacks went away"));
    // The first measurement must not fall into the streams' start: wait for audio, at most 300 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (tap->cells_->callbacks.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::unique_ptr<Tap>(std::move(tap));
  }

  bool send_media_command(int command) override {
    auto players = platform::mpris::players();
    if (!players) {
      // The session bus is where the browsers' players answer (MPRIS, where macOS has MediaRemote);
      // without it no command can go.
      BASE_WARN("tavrin::audio::browser_media", "MPRIS is not available", {"error", players.error().alternate()});
      return false;
    }
    bool taken = false;
    for (const auto& player : *players) {
      std::string_view rest(player);
      rest.remove_prefix(std::string_view("org.mpris.MediaPlayer2.").size());
      bool browser = false;
      for (auto name : kBrowserPlayers)
        if (rest.starts_with(name)) browser = true;
      if (!browser) continue;
      taken = (command == 0 ? platform::mpris::play(player) : platform::mpris::pause(player)) || taken;
    }
    return taken;
  }
};

}  // namespace

Ears& system_ears() {
  static PulseEars ears;
  return ears;
}

}  // namespace tavrin::audio::browser_media
