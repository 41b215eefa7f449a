#pragma once
// What the audio input tells the windows without a channel: the last input level with the time
// it was taken, and a counter of input-device list changes. Process-wide by design: the meter
// and the microphone list poll them from the main thread while capture threads write them.

#include <atomic>
#include <cstdint>

namespace tavrin::audio {

struct InputLevel {
  std::atomic<float> level{0};
  // Milliseconds on `level_clock_ms`; 0 while no level was taken.
  std::atomic<std::uint64_t> stamp_ms{0};

  void store(float value);
};

inline InputLevel LAST_INPUT_LEVEL;
inline std::atomic<std::uint64_t> DEVICE_LIST_REVISION{0};

// Milliseconds on the monotonic clock, never 0.
std::uint64_t level_clock_ms();

}  // namespace tavrin::audio
