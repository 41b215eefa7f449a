#include "audio/watch.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/lid.hpp"
#include "base/log.hpp"
#include "platform/pulse_watch.hpp"

namespace tavrin::audio {

namespace {
std::atomic<bool> avoid_bluetooth{true};

std::mutex bells_mutex;
std::vector<std::weak_ptr<base::Doorbell>> bells;  // guarded by bells_mutex

// After a counter moved: every holder that waits on a bell looks again.
void ring_bells() {
  std::vector<std::shared_ptr<base::Doorbell>> alive;
  {
    std::lock_guard lock(bells_mutex);
    std::erase_if(bells, [](const auto& bell) { return bell.expired(); });
    for (const auto& bell : bells)
      if (auto held = bell.lock()) alive.push_back(std::move(held));
  }
  for (const auto& bell : alive) bell->ring();
}
}  // namespace

void ring_on_changes(const std::shared_ptr<base::Doorbell>& bell) {
  std::lock_guard lock(bells_mutex);
  std::erase_if(bells, [](const auto& held) { return held.expired(); });
  bells.push_back(bell);
}

namespace listeners {

// The macOS build names CoreAudio and coreaudiod in these lines; here the sound server is
// PulseAudio's (or PipeWire's stand-in for it).
void service_restarted() {
  BASE_WARN("tavrin::audio",
            "PulseAudio server (pulseaudio or pipewire-pulse) restarted; recovering microphone stream");
  SERVICE_RESTARTS.fetch_add(1);
  ring_bells();
}
void default_input_changed() {
  DEVICE_CHANGES.fetch_add(1);
  ring_bells();
}
void default_output_changed() { OUTPUT_CHANGES.fetch_add(1); }
void devices_changed() {
  DEVICE_CHANGES.fetch_add(1);
  DEVICE_LIST_CHANGES.fetch_add(1);
  OUTPUT_CHANGES.fetch_add(1);
  ring_bells();
}

}  // namespace listeners

void watch_devices() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::pulse::WatchEvents events;
    events.server_restarted = listeners::service_restarted;
    events.default_source_changed = listeners::default_input_changed;
    events.default_sink_changed = listeners::default_output_changed;
    events.sources_changed = listeners::devices_changed;
    events.sinks_changed = listeners::devices_changed;
    events.subscribe_failed = [](const std::string& status) {
      static std::atomic<bool> warned{false};
      if (!warned.exchange(true)) BASE_WARN("tavrin::audio", "could not watch PulseAudio input devices", {"status", status});
    };
    // Lives for the process: the watch is what every stream's restart check relies on.
    static std::unique_ptr<platform::pulse::Watch> watch = platform::pulse::Watch::start(std::move(events));
    lid::watch_lid([] {
      DEVICE_CHANGES.fetch_add(1);
      ring_bells();
    });
  });
}

bool avoid_bluetooth_microphone() { return avoid_bluetooth.load(); }

void set_avoid_bluetooth_microphone(bool avoid) {
  if (avoid_bluetooth.exchange(avoid) != avoid) {
    DEVICE_CHANGES.fetch_add(1);
    ring_bells();
  }
}

}  // namespace tavrin::audio
