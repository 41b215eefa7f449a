#include "feedback/sounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/pcm16.hpp"
#include "base/wav.hpp"

namespace tavrin::feedback {

namespace {

using app_settings::SoundSet;

struct SetLayout {
  unsigned channels;
  unsigned rate;
  std::array<std::size_t, kSlots> sizes;  // WAV file sizes in bytes; 0 where the slot is missing
  double base_hz;                         // the set's own pitch
};

// Slot order: start, stop, cancel, done, error.
constexpr std::array<SetLayout, kSetCount> kLayouts{{
    {1, 48000, {11180, 22124, 21644, 31724, 26924}, 880.0},   // signature
    {2, 44100, {48020, 75504, 365060, 0, 0}, 660.0},          // classic
    {1, 48000, {9418, 6618, 12828, 11370, 20004}, 1760.0},    // click
    {1, 48000, {11084, 20684, 22124, 29804, 22020}, 523.25},  // soft
    {1, 48000, {11180, 21644, 15404, 31724, 24044}, 392.0},   // wood
    {1, 48000, {11180, 22124, 21164, 31436, 25004}, 440.0},   // analog
    {1, 48000, {10796, 5804, 11564, 0, 22508}, 1318.5},       // thock
}};

constexpr std::size_t kHeader = 44;  // a 16-bit PCM WAV header, as libsndfile writes it

// A short tone: rising for start, falling for stop, a low wobble for cancel and error, two
// notes for done; each with a soft attack and an exponential tail so that it never clicks.
float tone(std::size_t slot, double base, double t, double length) {
  double hz = base;
  switch (slot) {
    case 0: hz = base * (1.0 + 0.25 * t / length); break;
    case 1: hz = base * (1.25 - 0.25 * t / length); break;
    case 2: hz = base * 0.5 * (1.0 + 0.03 * std::sin(2 * std::numbers::pi * 6 * t)); break;
    case 3: hz = t < length / 2 ? base : base * 1.5; break;
    case 4: hz = base * 0.4; break;
  }
  const double attack = std::min(1.0, t / 0.005);
  const double decay = std::exp(-4.0 * t / length);
  return static_cast<float>(0.4 * attack * decay * std::sin(2 * std::numbers::pi * hz * t));
}

}  // namespace

std::optional<std::vector<unsigned char>> builtin_wav(SoundSet set, std::size_t slot) {
  const auto index = static_cast<std::size_t>(set);
  if (index >= kLayouts.size() || slot >= kSlots) return std::nullopt;
  const auto& layout = kLayouts[index];
  const auto size = layout.sizes[slot];
  if (size == 0) return std::nullopt;
  const auto data_bytes = static_cast<std::uint32_t>(size - kHeader);
  const std::size_t frames = data_bytes / (2 * layout.channels);

  std::vector<std::int16_t> samples;
  samples.reserve(frames * layout.channels);
  const double length = static_cast<double>(frames) / layout.rate;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / layout.rate;
    const auto sample = base::pcm16::from_float(static_cast<float>(tone(slot, layout.base_hz, t, length)));
    samples.insert(samples.end(), layout.channels, sample);
  }
  auto wav = base::wav::encode({layout.rate, static_cast<std::uint16_t>(layout.channels)}, samples);
  if (!wav) return std::nullopt;
  return std::move(*wav);
}

base::Result<Sound> decode_wav(std::span<const unsigned char> bytes) {
  auto reader = base::wav::Reader::open_memory(bytes);
  if (!reader) return std::unexpected(base::Report("could not decode feedback audio").caused_by(reader.error().alternate()));
  if (reader->channels() == 0) return std::unexpected(base::Report("feedback audio has no channels"));
  if (reader->sample_rate() == 0) return std::unexpected(base::Report("feedback audio has no sample rate"));
  Sound sound;
  sound.channels = reader->channels();
  sound.rate = reader->sample_rate();
  sound.samples.resize(static_cast<std::size_t>(reader->frames()) * sound.channels);
  auto read = reader->read(std::span(sound.samples));
  if (!read || *read != sound.samples.size()) {
    return std::unexpected(base::Report("could not decode feedback audio").caused_by("the audio data ends early"));
  }
  return sound;
}

std::shared_ptr<const Sound> pop_up_tick() {
  static const std::shared_ptr<const Sound> tick = [] {
    Sound sound;
    sound.channels = 1;
    sound.rate = 48000;
    const std::size_t frames = sound.rate / 25;  // 40 ms
    sound.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / sound.rate;
      sound.samples[i] = static_cast<float>(0.3 * std::exp(-t / 0.008) * std::sin(2 * std::numbers::pi * 1600 * t));
    }
    return std::make_shared<const Sound>(std::move(sound));
  }();
  return tick;
}

base::Result<std::vector<SoundSetData>> decode_builtin() {
  std::vector<SoundSetData> sets(kSetCount);
  for (std::size_t set = 0; set < kSetCount; ++set) {
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      const auto wav = builtin_wav(static_cast<SoundSet>(set), slot);
      if (!wav) continue;
      auto sound = BASE_TRY(decode_wav(*wav));
      sets[set].slots[slot] = std::make_shared<const Sound>(std::move(sound));
    }
  }
  return sets;
}

}  // namespace tavrin::feedback
