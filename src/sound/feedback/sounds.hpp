#pragma once
// The built-in sound sets: five slots each (start, stop, cancel, done, error), 16-bit PCM WAV
// data made at start-up with the sizes and formats each set fixes, decoded into float samples.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_settings/value_sets.hpp"
#include "base/report.hpp"

namespace tavrin::feedback {

inline constexpr std::size_t kSlots = 5;
inline constexpr std::size_t kSetCount = 7;

// A decoded sound, shared read-only between the worker and what plays it.
struct Sound {
  std::vector<float> samples;  // interleaved, each 16-bit sample / 32767
  unsigned channels = 0;
  unsigned rate = 0;

  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
  double seconds() const { return rate == 0 ? 0.0 : static_cast<double>(frames()) / rate; }
};

struct SoundSetData {
  std::array<std::shared_ptr<const Sound>, kSlots> slots;  // empty where the set has no sound
};

// The WAV file of a built-in slot, or none where the set lacks that slot.
std::optional<std::vector<unsigned char>> builtin_wav(app_settings::SoundSet set, std::size_t slot);

// Decodes one WAV file: "could not decode feedback audio", "feedback audio has no channels",
// "feedback audio has no sample rate".
base::Result<Sound> decode_wav(std::span<const unsigned char> bytes);

// The tick of a closing pop-up layer: 40 ms of a soft, quickly fading 1.6 kHz tone, mono at
// 48 kHz, the same in every set.
std::shared_ptr<const Sound> pop_up_tick();

// Every built-in set in SoundSet order, decoded; the first failure ends the load.
base::Result<std::vector<SoundSetData>> decode_builtin();

}  // namespace tavrin::feedback
