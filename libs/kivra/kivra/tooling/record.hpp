#pragma once
// The headless run's frame writers: numbered PNG files written by up to four threads, and a video
// streamed into ffmpeg by the "kivra-video" thread. Frames are tight RGBA rows and are moved,
// never copied, into the bounded channels, so the frame loop waits only when the writers fall
// behind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "kivra/tooling/error.hpp"

namespace kivra::tooling::record {

using Frame = std::vector<std::uint8_t>;

struct PngJob {
  std::filesystem::path path;
  Frame frame;
};

// The ffmpeg arguments for a video of that size and rate; the extension message for a path that
// is not .mp4, .mov or .webm.
std::expected<std::vector<std::string>, Error> ffmpeg_arguments(const std::filesystem::path& path,
                                                                std::uint32_t width, std::uint32_t height,
                                                                double fps);
// A frame rate as its shortest decimal ("60", "29.97").
std::string fps_text(double fps);

class Writer {
 public:
  Writer(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}
  // Finishes an unfinished writer and reports its error as "kivra: {}".
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Starts ffmpeg for the path; once, before the first frame.
  std::expected<void, Error> video(const std::filesystem::path& path, double fps);
  // Queues a video frame; without a video the frame is dropped.
  std::expected<void, Error> frame(Frame frame);
  // Queues a PNG file, starting the PNG writers on first use.
  std::expected<void, Error> png(std::filesystem::path path, Frame frame);
  // Closes both outputs and waits for every thread: the first error to report, PNG before video.
  std::expected<void, Error> finish();

  struct Outcome;

 private:
  struct Video {
    base::Sender<Frame> frames;
    std::jthread thread;
    std::shared_ptr<Outcome> outcome;
    std::filesystem::path path;
  };
  struct Png {
    base::Sender<PngJob> jobs;
    std::vector<std::jthread> threads;
    std::vector<std::shared_ptr<Outcome>> outcomes;
  };
  std::expected<void, Error> length_check(const std::filesystem::path& path, const Frame& frame) const;

  std::optional<Video> video_;
  std::optional<Png> png_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace kivra::tooling::record
