#include "vision/tiles.hpp"

#include <span>

#include "base/wav.hpp"

namespace tavrin::vision::tiles {

base::Result<MonoSamples> read_wav_mono(const std::filesystem::path& path) {
  auto reader = BASE_TRY(base::wav::Reader::open(path));
  const std::size_t channels = reader.channels();
  if (channels == 0) return std::unexpected(base::Report("the WAV file has no channels"));
  MonoSamples out;
  out.rate = reader.sample_rate();
  out.samples.reserve(static_cast<std::size_t>(reader.frames()));
  std::vector<float> block(4096 * channels);
  for (;;) {
    const std::size_t read = BASE_TRY(reader.read(std::span<float>(block)));
    if (read == 0) break;
    for (std::size_t i = 0; i + channels <= read; i += channels) {
      float sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += block[i + c];
      out.samples.push_back(sum / static_cast<float>(channels));
    }
  }
  return out;
}

}  // namespace tavrin::vision::tiles
