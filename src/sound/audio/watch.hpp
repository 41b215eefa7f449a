#pragma once
// The process-wide watch on audio devices: listeners that only count. A reader remembers a
// counter's value and compares it on its next look.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/channel.hpp"

namespace tavrin::audio {

// The change counters are process-wide by design: the sound server's listeners are installed
// once per process, and every stream, player and microphone list compares its generation with them.
// The default input changed, the device list changed, the lid moved, or the Bluetooth rule changed.
inline std::atomic<std::uint64_t> DEVICE_CHANGES{0};
// The list of devices changed (a device came or went).
inline std::atomic<std::uint64_t> DEVICE_LIST_CHANGES{0};
// The default output changed or the device list changed.
inline std::atomic<std::uint64_t> OUTPUT_CHANGES{0};
// The sound server went away and came back.
inline std::atomic<std::uint64_t> SERVICE_RESTARTS{0};

// Installs the listeners, once per process; later calls do nothing.
void watch_devices();

// Rings `bell`, for as long as it lives, whenever one of the counters above moves: a holder that
// compares them when rung can wait on its bell alone.
void ring_on_changes(const std::shared_ptr<base::Doorbell>& bell);

// What the listeners do, one function per notification (the sound server's watch calls them;
// tests call them directly).
namespace listeners {
void service_restarted();
void default_input_changed();
void default_output_changed();
void devices_changed();
}  // namespace listeners

// The "avoid_bluetooth_microphone" setting as the microphone choice reads it. Applying a changed
// value counts as a device change, so that the dictation microphone looks again.
bool avoid_bluetooth_microphone();
void set_avoid_bluetooth_microphone(bool avoid);

}  // namespace tavrin::audio
