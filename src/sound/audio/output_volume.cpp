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

namespace tavrin::audio::recording_environment {

namespace {
constexpr float kCloseEnough = 0.002F;
constexpr float kGiveUpSeconds = 1.5F;

bool near(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i] - b[i]) > kCloseEnough) return false;
  return true;
}
}  // namespace

std::optional<OutputFade> OutputFade::make(output_volume::Mixer& mixer, const output_volume::VolumeControls& controls) {
  auto volumes = output_volume::read_volumes(mixer, controls.device, controls.elements);
  if (!volumes || volumes->empty()) return std::nullopt;
  OutputFade fade;
  fade.elements = controls.elements;
  fade.device = controls.device;
  fade.initial = fade.current = fade.start = fade.target = *volumes;
  fade.mixer = &mixer;
  return fade;
}

void OutputFade::begin(std::optional<float> duck) {
  if (finished) return;
  auto now = output_volume::read_volumes(*mixer, device, elements);
  if (at_target && !(now && near(*now, current))) {
    finished = true;  // the user changed the volume: it stays as they set it
    return;
  }
  start = now ? *now : current;
  target = initial;
  if (duck)
    for (auto& volume : target) volume *= *duck;
  finish_on_target = !duck.has_value();
  at_target = false;
}

void OutputFade::step(float seconds) {
  if (finished || at_target) return;
  const float p = std::clamp(seconds, 0.0F, 1.0F);
  const float eased = p * p * (3.0F - 2.0F * p);
  std::vector<float> values;
  for (std::size_t i = 0; i < std::min(start.size(), target.size()); ++i) values.push_back(start[i] + (target[i] - start[i]) * eased);
  bool ok = true;
  for (std::size_t i = 0; i < std::min(elements.size(), values.size()); ++i)
    ok = mixer->set_volume(device, elements[i], values[i]) && ok;
  std::optional<std::vector<float>> read;
  if (ok) read = output_volume::read_volumes(*mixer, device, elements);
  if (!ok || !read) {
    for (std::size_t i = 0; i < std::min(elements.size(), initial.size()); ++i) mixer->set_volume(device, elements[i], initial[i]);
    finished = true;
    return;
  }
  current = *read;
  if (p >= 1.0F && ((read->size() == target.size() && near(*read, target)) || seconds >= kGiveUpSeconds)) {
    at_target = true;
    finished = finish_on_target;
  }
}

}  // namespace tavrin::audio::recording_environment
