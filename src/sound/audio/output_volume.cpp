#include "audio/output_volume.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::audio::output_volume {

namespace {
constexpr std::uint32_t kMaxChannels = 256;
}

std::optional<std::vector<float>> read_volumes(Mixer& mixer, std::uint32_t device, const std::vector<std::uint32_t>& elements) {
  std::vector<float> out;
  for (auto element : elements) {
    const auto volume = mixer.volume(device, element);
    if (!volume || !std::isfinite(*volume) || *volume < 0.0F || *volume > 1.0F) return std::nullopt;
    out.push_back(*volume);
  }
  return out;
}

bool any_volume_readable(Mixer& mixer, std::uint32_t device, const std::vector<std::uint32_t>& elements) {
  return std::any_of(elements.begin(), elements.end(), [&](auto element) { return mixer.volume(device, element).has_value(); });
}

bool all_volumes_settable(Mixer& mixer, std::uint32_t device, const std::vector<std::uint32_t>& elements) {
  return std::all_of(elements.begin(), elements.end(), [&](auto element) { return mixer.settable(device, element); });
}

std::optional<VolumeControls> default_output_controls(Mixer& mixer) {
  const auto device = mixer.default_output();
  if (!device || *device == 0) return std::nullopt;
  const auto channels = mixer.channel_count(*device);
  if (!channels || *channels > kMaxChannels) return std::nullopt;
  if (*channels >= 1) {
    std::vector<std::uint32_t> elements(*channels);
    for (std::uint32_t i = 0; i < *channels; ++i) elements[i] = i + 1;
    if (all_volumes_settable(mixer, *device, elements) && read_volumes(mixer, *device, elements))
      return VolumeControls{*device, elements};
    // Some channels but not all: leave the device alone.
    if (any_volume_readable(mixer, *device, elements)) return std::nullopt;
  }
  if (mixer.settable(*device, 0) && read_volumes(mixer, *device, {0})) return VolumeControls{*device, {0}};
  return std::nullopt;
}

}  // namespace tavrin::audio::output_volume
