#pragma once
// Imported media through the external programs: what a file holds (ffprobe, else the helper's
// "probe"), its sound as 16 kHz mono WAV (ffmpeg alone; without it the import says to install
// it) and, for a video, its frames at a few per second (ffmpeg's raw RGB on a pipe, else the
// helper's "frames"), each turned into a `FrameObservation` by the frame analyzer.
//
// Every media program gets "file:" and the absolute path (the helper the absolute path), so that
// a name like "-x.mp4" or "proto:x" is never read as an option or a protocol; no shell starts any.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/report.hpp"
#include "vision/analyzer.hpp"
#include "vision/image.hpp"
#include "vision/observations.hpp"

namespace tavrin::vision::video {

struct MediaProbe {
  std::uint64_t duration_ms = 0;  // 0 when unknown
  std::uint32_t width = 0;        // of the first video stream, 0 without one
  std::uint32_t height = 0;
  bool has_video = false;  // width and height both non-zero
  bool has_audio = false;
  friend bool operator==(const MediaProbe&, const MediaProbe&) = default;
};

// "file:" followed by the absolute path: the one form media programs are given a file in.
std::string media_argument(const std::filesystem::path& path);

// Whether `program -version` starts and exits with success (its streams discarded).
bool tool_available(const std::string& program);

// What the file holds. Fails with "could not probe {}: {}" (the helper), "could not run ffprobe
// (install the ffmpeg package)", "ffprobe failed on {}: {}" or the reply's parse error.
base::Result<MediaProbe> probe_media(const std::filesystem::path& path);
// ffprobe's JSON reply read as a probe (unknown keys ignored; a stream needs "codec_type").
base::Result<MediaProbe> read_probe_reply(std::string_view json);

// Writes the sound of `input` to `output` as 16 kHz mono 16-bit WAV; the number of samples.
base::Result<std::uint64_t> convert_audio(const std::filesystem::path& input, const std::filesystem::path& output);

// Analyses the video's frames at `fps` (clamped to 0.25..10), scaled to at most `longest_edge`
// pixels on their longer side (0 keeps the size), appending one observation per analysed frame to
// `observations`; the number of frames analysed. A file without video gives 0 and runs nothing
// after the probe. A set `cancel` stops before the next frame.
base::Result<std::size_t> analyze_video(const std::filesystem::path& path, std::uint32_t longest_edge,
                                        const std::atomic<bool>& cancel, analyzer::FrameAnalyzer& analyzer,
                                        std::vector<FrameObservation>& observations, float fps);

// Analyses one video frame at t_ms and appends its observation.
base::Result<void> analyze_frame(analyzer::FrameAnalyzer& analyzer, std::vector<FrameObservation>& observations,
                                 std::uint64_t t_ms, const RgbImage& frame);

// The frame rate limited to 0.25..10 (NaN gives 0.25).
float clamp_rate(float fps);
// The shortest decimal that reads back as the same float: 2 for 2.0, 0.25 for 0.25.
std::string rate_text(float fps);
// ffmpeg's output size: scaled down to `longest_edge` on the longer side when that is smaller,
// each side then made even by rounding down, and at least 2.
std::pair<std::uint32_t, std::uint32_t> frame_size(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t longest_edge);
// The helper's time stamps for a video of `duration_ms`: every round(1000 / fps) ms (at least 100).
std::vector<std::uint64_t> helper_stamps(std::uint64_t duration_ms, float fps);

}  // namespace tavrin::vision::video
