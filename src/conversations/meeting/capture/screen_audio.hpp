#pragma once
// The screen-capture audio path of the system track: the conversion of one delivered audio sample
// buffer into 16 kHz mono chunks. Linux has no screen-capture stream with audio, so the opener
// answers that screen recording is not allowed and the tap's failure stands; the conversion is
// kept behind a plain description of a sample buffer, which a capture stream (or a test) fills.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "meeting/capture/capture.hpp"
#include "meeting/os/pcm.hpp"

namespace tavrin::meeting::capture {

// One audio sample buffer as a capture stream delivers it.
struct SampleBuffer {
  struct Time {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
  };
  struct Format {
    std::optional<double> sample_rate;
    bool big_endian = false;
    std::optional<std::uint32_t> channel_count;
    std::uint32_t bytes_per_frame = 0;
    std::uint32_t bits_per_channel = 0;
    std::uint32_t format_flags = 0;
  };
  struct Buffer {
    std::uint32_t channels = 1;
    std::vector<std::uint8_t> data;  // empty: a buffer without data
  };
  Time presentation;
  std::optional<Format> format;
  std::size_t frames = 0;
  std::optional<std::vector<Buffer>> buffers;  // none: the buffer list could not be read
};

// The stream's audio output handler: converts each buffer and sends it on the system thread's
// output. The converter follows the buffers' rate; it is made on the first usable buffer.
class SampleBufferHandler {
 public:
  explicit SampleBufferHandler(CaptureOutput output) : output_(std::move(output)) {}
  void on_sample_buffer(const SampleBuffer& buffer);

 private:
  CaptureOutput output_;
  std::mutex lock_;
  std::optional<SourceConverter> converter_;
};

// The buffer's presentation time in microseconds, when it is a valid, finite time.
std::optional<std::int64_t> device_time_us(const SampleBuffer::Time& time);

}  // namespace tavrin::meeting::capture
