#pragma once
// Opening a capture stream in a configuration the device accepts (its default first, then the
// others it lists) and converting what it delivers into mono float chunks.

#include <chrono>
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
  std::shared_ptr<ChunkPace> pace;  // how the chunks wake their holder
};

// The pieces the dictation microphone asks its audio in. It stays open between dictations, and
// each piece wakes the threads that carry it: 40 ms keeps that to 25 a second, while a press
// still finds its audio at once in the pre-roll and the level meters move smoothly.
inline constexpr std::chrono::milliseconds kDictationFragment{40};

// `fragment`: the pieces to ask the device for (held to the buffer sizes it states); none, or
// one it refuses: the device's own.
base::Result<OpenedInput> open_input_stream(const device::Device& device, const std::string& device_name,
                                            std::optional<std::chrono::milliseconds> fragment = std::nullopt);
// The frames in `fragment` at `rate`, held to `range`.
std::uint32_t fragment_frames(std::uint32_t rate, std::chrono::milliseconds fragment,
                              std::optional<device::BufferRange> range);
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
