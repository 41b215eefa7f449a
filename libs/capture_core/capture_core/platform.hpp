#pragma once
// The screen facilities a recording and a screenshot need, as one small interface: the shareable
// content, content filters, streams with their configuration, recording outputs, the screenshot
// service and the audio device list. The recorder and the screenshot sit above it, the same for
// the Linux backing and for the scripted fake of the tests.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture_core/cursor.hpp"
#include "capture_core/platform_error.hpp"
#include "capture_core/source.hpp"
#include "capture_core/time.hpp"

namespace capture_core::platform {

using ErrorKind = PlatformErrorKind;
using Error = PlatformError;
template <class T = void>
using Result = std::expected<T, Error>;

struct DisplayInfo {
  std::uint32_t id = 0;
  Rect frame;  // global points
};

struct AppInfo {
  std::int32_t pid = 0;
  std::string name;
};

struct WindowInfo {
  std::uint32_t id = 0;
  Rect frame;  // global points
  std::string title;
  std::optional<std::int32_t> pid;  // the owning application, when known
};

struct ShareableContent {
  std::vector<DisplayInfo> displays;
  std::vector<WindowInfo> windows;  // in stacking order, bottom first
  std::vector<AppInfo> apps;

  const DisplayInfo* display(std::uint32_t id) const;
  const WindowInfo* window(std::uint32_t id) const;
  const AppInfo* app(std::int32_t pid) const;
};

// What a stream or a screenshot shows: one window, or a display without some windows or
// applications. `point_pixel_scale` is filled in by the platform when it builds the filter.
struct ContentFilter {
  enum class Kind : std::uint8_t { Window, Display };
  Kind kind = Kind::Display;
  std::uint32_t target = 0;  // the window or display id
  std::vector<std::uint32_t> excluded_windows;
  std::vector<std::int32_t> excluded_apps;
  float point_pixel_scale = 1;
};

struct StreamConfig {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Rect> source_rect;  // a region's crop in its display's points
  std::uint32_t frame_rate = 60;    // at most this many frames a second
  std::uint32_t queue_depth = 8;
  bool shows_cursor = true;
  bool captures_audio = false;
  bool excludes_current_process_audio = true;
  std::uint32_t sample_rate = 48000;
  std::uint32_t channel_count = 2;
  bool ignore_shadows = false;
  bool captures_microphone = false;
  std::optional<std::string> microphone_id;
  // Also hears the system audio, as interleaved stereo samples with the host nanoseconds at which
  // the first of them was heard.
  std::function<void(std::span<const float>, std::uint64_t)> system_audio_sink;
};

enum class OutputType : std::uint8_t { Screen, Audio, Microphone };
std::string_view output_type_name(OutputType type);  // "Screen", "Audio", "Microphone"

// A stream's 32-bit BGRA pixels, valid while the handler that received them runs.
struct PixelView {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_row = 0;
};

// One video frame as a stream hands it to its handler.
struct VideoFrame {
  std::optional<std::int64_t> status;  // complete 0, idle 1
  std::optional<std::uint64_t> display_time;  // host ticks
  std::optional<Rect> screen_rect;            // global points
  cursor::MediaTime presentation;
  const PixelView* pixels = nullptr;  // the picture, when the stream has one
};
using VideoHandler = std::function<void(const VideoFrame&)>;

// The callbacks of a recording output, called on the platform's threads.
struct OutputDelegate {
  std::function<void()> started;
  std::function<void(std::string)> failed;
  std::function<void()> finished;
};

// Writes one source's H.264 MP4 ("avc1") while it is attached to a running stream.
class RecordingOutput {
 public:
  virtual ~RecordingOutput() = default;
  // The duration written so far, as the output reports it.
  virtual cursor::MediaTime recorded_duration() = 0;
  // When the recording's stop was asked, told before the output is detached, which may come much
  // later: nothing shown or heard after it stays in the file, and the duration ends there.
  virtual void end_at(time::HostTime stop) { (void)stop; }
};

class Stream {
 public:
  virtual ~Stream() = default;
  // Registers a handler; the id removes it again.
  virtual Result<std::uint64_t> add_output(OutputType type, VideoHandler handler) = 0;
  // False when no handler with that id is registered.
  virtual Result<bool> remove_output(std::uint64_t id) = 0;
  virtual Result<> add_recording_output(std::shared_ptr<RecordingOutput> output) = 0;
  virtual Result<> remove_recording_output() = 0;
  virtual Result<> start_capture() = 0;
  virtual Result<> stop_capture() = 0;
  virtual Result<> update_filter(const ContentFilter& filter) = 0;
};

// Called when a stream stops by itself; the text is empty when the platform gave none.
using StopCallback = std::function<void(std::string)>;

struct AudioDevice {
  std::string id;
  std::string name;
  bool is_default = false;
};

// Premultiplied RGBA, rows top to bottom.
struct Image {
  std::vector<std::uint8_t> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

struct ScreenshotConfig {
  bool shows_cursor = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Rect> source_rect;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Desktop windows included, off-screen ones too.
  virtual Result<ShareableContent> shareable_content() = 0;
  virtual Result<ContentFilter> build_filter(ContentFilter filter) = 0;
  // Null when the platform has no recording output.
  virtual Result<std::shared_ptr<RecordingOutput>> create_recording_output(const std::filesystem::path& path,
                                                                           OutputDelegate delegate) = 0;
  virtual Result<std::shared_ptr<Stream>> create_stream(const ContentFilter& filter, const StreamConfig& config,
                                                        StopCallback on_stop) = 0;
  virtual Result<Image> screenshot(const ContentFilter& filter, const ScreenshotConfig& config) = 0;
  virtual Result<std::vector<AudioDevice>> audio_devices() = 0;
};

}  // namespace capture_core::platform

namespace capture_core::platform {

// The X11 backing: the RandR monitors and the window manager's list as the shareable content,
// grabbed streams whose recording outputs write H.264 MP4s, grabs for screenshots, PulseAudio's
// sources as the audio devices.
std::shared_ptr<Platform> linux_platform();

}  // namespace capture_core::platform
