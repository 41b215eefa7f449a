#pragma once
// The system track of a meeting on Linux: a record stream on the monitor of the default output,
// so what the computer plays reaches the recording as its own track; when that stream cannot be
// had, the fallbacks below are tried before the track counts as missing. A monitor hears every
// playback on that output, Tavrin's own sounds included. Also the capture permission, which
// Linux does not have, answered as granted unless a test says otherwise.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"
#include "meeting/capture/capture.hpp"

namespace tavrin::meeting::os {

// One buffer of 32-bit float samples as the device gave it, with the channels it interleaves.
struct TapBuffer {
  std::span<const float> samples;
  std::uint32_t channels = 1;
};

// Mono samples from the buffers of one IO cycle: one buffer of n interleaved channels becomes the
// mean of each whole frame (a trailing partial frame is dropped); several buffers are one
// channel each when their count is `channels` or `non_interleaved` is set, cut to the shortest.
// Any other layout is nothing.
std::optional<std::vector<float>> mix_to_mono(std::span<const TapBuffer> buffers, std::uint32_t channels,
                                              bool non_interleaved);

// The stream format a tap reports.
struct TapFormat {
  double sample_rate = 0;
  std::uint32_t flags = 0;  // bit 0: float samples; bit 5: non-interleaved
  std::uint32_t bits = 0;   // per channel
  bool big_endian = false;
};
inline constexpr std::uint32_t FORMAT_FLOAT = 0x1;
inline constexpr std::uint32_t FORMAT_NON_INTERLEAVED = 0x20;
// The tap's rate, rounded to the nearest whole number, or why the format cannot be recorded.
base::Result<std::uint32_t> read_tap_format(const TapFormat& format);

// Decodes one buffer of 32-bit floats in the device's byte order; nothing for big-endian bytes,
// which the tap counts and drops.
std::optional<std::vector<float>> floats_of(std::span<const std::byte> bytes, bool big_endian);

// One way to the system track, named for the log and the reason a track is missing.
struct SystemAudioRoad {
  std::string_view name;
  std::function<base::Result<capture::SourcePtr>(const capture::CaptureOutput&)> open;
};
// The first road that opens, in order; a road other than the first is warned with what the
// earlier ones answered. When none opens, the error names every road and its failure.
base::Result<capture::SourcePtr> open_first_road(std::span<const SystemAudioRoad> roads,
                                                 const capture::CaptureOutput& output);
// The Linux roads: the monitor of the default output as the server lists it, the server's own
// default monitor, and the screen capture's audio (which Linux does not have, and says so).
std::span<const SystemAudioRoad> system_audio_roads();

// Opens the system source for a capture thread (each time it is (re)opened), by the first road
// that opens.
base::Result<capture::SourcePtr> start_system_audio_tap(const capture::CaptureOutput& output);

// Shows the folder that holds `path` in the file manager through `desktop::open_path`, on a
// short thread of its own so that the caller never waits for the opener; a failure is logged.
void reveal_in_finder(const std::filesystem::path& path);
// The folder handed to the opener: absolute, so that it never begins with "-".
std::filesystem::path folder_to_reveal(const std::filesystem::path& path);

// Whether the capture permission stands; a test hook may deny it.
inline std::atomic<bool> DENY_CAPTURE_PERMISSION_FOR_TESTS{false};
base::Result<void> ensure_audio_capture_permission();
// The answer to the system-audio consent: only logged ("system audio recording consent
// answered" with `granted`). Linux asks no one: the recorder's start-up gives the permission's
// own answer once.
void audio_capture_consent_answered(bool granted);

}  // namespace tavrin::meeting::os
