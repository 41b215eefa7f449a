#pragma once
// Opening a capture stream in a configuration the device accepts (its default first, then the
// others it lists) and converting what it delivers into mono float chunks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/device/device.hpp"
#include "audio/microphone.hpp"
#include "base/channel.hpp"
#include "base/report.hpp"

namespace tavrin::audio::input_format {

struct OpenedInput {
  base::Receiver<MicrophoneChunk> chunks;
  base::Receiver<std::string> failures;
  std::unique_ptr<device::Stream> stream;
  std::uint32_t sample_rate = 0;
};

base::Result<OpenedInput> open_input_stream(const device::Device& device, const std::string& device_name);
base::Result<OpenedInput> try_config(const device::Device& device, const device::InputConfig& config,
                                     std::optional<std::uint32_t> buffer);
std::vector<std::uint32_t> buffer_size_candidates(std::uint32_t rate, std::optional<device::BufferRange> range);
// "2 channels, 48000 Hz, f32"
std::string describe_config(const device::InputConfig& config);

// The data callback's conversion: interleaved samples of `format` → one mono value per frame (a
// last partial frame still counts, divided by the full channel count).
std::vector<float> downmix(std::span<const std::byte> data, device::SampleFormat format, std::uint16_t channels);
// end = start + frames × 1 s / rate, or start when that wraps.
std::uint64_t chunk_end_ns(std::uint64_t start_ns, std::uint32_t frames, std::uint32_t rate);

}  // namespace tavrin::audio::input_format
