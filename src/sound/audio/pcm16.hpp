#pragma once
// Sixteen-bit WAV samples read as floats: s ÷ 32767, so that 32767 is exactly 1.0 and −32768
// lies just below −1.0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/report.hpp"
#include "base/wav.hpp"

namespace tavrin::audio {

constexpr float pcm16_sample(std::int16_t s) { return static_cast<float>(s) / 32767.0F; }

// The samples of a 16-bit reader one at a time: none at the end, a float, or the reader's error.
class Pcm16Samples {
 public:
  Pcm16Samples(base::wav::Reader& reader, std::uint64_t total) : reader_(reader), total_(total) {}
  std::optional<base::Result<float>> next();
  // The samples left, as both bounds.
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const;

 private:
  base::wav::Reader& reader_;
  std::uint64_t total_ = 0;
  std::uint64_t delivered_ = 0;
  std::vector<std::int16_t> buffer_;
  std::size_t at_ = 0;
};

}  // namespace tavrin::audio
