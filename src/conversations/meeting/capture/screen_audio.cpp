#include "meeting/capture/screen_audio.hpp"

#include <cmath>
#include <limits>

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
