#include "transcription/pcm.hpp"

#include "base/pcm16.hpp"

namespace tavrin::transcription {

std::vector<std::uint8_t> to_pcm16(std::span<const float> samples) {
  std::vector<std::uint8_t> out;
  base::pcm16::append_le(samples, out);
  return out;
}

}  // namespace tavrin::transcription
