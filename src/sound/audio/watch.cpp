#include "audio/watch.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "audio/lid.hpp"
#include "base/log.hpp"
#include "platform/pulse_watch.hpp"

namespace tavrin::audio {

namespace {
std::atomic<bool> avoid_bluetooth{true};
}  // namespace

namespace listeners {

// The macOS build names CoreAudio and coreaudiod in these lines; here the sound server is
// PulseAudio's (or PipeWire's stand-in for it).
void service_restarted() {
  BASE_WARN("tavrin::audio",
            "PulseAudio server (pulseaudio or pipewire-pulse) restarted; recovering microphone stream");
  SERVICE_RESTARTS.fetch_add(1);
}
void default_input_changed() { DEVICE_CHANGES.fetch_add(1); }
void default_output_changed() { OUTPUT_CHANGES.fetch_add(1); }
void devices_changed() {
  DEVICE_CHANGES.fetch_add(1);
  DEVICE_LIST_CHANGES.fetch_add(1);
  OUTPUT_CHANGES.fetch_add(1);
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
    lid::watch_lid([] { DEVICE_CHANGES.fetch_add(1); });
  });
}

bool avoid_bluetooth_microphone() { return avoid_bluetooth.load(); }

void set_avoid_bluetooth_microphone(bool avoid) {
  if (avoid_bluetooth.exchange(avoid) != avoid) DEVICE_CHANGES.fetch_add(1);
}

}  // namespace tavrin::audio
