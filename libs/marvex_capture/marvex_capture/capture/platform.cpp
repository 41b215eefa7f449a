#include "marvex_capture/capture/platform.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/file.hpp"
#include "base/thread.hpp"
#include "capture_core/native.hpp"
#include "capture_core/platform.hpp"
#include "capture_core/screencast_source.hpp"
#include "capture_core/time.hpp"
#include "marvex_capture/capture/core_recorder.hpp"
#include "platform/a11y_status.hpp"
#include "platform/x11_display.hpp"
#include "platform/x11_pointer.hpp"
#include "platform/x11_screen.hpp"
#include "platform/x11_windows.hpp"

namespace marvex_capture::capture::platform {

namespace {

std::mutex installed_lock;
std::shared_ptr<Platform> installed;

capture_core::CaptureSource core_source(const Source& source) {
  struct Visit {
    capture_core::CaptureSource operator()(const DisplaySource& d) const { return capture_core::Display{d.id}; }
    capture_core::CaptureSource operator()(const WindowSource& w) const { return capture_core::Window{w.id}; }
    capture_core::CaptureSource operator()(const CroppedDisplaySource& c) const {
      return capture_core::Region{c.id, {c.crop.x, c.crop.y, c.crop.width, c.crop.height}};
    }
  };
  return std::visit(Visit{}, source);
}

class CoreFinishing final : public Finishing {
 public:
  explicit CoreFinishing(capture_core::session::Finishing finishing) : finishing_(std::move(finishing)) {}
  std::expected<FinishedRecording, Error> wait() override {
    auto finished = std::move(finishing_).wait();
    if (!finished) return std::unexpected(Error(ErrorKind::recording, finished.error().text()));
    FinishedRecording out;
    if (const auto error = finished->error()) out.error = std::string(*error);
    for (const auto& source : finished->manifest.sources) out.source_starts_ns.push_back(source.start_ns);
    return out;
  }

 private:
  capture_core::session::Finishing finishing_;
};

class CoreRecording final : public Recording {
 public:
  explicit CoreRecording(capture_core::session::Recording recording) : recording_(std::move(recording)) {}
  std::expected<void, Error> set_exclusions(const std::vector<std::uint32_t>& windows) override {
    if (auto done = recording_.set_exclusions(windows); !done) {
      return std::unexpected(Error(ErrorKind::recording, done.error().text()));
    }
    return {};
  }
  std::optional<std::uint64_t> anchor_ns() const override {
    const auto anchor = recording_.anchor();
    if (anchor.ticks() == 0) return std::nullopt;
    return anchor.as_nanos();
  }
  std::optional<std::string> ended() const override { return recording_.stream_end(); }
  std::unique_ptr<Finishing> stop(std::optional<std::uint64_t> asked_ns) override {
    std::optional<capture_core::time::HostTime> asked;
    if (asked_ns) asked = capture_core::time::HostTime::from_nanos(*asked_ns);
    return std::make_unique<CoreFinishing>(recording_.stop(asked));
  }

