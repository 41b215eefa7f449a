#pragma once
// The visual half of a capture: the thread "marvex-frame-sampler" records the target's movie and
// takes small candidate frames beside it within a memory budget, keeping the app's own windows
// and system prompts out of both.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/window_log.hpp"

namespace marvex_capture::capture {

// The failure of a capture whose screen the desktop refused to share (on Wayland, the consent the
// screen cast portal asks for).
inline constexpr const char* kScreenAccessRefused = "the desktop refused to share the screen";

struct SampledFrame {
  model::RgbaFrame frame;
  bool requested = false;
};

struct CandidateBuffer {
  std::vector<SampledFrame> frames;
  std::chrono::milliseconds spacing{220};
  std::uint64_t limit = 0;
  std::uint64_t budget = 0;

  // Fixes the limit on the first push; at the limit, thins the frames to half and doubles the
  // spacing, keeping the first and the requested ones.
  void push(model::RgbaFrame frame, bool requested);
  // Keeps the first frame and those taken at or before `clear_ms`.
  void purge_after(std::uint64_t clear_ms);
};

class Movie {
 public:
  Movie(std::filesystem::path path, std::unique_ptr<platform::Finishing> finishing, std::uint64_t host_start_ns,
        std::uint64_t provisional_offset_ms);
  // A movie that is already finished, with its offset.
  Movie(std::filesystem::path path, std::uint64_t offset_ms);

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t provisional_offset_ms() const { return provisional_offset_ms_; }
  // The finished movie's path and video offset; none when it was lost or is empty.
  std::optional<std::pair<std::filesystem::path, std::uint64_t>> wait() &&;

 private:
  std::filesystem::path path_;
  std::unique_ptr<platform::Finishing> finishing_;
  std::optional<std::uint64_t> ready_offset_ms_;
  std::uint64_t host_start_ns_ = 0;
  std::uint64_t provisional_offset_ms_ = 0;
};

struct ScreenRecording {
  std::vector<model::RgbaFrame> frames;
  std::optional<Movie> movie;
  std::optional<std::string> no_screen_reason;
  std::uint64_t duration_ms = 0;

  // Waits for the movie and lets everything go; the movie file stays.
  void discard() &&;
};

std::string no_screen_reason();

struct ScreenshotSize {
  std::uint32_t width = 0, height = 0;
};
ScreenshotSize sampler_configuration(const model::TargetFrame& frame, double long_edge);
// Rounds ms to the nearest ms from a nanosecond difference, 0 when negative.
std::uint64_t offset_ms(std::uint64_t later_ns, std::uint64_t earlier_ns);

class ScreenCaptureSession {
 public:
  static ScreenCaptureSession start_with_budget(const model::TargetInfo& target,
                                                std::optional<std::filesystem::path> movie,
                                                std::shared_ptr<window_log::ExcludedWindows> own_windows,
                                                std::shared_ptr<std::atomic<bool>> show_overlays,
                                                std::uint64_t budget);
  ScreenCaptureSession(ScreenCaptureSession&&) noexcept;
  ScreenCaptureSession& operator=(ScreenCaptureSession&&) = delete;
  ~ScreenCaptureSession();

  // `asked_ns` (host clock): when the stop was asked; the movie and the duration end there when
  // it lies within the session.
  ScreenRecording stop(std::optional<std::uint64_t> asked_ns = std::nullopt) &&;
  // What ended the screen source, once something did; `kScreenAccessRefused` when the desktop
  // refused to share the screen, which the app words as its own permission text.
  std::optional<std::string> failure() const;
  // What the platform said when it ended the screen stream by itself, once it did: the movie
  // keeps what was recorded before, and nothing more comes.
  std::optional<std::string> ended() const;

  struct Shared;

 private:
  ScreenCaptureSession() = default;
  std::shared_ptr<Shared> shared_;
  std::optional<std::jthread> thread_;
  std::chrono::steady_clock::time_point started_;
  std::uint64_t host_start_ns_ = 0;
  bool holds_recording_unit_ = false;
};

}  // namespace marvex_capture::capture
