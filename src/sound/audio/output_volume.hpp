#pragma once
// The volume controls of the default output: one element per channel (1 to N) or the main
// element 0, read and set through a mixer. On Linux the mixer is the sound server's default sink.
// Every failure is a neutral answer (nothing, false), never an error.

#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin::audio::output_volume {

class Mixer {
 public:
  virtual ~Mixer() = default;
  virtual std::optional<std::uint32_t> default_output() = 0;  // 0 or none: no output
  virtual std::optional<std::uint32_t> channel_count(std::uint32_t device) = 0;
  virtual std::optional<float> volume(std::uint32_t device, std::uint32_t element) = 0;
  virtual bool settable(std::uint32_t device, std::uint32_t element) = 0;
  virtual bool set_volume(std::uint32_t device, std::uint32_t element, float volume) = 0;
};

Mixer& default_mixer();

struct VolumeControls {
  std::uint32_t device = 0;
  std::vector<std::uint32_t> elements;
};

std::optional<std::vector<float>> read_volumes(Mixer& mixer, std::uint32_t device, const std::vector<std::uint32_t>& elements);
bool any_volume_readable(Mixer& mixer, std::uint32_t device, const std::vector<std::uint32_t>& elements);
bool all_volumes_settable(Mixer& mixer, std::uint32_t device, const std::vector<std::uint32_t>& elements);
std::optional<VolumeControls> default_output_controls(Mixer& mixer);

}  // namespace tavrin::audio::output_volume
