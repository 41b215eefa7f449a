#include "audio/pcm16.hpp"

namespace tavrin::audio {

std::optional<base::Result<float>> Pcm16Samples::next() {
  if (delivered_ >= total_) return std::nullopt;
  if (at_ == buffer_.size()) {
    buffer_.resize(4096);
    at_ = 0;
    auto got = reader_.read(std::span(buffer_));
    if (!got) {
      buffer_.clear();
      return base::Result<float>(std::unexpected(got.error()));
    }
    buffer_.resize(*got);
    if (buffer_.empty()) return std::nullopt;
  }
  ++delivered_;
  return base::Result<float>(pcm16_sample(buffer_[at_++]));
}

std::pair<std::size_t, std::optional<std::size_t>> Pcm16Samples::size_hint() const {
  const auto left = static_cast<std::size_t>(total_ > delivered_ ? total_ - delivered_ : 0);
  return {left, left};
}

}  // namespace tavrin::audio
