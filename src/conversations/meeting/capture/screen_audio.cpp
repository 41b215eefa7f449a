#include "meeting/capture/screen_audio.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace tavrin::meeting::os {

namespace {

std::optional<float> screen_sample(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t bits,
                                   std::uint32_t flags) {
  if ((flags & FORMAT_IS_FLOAT) != 0) {
    if (size != 4) return std::nullopt;
    float value = 0.0f;
    std::memcpy(&value, bytes, 4);
    return value;
  }
  if ((flags & FORMAT_IS_SIGNED_INTEGER) == 0) return std::nullopt;
  switch (size) {
    case 4: {
      if (bits > 32) return std::nullopt;
      const auto raw = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                       static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(raw)) / 2147483648.0);
    }
    case 3: {
      std::int32_t value = static_cast<std::int32_t>(bytes[0]) | static_cast<std::int32_t>(bytes[1]) << 8 |
                           static_cast<std::int32_t>(bytes[2]) << 16;
      if ((bytes[2] & 0x80) != 0) value -= 1 << 24;  // the sign is the third byte's
      return static_cast<float>(static_cast<double>(value) / 8388608.0);
    }
    case 2: {
      const auto raw = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
      return static_cast<float>(static_cast<double>(static_cast<std::int16_t>(raw)) / 32768.0);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<float>> convert_pcm(std::span<const std::uint8_t> bytes, std::size_t sample_count,
                                              std::uint32_t bytes_per_sample, std::uint32_t bits_per_channel,
                                              std::uint32_t format_flags) {
  if (bytes_per_sample != 0 && sample_count > std::numeric_limits<std::size_t>::max() / bytes_per_sample)
    return std::nullopt;
  if (sample_count * bytes_per_sample > bytes.size()) return std::nullopt;
  std::vector<float> samples;
  samples.reserve(sample_count);
  for (std::size_t i = 0; i < sample_count; ++i) {
    if (bytes_per_sample == 0) return std::nullopt;
    auto sample = screen_sample(bytes.data() + i * bytes_per_sample, bytes_per_sample, bits_per_channel, format_flags);
    if (!sample) return std::nullopt;
    samples.push_back(*sample);
  }
  return samples;
}

}  // namespace tavrin::meeting::os

namespace tavrin::meeting::capture {

std::optional<std::int64_t> device_time_us(const SampleBuffer::Time& time) {
  // Valid and neither infinite nor indefinite: of the flag bits 0, 2, 3 and 4 only the first.
  if ((time.flags & 0x1d) != 1 || time.timescale < 1) return std::nullopt;
  const double micros = std::round(static_cast<double>(time.value) / time.timescale * 1'000'000.0);
  if (!std::isfinite(micros) || std::fabs(micros) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(micros);
}

namespace {

// The buffer's samples averaged into one channel; none when its layout cannot be read.
std::optional<std::vector<float>> screen_mono(const SampleBuffer& buffer) {
  const auto& format = *buffer.format;
  const std::uint32_t channels = *format.channel_count;
  const auto& list = *buffer.buffers;
  if (list.empty()) return std::nullopt;
  const std::uint32_t bytes_per_sample = format.bytes_per_frame / channels;
  if (list.size() != channels || channels == 1) {
    const auto& first = list.front();
    const std::size_t n = std::max<std::uint32_t>(first.channels, 1);
    if (buffer.frames > std::numeric_limits<std::size_t>::max() / n) return std::nullopt;
    auto samples = os::convert_pcm(first.data, buffer.frames * n, bytes_per_sample, format.bits_per_channel,
                                   format.format_flags);
    if (!samples) return std::nullopt;
    std::vector<float> mono;
    mono.reserve(samples->size() / n);
    for (std::size_t i = 0; i + n <= samples->size(); i += n) {
      double sum = 0.0;
      for (std::size_t c = 0; c < n; ++c) sum += (*samples)[i + c];
      mono.push_back(static_cast<float>(sum / static_cast<double>(n)));
    }
    return mono;
  }
  std::vector<std::vector<float>> planes;
  planes.reserve(list.size());
  for (const auto& plane : list) {
    auto samples =
        os::convert_pcm(plane.data, buffer.frames, bytes_per_sample, format.bits_per_channel, format.format_flags);
    if (!samples) return std::nullopt;
    planes.push_back(std::move(*samples));
  }
  std::vector<float> mono(buffer.frames);
  for (std::size_t i = 0; i < buffer.frames; ++i) {
    double sum = 0.0;
    for (const auto& plane : planes) sum += plane[i];
    mono[i] = static_cast<float>(sum / static_cast<double>(channels));
  }
  return mono;
}

}  // namespace

void SampleBufferHandler::on_sample_buffer(const SampleBuffer& buffer) {
  const auto drop = [this] { output_.dropped->fetch_add(1, std::memory_order_relaxed); };
  const auto device_time = device_time_us(buffer.presentation);
  if (!buffer.format || !buffer.format->sample_rate || buffer.format->big_endian || !buffer.format->channel_count ||
      *buffer.format->channel_count == 0 || !buffer.buffers) {
    drop();
    return;
  }
  auto mono = screen_mono(buffer);
  if (!mono) {
    drop();
    return;
  }
  std::lock_guard guard(lock_);
  const double rate_value = std::round(*buffer.format->sample_rate);
  // A rate no converter can take loses the buffer the same uncounted way.
  if (!std::isfinite(rate_value) || rate_value < 1.0 || rate_value > 4'294'967'295.0) return;
  const auto rate = static_cast<std::uint32_t>(rate_value);
  if (!converter_ || converter_->input_rate() != rate) {
    converter_.reset();
    auto made = SourceConverter::create(rate);
    // A converter that cannot be made loses this buffer uncounted; the next one tries again.
    if (!made) return;
    converter_.emplace(std::move(*made));
  }
  send_chunk(output_, RATE, converter_->convert(*mono), device_time);
}

}  // namespace tavrin::meeting::capture
