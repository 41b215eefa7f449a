#pragma once
// A WAV file in place of the microphone (TAVRIN_AUDIO_FIXTURE): delivered in real time, looped,
// in 10 ms chunks stamped on the host clock, under the device name "Audio fixture".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "audio/microphone.hpp"
#include "base/channel.hpp"
#include "base/report.hpp"

namespace tavrin::audio::fixture {

inline constexpr const char* kDeviceName = "Audio fixture";

// TAVRIN_AUDIO_FIXTURE, read once per process; unset or empty is none.
const std::optional<std::filesystem::path>& configured_fixture();

base::Result<MicrophoneStreamPtr> open_fixture(const std::filesystem::path& path);

// The feed thread's body: chunk k is sent at start + k × 10 ms with that instant as its end, and
// told to `pace` (none: nobody is told).
void run_fixture_feed(std::stop_token stop, base::Sender<MicrophoneChunk> chunks,
                      std::shared_ptr<const std::vector<float>> samples, std::size_t chunk_length,
                      const std::shared_ptr<ChunkPace>& pace = nullptr);

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint32_t channels);

// A recorded sample as one channel: each frame the mean of its channels.
struct MonoWav {
  std::vector<float> samples;  // nominally -1 to 1
  std::uint32_t sample_rate = 0;
};
// Reads integer samples of 8, 16, 24 or 32 bits, each divided by 2^(bits - 1), or 32-bit floats
// as they are; a last incomplete frame is dropped. Fails with "Failed to read {path}: {error}"
// when the file cannot be opened as a WAV, "Unsupported WAV format ({Int|Float}, {bits} bits) in
// {path}" for any other encoding, or the reader's error. The samples grow with what the data
// chunk really holds, never with what a (possibly damaged) header claims.
base::Result<MonoWav> load_wav_mono(const std::filesystem::path& path);

}  // namespace tavrin::audio::fixture
