#include <algorithm>
#include <map>

#include <base/file.hpp>
#include <platform/desktop_session.hpp>
#include <platform/pulse_connection.hpp>
#include <platform/x11_screen.hpp>

#include "capture_core/platform.hpp"
#include "capture_core/screencast_source.hpp"
#include "capture_core/x11_stream.hpp"

namespace capture_core::platform {
namespace {

Rect rect_of(const ::platform::x11::ScreenRect& r) { return {r.x, r.y, r.width, r.height}; }

std::string process_name(std::int32_t pid) {
  auto comm = base::file::read_file("/proc/" + std::to_string(pid) + "/comm", 4096);
  if (!comm) return {};
  std::string name = std::move(*comm);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// BGRA to RGBA in place (X pixels are opaque, so the premultiplied form is the same); the grab
// comes already sampled to the configured size.
Image to_image(::platform::x11::Grab grab) {
  for (std::size_t i = 0; i + 3 < grab.pixels.size(); i += 4) {
    std::swap(grab.pixels[i], grab.pixels[i + 2]);
    grab.pixels[i + 3] = 255;
  }
  return Image{std::move(grab.pixels), grab.width, grab.height};
}

bool on_wayland() { return ::platform::desktop_session::current().kind == ::platform::desktop_session::Kind::wayland; }

// A screenshot on Wayland, from the screen cast that runs or the desktop portal: the X screen
// would show the native windows black.
Result<Image> cast_screenshot(const ContentFilter& filter, const ScreenshotConfig& config) {
  auto screen = ::platform::x11::read_screen();
  if (!screen) return std::unexpected(Error(ErrorKind::display, screen.error().message()));
  std::optional<Rect> area;
  if (filter.kind == ContentFilter::Kind::Window) {
    // The windows a capture can name are XWayland's, whose frames the X server knows.
    const auto window = std::ranges::find(screen->windows, filter.target, &::platform::x11::ScreenWindow::id);
    if (window == screen->windows.end()) return std::unexpected(Error(ErrorKind::display, "the window is gone"));
    area = rect_of(window->frame);
  } else {
    const auto monitor = std::ranges::find(screen->monitors, filter.target, &::platform::x11::Monitor::id);
    if (monitor == screen->monitors.end()) return std::unexpected(Error(ErrorKind::display, "the display is gone"));
    area = rect_of(monitor->frame);
    if (config.source_rect)
      area = Rect{area->x + config.source_rect->x, area->y + config.source_rect->y, config.source_rect->width,
                  config.source_rect->height};
  }
  // A capture's stream has the picture already (the desktop is not asked again while it runs);
  // else the desktop's Screenshot portal takes one.
  if (screencast_backing::cast_runs()) {
    auto picture = screencast_backing::cast_picture(area, config.width, config.height);
    if (!picture) return std::unexpected(Error(ErrorKind::display, "the screen cast has sent no picture yet"));
    return std::move(*picture);
  }
  return screencast_backing::portal_screenshot(area, config.width, config.height);
}

class LinuxPlatform final : public Platform {
 public:
  Result<ShareableContent> shareable_content() override {
    auto screen = ::platform::x11::read_screen();
    if (!screen) return std::unexpected(Error(ErrorKind::display, screen.error().message()));
    ShareableContent content;
    for (const auto& monitor : screen->monitors) content.displays.push_back({monitor.id, rect_of(monitor.frame)});
    std::map<std::int32_t, std::string> apps;
    for (const auto& window : screen->windows) {
      content.windows.push_back({window.id, rect_of(window.frame), window.title, window.pid});
      if (window.pid && !apps.contains(*window.pid))
        apps[*window.pid] = window.app_class.empty() ? process_name(*window.pid) : window.app_class;
    }
    for (auto& [pid, name] : apps) content.apps.push_back({pid, std::move(name)});
    return content;
  }

  Result<ContentFilter> build_filter(ContentFilter filter) override {
    filter.point_pixel_scale = 1;
    return filter;
  }

  Result<std::shared_ptr<RecordingOutput>> create_recording_output(const std::filesystem::path& path,
                                                                   OutputDelegate delegate) override {
    return x11_backing::mp4_output(path, std::move(delegate));
  }

  Result<std::shared_ptr<Stream>> create_stream(const ContentFilter& filter, const StreamConfig& config,
                                                StopCallback on_stop) override {
    // On Wayland the X screen (XWayland's) shows native windows black: the desktop's portal
    // casts the screen instead.
    const bool wayland = on_wayland();
    if (wayland && filter.kind == ContentFilter::Kind::Window) {
      return x11_backing::grabbed_stream(filter, config, screencast_backing::open_screencast({true, {}, std::nullopt}),
                                         std::move(on_stop));
    }
    Rect area;
    if (filter.kind == ContentFilter::Kind::Display) {
      auto screen = ::platform::x11::read_screen();
      if (!screen) return std::unexpected(Error(ErrorKind::display, screen.error().message()));
      const auto monitor = std::ranges::find(screen->monitors, filter.target, &::platform::x11::Monitor::id);
      if (monitor == screen->monitors.end()) return std::unexpected(Error(ErrorKind::display, "the display is gone"));
      area = rect_of(monitor->frame);
      if (wayland) {
        return x11_backing::grabbed_stream(filter, config,
                                           screencast_backing::open_screencast({false, area, config.source_rect}),
                                           std::move(on_stop));
      }
      if (config.source_rect)
        area = {area.x + config.source_rect->x, area.y + config.source_rect->y, config.source_rect->width,
                config.source_rect->height};
    }
    return x11_backing::x11_stream(filter, config, area, std::move(on_stop));
  }

  Result<Image> screenshot(const ContentFilter& filter, const ScreenshotConfig& config) override {
    if (on_wayland()) return cast_screenshot(filter, config);
    if (filter.kind == ContentFilter::Kind::Window) {
      auto grab = ::platform::x11::grab_window(filter.target, config.width, config.height);
      if (!grab) return std::unexpected(Error(ErrorKind::display, grab.error().message()));
      return to_image(std::move(*grab));
    }
    auto content = shareable_content();
    if (!content) return std::unexpected(content.error());
    const auto* display = content->display(filter.target);
    if (!display) return std::unexpected(Error(ErrorKind::display, "the display is gone"));
    Rect area = display->frame;
    if (config.source_rect)
      area = {area.x + config.source_rect->x, area.y + config.source_rect->y, config.source_rect->width,
              config.source_rect->height};
    std::set<std::uint32_t> left_out = ::platform::x11::capture_excluded_windows();
    left_out.insert(filter.excluded_windows.begin(), filter.excluded_windows.end());
    for (const auto& window : content->windows)
      if (window.pid && std::ranges::find(filter.excluded_apps, *window.pid) != filter.excluded_apps.end())
        left_out.insert(window.id);
    // Sampled as it is read, so that a small screenshot of a large screen never copies the screen.
    auto grab = ::platform::x11::grab_screen({area.x, area.y, area.width, area.height}, left_out, config.shows_cursor,
                                             config.width, config.height);
    if (!grab) return std::unexpected(Error(ErrorKind::display, grab.error().message()));
    return to_image(std::move(*grab));
  }

  Result<std::vector<AudioDevice>> audio_devices() override {
    auto sources = ::platform::pulse::Connection::shared().sources();
    if (!sources) return std::unexpected(Error(ErrorKind::audio, sources.error().message()));
    std::vector<AudioDevice> devices;
    for (const auto& source : *sources)
      if (!source.monitor) devices.push_back({source.name, source.description, false});
    return devices;
  }
};

}  // namespace

std::shared_ptr<Platform> linux_platform() { return std::make_shared<LinuxPlatform>(); }

}  // namespace capture_core::platform
