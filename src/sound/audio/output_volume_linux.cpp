// The default output's volume on the sound server: device n is the sink with index n − 1,
// element i ≥ 1 its channel i, element 0 its overall volume (the loudest channel; setting it
// keeps the balance between channels).

#include <algorithm>
#include <mutex>

#include "audio/output_volume.hpp"
#include "platform/pulse_connection.hpp"

namespace tavrin::audio::output_volume {

namespace {

namespace pulse = platform::pulse;

class PulseMixer final : public Mixer {
 public:
  std::optional<std::uint32_t> default_output() override {
    std::lock_guard lock(mutex_);
    const auto& c = pulse::Connection::shared();
    auto info = c.server_info();
    auto sinks = c.sinks();
    if (!info || !sinks) return std::nullopt;
    for (const auto& sink : *sinks)
      if (sink.name == info->default_sink) return sink.index + 1;
    return std::nullopt;
  }

  std::optional<std::uint32_t> channel_count(std::uint32_t device) override {
    std::lock_guard lock(mutex_);
    auto sink = find(device);
    if (!sink) return std::nullopt;
    return static_cast<std::uint32_t>(sink->volumes.size());
  }

  std::optional<float> volume(std::uint32_t device, std::uint32_t element) override {
    std::lock_guard lock(mutex_);
    auto sink = find(device);
    if (!sink || sink->volumes.empty()) return std::nullopt;
    if (element == 0) return static_cast<float>(*std::max_element(sink->volumes.begin(), sink->volumes.end()));
    if (element > sink->volumes.size()) return std::nullopt;
    return static_cast<float>(sink->volumes[element - 1]);
  }

  bool settable(std::uint32_t device, std::uint32_t element) override {
    std::lock_guard lock(mutex_);
    auto sink = find(device);
    return sink && !sink->volumes.empty() && element <= sink->volumes.size();
  }

  bool set_volume(std::uint32_t device, std::uint32_t element, float value) override {
    std::lock_guard lock(mutex_);
    auto sink = find(device);
    if (!sink || sink->volumes.empty() || element > sink->volumes.size()) return false;
    auto volumes = sink->volumes;
    if (element == 0) {
      const double loudest = *std::max_element(volumes.begin(), volumes.end());
      for (auto& volume : volumes) volume = loudest > 0 ? volume / loudest * value : value;
    } else {
      volumes[element - 1] = value;
    }
    auto& c = pulse::Connection::shared();
    if (!c.set_sink_volumes(device - 1, volumes)) return false;
    // The next read finds the volume just set, not the one before the server's event.
    (void)c.sync();
    return true;
  }

 private:
  std::optional<pulse::Sink> find(std::uint32_t device) {
    if (device == 0) return std::nullopt;
    auto sinks = pulse::Connection::shared().sinks();
    if (!sinks) return std::nullopt;
    for (auto& sink : *sinks)
      if (sink.index == device - 1) return std::move(sink);
    return std::nullopt;
  }

  std::mutex mutex_;
};

}  // namespace

Mixer& default_mixer() {
  static PulseMixer mixer;
  return mixer;
}

}  // namespace tavrin::audio::output_volume