 private:
  capture_core::session::Recording recording_;
};

std::optional<std::filesystem::path> link_target(const std::filesystem::path& link) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(link, error);
  if (error) return std::nullopt;
  return target;
}

// Asked at every press of a capture with agent context, which must not wait on a bus: the last
// answer is given at once, and an answer older than 10 s is asked for again in the background
// (false until the first answer comes).
bool accessibility_bus_answers() {
  struct Trust {
    std::mutex lock;
    bool answers = false;
    bool asking = false;
    std::optional<std::chrono::steady_clock::time_point> asked;
  };
  static auto* trust = new Trust();  // the asking thread may outlive everything else
  std::lock_guard guard(trust->lock);
  const auto now = std::chrono::steady_clock::now();
  if (!trust->asking && (!trust->asked || now - *trust->asked > std::chrono::seconds(10))) {
    trust->asking = true;
    auto asking = base::try_spawn("marvex-ax-trust", [] {
      const bool answers = ::platform::a11y_status::bus_answers();
      std::lock_guard guard(trust->lock);
      trust->answers = answers;
      trust->asked = std::chrono::steady_clock::now();
      trust->asking = false;
    });
    if (asking) asking->detach();
    else trust->asking = false;
  }
  return trust->answers;
}

Rect rect_of(const ::platform::x11::ScreenRect& r) { return {r.x, r.y, r.width, r.height}; }

std::optional<std::string> process_name(std::int32_t pid) {
  auto comm = base::file::read_file("/proc/" + std::to_string(pid) + "/comm", 4096);
  if (!comm) return std::nullopt;
  std::string name = std::move(*comm);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  if (name.empty()) return std::nullopt;
  return name;
}

ShareableWindow shareable_of(const ::platform::x11::ScreenWindow& w, bool on_screen) {
  ShareableWindow out;
  out.id = w.id;
  out.frame = rect_of(w.frame);
  if (!w.title.empty()) out.title = w.title;
  out.layer = w.layer;
  out.on_screen = on_screen && w.viewable;
  out.pid = w.pid;
  out.owner_name = !w.app_class.empty() ? std::optional<std::string>(w.app_class) : w.pid ? process_name(*w.pid) : std::nullopt;
  out.bundle_id = w.application_id ? w.application_id : out.owner_name;
  return out;
}

// The X11 desktop: RandR monitors at scale 1, the pointer and modifiers of XQueryPointer, the
// window manager's windows and the unmanaged ones, and capture_core's grabs and recorder.
class LinuxDesktop final : public Platform {
 public:
  std::vector<DisplayInfo> displays() override {
    std::vector<DisplayInfo> out;
    auto screen = ::platform::x11::read_screen();
    if (!screen) return out;
    for (const auto& m : screen->monitors) out.push_back({m.id, rect_of(m.frame), m.frame.width, m.frame.width});
    return out;
  }
  std::uint32_t main_display_id() override {
    auto screen = ::platform::x11::read_screen();
    if (!screen || screen->monitors.empty()) return 0;
    const auto primary = std::ranges::find_if(screen->monitors, [](const auto& m) { return m.primary; });
    return primary != screen->monitors.end() ? primary->id : screen->monitors.front().id;
  }
  std::optional<std::pair<double, double>> pointer() override {
    // On Wayland, XWayland sees the pointer only over its own windows; the screen cast's cursor
    // metadata follows it everywhere.
    if (auto cast = capture_core::platform::screencast_backing::cast_pointer()) return cast;
    auto point = read_pointer();
    if (!point) return std::nullopt;
    return std::pair{point->x, point->y};
  }
  std::uint32_t modifier_flags() override {
    auto point = read_pointer();
    return point ? point->modifier_flags : 0;
  }
  // Front to back: the unmanaged windows above everything, then the window manager's list from
  // its top. Desktop windows are no content to share.
  std::expected<ShareableContent, Error> shareable_content() override {
    auto screen = ::platform::x11::read_screen();
    if (!screen) return std::unexpected(Error(ErrorKind::content, screen.error().message()));
    ShareableContent content;
    for (auto it = screen->unmanaged.rbegin(); it != screen->unmanaged.rend(); ++it)
      content.windows.push_back(shareable_of(*it, true));
    for (auto it = screen->windows.rbegin(); it != screen->windows.rend(); ++it) {
      if (it->type == "_NET_WM_WINDOW_TYPE_DESKTOP") continue;
      content.windows.push_back(shareable_of(*it, true));
    }
    for (const auto& m : screen->monitors) content.displays.push_back({m.id, rect_of(m.frame)});
    return content;
  }
  // On X11 every client of the display may read the screen.
  bool screen_capture_preflight() override { return ::platform::x11::display_reachable(); }
  std::expected<Image, Error> screenshot(const ScreenshotRequest& request) override {
    auto core = capture_core::platform::linux_platform();
    capture_core::platform::ContentFilter filter;
    capture_core::platform::ScreenshotConfig config;
    config.shows_cursor = request.shows_cursor;
    config.width = request.width;
    config.height = request.height;
    struct Visit {
      capture_core::platform::ContentFilter& filter;
      capture_core::platform::ScreenshotConfig& config;
      void operator()(const DisplaySource& d) const { filter.target = d.id; }
      void operator()(const WindowSource& w) const {
        filter.kind = capture_core::platform::ContentFilter::Kind::Window;
        filter.target = w.id;
      }
      void operator()(const CroppedDisplaySource& c) const {
        filter.target = c.id;
        config.source_rect = capture_core::Rect{c.crop.x, c.crop.y, c.crop.width, c.crop.height};
      }
    };
    std::visit(Visit{filter, config}, request.source);
    filter.excluded_windows = request.excluded;
    auto built = core->build_filter(std::move(filter));
    if (!built) return std::unexpected(Error::from(ErrorKind::screenshot, built.error()));
    auto image = core->screenshot(*built, config);
    if (!image) return std::unexpected(Error::from(ErrorKind::screenshot, image.error()));
    return Image{static_cast<std::uint32_t>(image->width), static_cast<std::uint32_t>(image->height),
                 std::move(image->pixels)};
  }
  std::vector<window_log::RawWindow> raw_windows() override { return window_log::raw_windows(); }
  std::optional<bool> takes_input_at(std::uint32_t number, double x, double y) override {
    return ::platform::x11::takes_input_at(number, x, y);
  }

