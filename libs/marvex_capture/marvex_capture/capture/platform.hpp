#pragma once
// The desktop as the capture engine sees it: displays, the pointer and modifier keys, the
// shareable windows and displays, one-shot screenshots, the front application and the movie
// recorder. One implementation is installed per process; the scripted desktop stands in for the
// real one in tests and in `capture-run`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/module_error.hpp"
#include "marvex_capture/window_log.hpp"

namespace marvex_capture::capture::platform {

// Why the desktop could not do what the session asked; the message is the text the session's
// log and failure notes quote.
enum class ErrorKind : std::uint8_t {
  content,     // the shareable windows and displays could not be read
  screenshot,  // a screenshot could not be taken
  recording,   // the recorder refused to start, to change its exclusions, or lost the recording
  target,      // the capture target is gone ("the window closed")
  access,      // the desktop (its user) refused to share the screen
};
using Error = base::ModuleError<ErrorKind>;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One active display with its current mode; a mode that cannot be read leaves both widths 0.
struct DisplayInfo {
  std::uint32_t id = 0;
  Rect bounds;
  double pixel_width = 0;
  double point_width = 0;
};

struct ShareableWindow {
  std::uint32_t id = 0;
  Rect frame;
  std::optional<std::string> title;
  std::int32_t layer = 0;
  bool on_screen = true;
  // The owning application; absent for windows without one.
  std::optional<std::string> owner_name;
  std::optional<std::string> bundle_id;
  std::optional<std::int32_t> pid;
};

struct ShareableDisplay {
  std::uint32_t id = 0;
  Rect frame;
};

struct ShareableContent {
  std::vector<ShareableWindow> windows;
  std::vector<ShareableDisplay> displays;
};

struct DisplaySource {
  std::uint32_t id = 0;
};
struct WindowSource {
  std::uint32_t id = 0;
};
// A display cropped to `crop`, in points relative to the display's origin.
struct CroppedDisplaySource {
  std::uint32_t id = 0;
  Rect crop;
};
using Source = std::variant<DisplaySource, WindowSource, CroppedDisplaySource>;

struct ScreenshotRequest {
  Source source;
  std::uint32_t width = 0;  // pixels
  std::uint32_t height = 0;
  bool shows_cursor = true;
  std::vector<std::uint32_t> excluded;
};

// Straight RGBA, rows top first, no padding: exactly 4 × width × height bytes when valid.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppInfo {
  std::int32_t pid = 0;
  std::optional<std::string> name;
  std::optional<std::string> bundle_id;
};

// What the session asks of the recording engine.
struct RecordingRequest {
  Source source;
  std::filesystem::path folder;
  std::string file_name;
  std::uint32_t frame_rate = 60;
  std::vector<std::uint32_t> excluded;
};

struct FinishedRecording {
  std::optional<std::string> error;
  std::vector<std::uint64_t> source_starts_ns;  // host clock, one per recorded source
};

class Finishing {
 public:
  virtual ~Finishing() = default;
  virtual std::expected<FinishedRecording, Error> wait() = 0;
};

class Recording {
 public:
  virtual ~Recording() = default;
  virtual std::expected<void, Error> set_exclusions(const std::vector<std::uint32_t>& windows) = 0;
  // Host-clock nanoseconds; none before the recording has one.
  virtual std::optional<std::uint64_t> anchor_ns() const = 0;
  // What the platform said when it ended the screen stream by itself (a desktop that revoked
  // the screen cast); none while it runs.
  virtual std::optional<std::string> ended() const { return std::nullopt; }
  // `asked_ns` (host clock): when the stop was asked, which the movie ends at; none for now.
  virtual std::unique_ptr<Finishing> stop(std::optional<std::uint64_t> asked_ns) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual std::vector<DisplayInfo> displays() = 0;
  virtual std::uint32_t main_display_id() = 0;
  virtual std::optional<std::pair<double, double>> pointer() = 0;
  // Shift 0x20000, control 0x40000, option 0x80000, command 0x100000.
  virtual std::uint32_t modifier_flags() = 0;

  virtual std::expected<ShareableContent, Error> shareable_content() = 0;
  virtual bool screen_capture_preflight() = 0;
  virtual std::expected<Image, Error> screenshot(const ScreenshotRequest& request) = 0;
  // The visible windows, front to back.
  virtual std::vector<window_log::RawWindow> raw_windows() = 0;
  // Whether window `number` takes the pointer at the global point: false where its input shape
  // passes the point to what lies below, nothing where the platform cannot tell.
  virtual std::optional<bool> takes_input_at(std::uint32_t number, double x, double y) {
    (void)number, (void)x, (void)y;
    return std::nullopt;
  }

  virtual std::optional<AppInfo> frontmost_app() = 0;
  virtual std::optional<AppInfo> app_by_pid(std::int32_t pid) = 0;
  virtual void activate(std::int32_t pid) = 0;
  virtual bool accessibility_trusted() = 0;
  virtual std::optional<std::int32_t> focused_app_pid() = 0;

  virtual std::int32_t own_pid() = 0;
  virtual std::optional<std::filesystem::path> own_executable() = 0;
  virtual std::optional<std::filesystem::path> executable_of(std::int32_t pid) = 0;

  // Host-clock nanoseconds (capture_core's HostTime).
  virtual std::uint64_t host_now_ns() = 0;
  virtual std::expected<std::unique_ptr<Recording>, Error> start_recording(const RecordingRequest& request) = 0;
};

// The installed platform; the Linux desktop's own until a test or `capture-run` installs another.
std::shared_ptr<Platform> current();
void install(std::shared_ptr<Platform> platform);

// The Linux desktop as far as it is wired up: the X11 window list and active window, the
// process's own facts and capture_core's recorder. Displays, shareable content and screenshots
// are empty until the desktop capture layer fills them in.
std::shared_ptr<Platform> linux_desktop();

}  // namespace marvex_capture::capture::platform
