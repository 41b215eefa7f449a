#pragma once
// The sound of a shared tile's recording as speaker identification reads it: one channel of
// float samples at the file's rate.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/report.hpp"

namespace tavrin::vision::tiles {

struct MonoSamples {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};

// The WAV file's frames, each the mean of its channels (integer samples scaled to [-1, 1]).
base::Result<MonoSamples> read_wav_mono(const std::filesystem::path& path);

}  // namespace tavrin::vision::tiles