  std::optional<AppInfo> frontmost_app() override {
    const auto active = ::platform::x11::active_window();
    if (!active || !active->pid) return std::nullopt;
    return AppInfo{*active->pid, active->app_class, std::nullopt};
  }
  std::optional<AppInfo> app_by_pid(std::int32_t pid) override {
    if (pid <= 0) return std::nullopt;
    auto exe = executable_of(pid);
    if (!exe) return std::nullopt;
    return AppInfo{pid, exe->filename().string(), std::nullopt};
  }
  // Raises the process's top window on the current desktop, the one in front among its own.
  void activate(std::int32_t pid) override {
    auto screen = ::platform::x11::read_screen();
    if (!screen) return;
    for (auto it = screen->windows.rbegin(); it != screen->windows.rend(); ++it) {
      if (it->pid != pid || !it->viewable || it->override_redirect) continue;
      ::platform::x11::activate_window(it->id);
      return;
    }
  }
  bool accessibility_trusted() override { return accessibility_bus_answers(); }
  std::optional<std::int32_t> focused_app_pid() override { return ::platform::x11::focused_window_pid(); }

  std::int32_t own_pid() override { return static_cast<std::int32_t>(::getpid()); }
  std::optional<std::filesystem::path> own_executable() override { return link_target("/proc/self/exe"); }
  std::optional<std::filesystem::path> executable_of(std::int32_t pid) override {
    return link_target(std::filesystem::path("/proc") / std::to_string(pid) / "exe");
  }

  std::uint64_t host_now_ns() override { return capture_core::time::HostTime::now().as_nanos(); }
  std::expected<std::unique_ptr<Recording>, Error> start_recording(const RecordingRequest& request) override {
    capture_core::native::Recorder recorder(capture_core::platform::linux_platform());
    return start_core_recording(recorder, request);
  }

 private:
  // One connection for the pointer, opened at the first read; the sampler asks many times a
  // second, from more than one thread.
  std::optional<::platform::x11::PointerPoint> read_pointer() {
    std::lock_guard guard(pointer_lock_);
    if (!pointer_reader_) pointer_reader_.emplace();
    return pointer_reader_->read();
  }

  std::mutex pointer_lock_;
  std::optional<::platform::x11::PointerReader> pointer_reader_;
};

}  // namespace

std::expected<std::unique_ptr<Recording>, Error> start_core_recording(capture_core::native::Recorder& recorder,
                                                                      const RecordingRequest& request) {
  capture_core::manifest::CapturePlan plan;
  plan.sources.push_back({std::nullopt, core_source(request.source)});
  plan.folder = request.folder;
  plan.files.videos.push_back(request.file_name);
  plan.frame_rate = request.frame_rate;
  plan.exclusions.windows = request.excluded;
  auto recording = recorder.start(std::move(plan));
  if (!recording) {
    const bool refused = recording.error().kind() == capture_core::error::Kind::ScreenCaptureAccess;
    return std::unexpected(Error(refused ? ErrorKind::access : ErrorKind::recording, recording.error().text()));
  }
  return std::make_unique<CoreRecording>(std::move(*recording));
}

std::shared_ptr<Platform> linux_desktop() {
  // The accessibility bus is asked now, so that a capture's first click already has the answer.
  (void)accessibility_bus_answers();
  return std::make_shared<LinuxDesktop>();
}

std::shared_ptr<Platform> current() {
  std::lock_guard guard(installed_lock);
  if (!installed) installed = linux_desktop();
  return installed;
}

void install(std::shared_ptr<Platform> platform) {
  std::lock_guard guard(installed_lock);
  installed = std::move(platform);
}

}  // namespace marvex_capture::capture::platform
