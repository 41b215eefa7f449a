#include "marvex_capture/capture/platform.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "capture_core/native.hpp"
#include "capture_core/time.hpp"
#include "marvex_capture/capture/core_recorder.hpp"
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
  std::expected<FinishedRecording, std::string> wait() override {
    auto finished = std::move(finishing_).wait();
    if (!finished) return std::unexpected(finished.error().text());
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
  std::expected<void, std::string> set_exclusions(const std::vector<std::uint32_t>& windows) override {
    if (auto done = recording_.set_exclusions(windows); !done) return std::unexpected(done.error().text());
    return {};
  }
  std::optional<std::uint64_t> anchor_ns() const override {
    const auto anchor = recording_.anchor();
    if (anchor.ticks() == 0) return std::nullopt;
    return anchor.as_nanos();
  }
  std::unique_ptr<Finishing> stop() override { return std::make_unique<CoreFinishing>(recording_.stop()); }

 private:
  capture_core::session::Recording recording_;
};

std::optional<std::filesystem::path> link_target(const std::filesystem::path& link) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(link, error);
  if (error) return std::nullopt;
  return target;
}

class LinuxDesktop final : public Platform {
 public:
  std::vector<DisplayInfo> displays() override { return {}; }
  std::uint32_t main_display_id() override { return 0; }
  std::optional<std::pair<double, double>> pointer() override { return std::nullopt; }
  std::uint32_t modifier_flags() override { return 0; }
  std::expected<ShareableContent, std::string> shareable_content() override {
    return std::unexpected(std::string("no shareable content on this desktop"));
  }
  // On X11 every client of the display may read the screen.
  bool screen_capture_preflight() override {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
  }
  std::expected<Image, std::string> screenshot(const ScreenshotRequest&) override {
    return std::unexpected(std::string("no screenshots on this desktop"));
  }
  std::vector<window_log::RawWindow> raw_windows() override { return window_log::raw_windows(); }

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
  void activate(std::int32_t) override {}
  bool accessibility_trusted() override { return false; }
  std::optional<std::int32_t> focused_app_pid() override { return std::nullopt; }

  std::int32_t own_pid() override { return static_cast<std::int32_t>(::getpid()); }
  std::optional<std::filesystem::path> own_executable() override { return link_target("/proc/self/exe"); }
  std::optional<std::filesystem::path> executable_of(std::int32_t pid) override {
    return link_target(std::filesystem::path("/proc") / std::to_string(pid) / "exe");
  }

  std::uint64_t host_now_ns() override { return capture_core::time::HostTime::now().as_nanos(); }
  std::expected<std::unique_ptr<Recording>, std::string> start_recording(const RecordingRequest& request) override {
    capture_core::native::Recorder recorder(capture_core::platform::linux_platform());
    return start_core_recording(recorder, request);
  }
};

}  // namespace

std::expected<std::unique_ptr<Recording>, std::string> start_core_recording(capture_core::native::Recorder& recorder,
                                                                            const RecordingRequest& request) {
  capture_core::manifest::CapturePlan plan;
  plan.sources.push_back({std::nullopt, core_source(request.source)});
  plan.folder = request.folder;
  plan.files.videos.push_back(request.file_name);
  plan.frame_rate = request.frame_rate;
  plan.exclusions.windows = request.excluded;
  auto recording = recorder.start(std::move(plan));
  if (!recording) return std::unexpected(recording.error().text());
  return std::make_unique<CoreRecording>(std::move(*recording));
}

std::shared_ptr<Platform> linux_desktop() { return std::make_shared<LinuxDesktop>(); }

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
