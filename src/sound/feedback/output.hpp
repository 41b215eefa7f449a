#pragma once
// Where feedback sounds go: an output opened on the default output device, to which the worker
// adds voices. The Linux output mixes them into a PulseAudio stream; tests use a fake that
// records what it was given.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/report.hpp"
#include "feedback/sounds.hpp"

namespace tavrin::feedback {

// One sound queued on the output. Until its withdrawn flag is set it plays at `gain`; once set
// it fades out linearly in 20 ms and ends.
struct Voice {
  std::shared_ptr<const Sound> sound;
  float gain = 1.0F;
  std::chrono::nanoseconds delay{0};
  std::shared_ptr<std::atomic<bool>> withdrawn;
};

class Output {
 public:
  virtual ~Output() = default;
  virtual void add(Voice voice) = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // Opens the default output device.
  virtual base::Result<std::unique_ptr<Output>> open() = 0;
};

// The PulseAudio default sink: first in the sink's own channel count and rate, else in a format
// the server converts.
std::unique_ptr<OutputDevice> default_output_device();

// Mixes voices into interleaved float frames of a fixed format: each voice is converted to the
// output's channels and rate when it is added. `render` runs on the audio thread.
class Mixer {
 public:
  Mixer(unsigned channels, unsigned rate) : channels_(channels), rate_(rate) {}
  void add(const Voice& voice);
  void render(std::span<float> out);
  std::size_t playing() const;

 private:
  struct Playing {
    std::vector<float> samples;  // converted to the output's format
    std::size_t position = 0;
    std::size_t delay_frames = 0;
    float gain = 1.0F;
    float fade = 1.0F;
    float fade_step = 1.0F;
    std::shared_ptr<std::atomic<bool>> withdrawn;
  };
  unsigned channels_;
  unsigned rate_;
  mutable std::mutex mutex_;
  std::vector<Playing> voices_;
};

}  // namespace tavrin::feedback
