#include "feedback/sounds.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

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

constexpr std::size_t kHeader = 44;

void put16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xff));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
}
void put_tag(std::vector<unsigned char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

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

  std::vector<unsigned char> out;
  out.reserve(size);
  put_tag(out, "RIFF");
  put32(out, static_cast<std::uint32_t>(size - 8));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, static_cast<std::uint16_t>(layout.channels));
  put32(out, layout.rate);
  put32(out, layout.rate * layout.channels * 2);
  put16(out, static_cast<std::uint16_t>(layout.channels * 2));
  put16(out, 16);
  put_tag(out, "data");
  put32(out, data_bytes);
  const double length = static_cast<double>(frames) / layout.rate;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / layout.rate;
    const auto sample = static_cast<std::int16_t>(std::lround(tone(slot, layout.base_hz, t, length) * 32767.0));
    for (unsigned c = 0; c < layout.channels; ++c) put16(out, static_cast<std::uint16_t>(sample));
  }
  return out;
}

namespace {

struct Memory {
  std::span<const unsigned char> bytes;
  sf_count_t at = 0;
};

sf_count_t memory_length(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); }
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  auto& m = *static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m.bytes.size());
  sf_count_t next = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m.at + offset : size + offset;
  m.at = std::clamp<sf_count_t>(next, 0, size);
  return m.at;
}
sf_count_t memory_read(void* out, sf_count_t count, void* user) {
  auto& m = *static_cast<Memory*>(user);
  const auto left = static_cast<sf_count_t>(m.bytes.size()) - m.at;
  const auto n = std::min(count, left);
  std::memcpy(out, m.bytes.data() + m.at, static_cast<std::size_t>(n));
  m.at += n;
  return n;
}
sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t memory_tell(void* user) { return static_cast<Memory*>(user)->at; }

}  // namespace

base::Result<Sound> decode_wav(std::span<const unsigned char> bytes) {
  Memory memory{bytes, 0};
  SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
  if (!file) return std::unexpected(base::Report("could not decode feedback audio").caused_by(sf_strerror(nullptr)));
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{file};
  if (info.channels <= 0) return std::unexpected(base::Report("feedback audio has no channels"));
  if (info.samplerate <= 0) return std::unexpected(base::Report("feedback audio has no sample rate"));
  const auto total = static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels);
  std::vector<short> raw(total);
  if (sf_read_short(file, raw.data(), static_cast<sf_count_t>(total)) != static_cast<sf_count_t>(total)) {
    return std::unexpected(base::Report("could not decode feedback audio").caused_by("the audio data ends early"));
  }
  Sound sound;
  sound.channels = static_cast<unsigned>(info.channels);
  sound.rate = static_cast<unsigned>(info.samplerate);
  sound.samples.resize(total);
  std::ranges::transform(raw, sound.samples.begin(), [](short s) { return static_cast<float>(s) / 32767.0F; });
  return sound;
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
