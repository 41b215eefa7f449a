#pragma once
// The audio device library as the microphone code sees it: input devices with their names,
// identifiers and input configurations, and input streams with a data and an error callback.
// `default_host` is backed by PulseAudio; tests script a `device::fake::Host` instead.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"

namespace tavrin::audio::device {

enum class SampleFormat : unsigned char { i8, i16, i24, i32, u8, u16, u32, f32, f64 };
std::string_view format_name(SampleFormat format);  // "i16", "f32", …
std::size_t sample_bytes(SampleFormat format);

struct BufferRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::f32;
  std::optional<BufferRange> buffer_range;  // none: not stated
};

struct SupportedRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::f32;
  std::optional<BufferRange> buffer_range;
};

enum class ErrorKind : unsigned char { realtime_refused, xrun, other };

struct StreamError {
  ErrorKind kind = ErrorKind::other;
  std::string description;
};

// One buffer the device delivered: interleaved samples of the stream's format and the host-clock
// instant of its first frame.
struct InputBuffer {
  std::span<const std::byte> data;
  std::uint64_t capture_ns = 0;
  // Where `capture_ns` comes from the stream's frame count: the first frame's instant as this
  // buffer's own arrival dates it (its length and the stream's latency before it was read). A
  // source that stalls shows its gap here at once, where the count shows it only later. 0 when
  // the device dates by arrival alone.
  std::uint64_t arrival_ns = 0;
};

using DataCallback = std::function<void(const InputBuffer&)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// A built stream; capture runs from `play` until it is destroyed.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual base::Result<void> play() = 0;
  // Asks for buffers `times` as long as the ones the stream was built with (1: those again), for
  // a stream whose audio nobody needs at once; a device that cannot keeps its own.
  virtual void stretch_buffers(std::uint32_t times) { (void)times; }
};

// Four-character codes of the device's transport and input data source, as the device kind
// rules read them.
constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

class Device {
 public:
  virtual ~Device() = default;
  virtual base::Result<std::string> name() const = 0;
  virtual std::optional<std::string> unique_id() const = 0;
  virtual bool supports_input() const = 0;
  virtual base::Result<InputConfig> default_input_config() const = 0;
  virtual base::Result<std::vector<SupportedRange>> supported_input_configs() const = 0;
  // `buffer` none: the device's default buffer size.
  virtual base::Result<std::unique_ptr<Stream>> build_input_stream(const InputConfig& config,
                                                                   std::optional<std::uint32_t> buffer,
                                                                   DataCallback data, ErrorCallback error) const = 0;
  virtual std::optional<std::uint32_t> transport_type() const = 0;
  virtual std::optional<std::uint32_t> input_data_source() const = 0;
};

using DevicePtr = std::shared_ptr<const Device>;

class Host {
 public:
  virtual ~Host() = default;
  virtual base::Result<std::vector<DevicePtr>> devices() = 0;
  virtual std::optional<DevicePtr> default_input() = 0;
  // The name people see of the default source when it is an output's monitor, not a microphone:
  // what the system input then carries (a sound server with no microphone picks one).
  virtual std::optional<std::string> default_monitor() { return std::nullopt; }
};

// The process's host: the sound server.
Host& default_host();

}  // namespace tavrin::audio::device
