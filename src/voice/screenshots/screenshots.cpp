#include "screenshots/screenshots.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app_settings/apply.hpp"
#include "base/file.hpp"
#include "base/file_url.hpp"
#include "base/log.hpp"
#include "capture_core/platform.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/render.hpp"
#include "paste/clipboard.hpp"
#include "platform/user_dirs.hpp"
#include "screenshots/keys.hpp"

namespace tavrin::screenshots {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tavrin::screenshots";
// A folder that already holds this many shots of one second is not searched further.
constexpr int kMostNumbers = 10000;

// Screen pixels come premultiplied; a PNG holds straight alpha.
Image straight(capture_core::screenshot::Screenshot shot) {
  Image image{shot.width, shot.height, std::move(shot.pixels)};
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const unsigned alpha = image.rgba[i + 3];
    if (alpha == 255 || alpha == 0) continue;
    for (std::size_t c = 0; c < 3; ++c)
      image.rgba[i + c] = std::uint8_t(std::min(255u, (image.rgba[i + c] * 255u + alpha / 2) / alpha));
  }
  return image;
}

std::optional<std::size_t> display_containing(const std::vector<marvex_capture::screens::Screen>& displays, double x,
                                              double y) {
  for (std::size_t i = 0; i < displays.size(); ++i)
    if (marvex_capture::screens::contains(displays[i].frame, x, y)) return i;
  return std::nullopt;
}

// What to shoot and its width in points, which sets the PNG's resolution.
struct Resolved {
  capture_core::CaptureSource source;
  double points_wide = 0;
};

base::Result<Resolved> resolve(const capture_host::CaptureTarget& target, const Desk& desk) {
  using Kind = capture_host::CaptureTarget::Kind;
  const auto displays = desk.displays();
  switch (target.kind) {
    case Kind::pointer: {
      const auto [x, y] = desk.pointer().value_or(std::pair{0.0, 0.0});
      const auto index = marvex_capture::screens::index_at(displays, x, y);
      if (!index) return std::unexpected(base::Report("no display there"));
      const auto& display = displays[*index];
      return Resolved{capture_core::Display{display.display_id}, display.frame.width};
    }
    case Kind::display: {
      const auto index = display_containing(displays, target.x, target.y);
      if (!index) return std::unexpected(base::Report("no display there"));
      const auto& display = displays[*index];
      return Resolved{capture_core::Display{display.display_id}, display.frame.width};
    }
    case Kind::window: {
      double width = 0;
      for (const auto& window : desk.windows())
        if (window.number == target.window) width = window.width;
      return Resolved{capture_core::Window{target.window}, width};
    }
    case Kind::area: {
      const auto index = display_containing(displays, target.x + target.width / 2, target.y + target.height / 2);
      if (!index) return std::unexpected(base::Report("no display there"));
      const auto& display = displays[*index];
      const capture_core::Rect relative{target.x - display.frame.x, target.y - display.frame.y, target.width,
                                        target.height};
      return Resolved{capture_core::Region{display.display_id, relative}, target.width};
    }
  }
  return std::unexpected(base::Report("no display there"));
}

std::tm local_time_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

Desk real_desk() {
  Desk desk;
  desk.displays = [] { return marvex_capture::screens::displays(); };
  desk.pointer = [] { return marvex_capture::screens::pointer(); };
  desk.windows = [] { return marvex_capture::window_log::raw_windows(); };
  desk.shoot = [](const capture_core::CaptureSource& source, const capture_core::manifest::Exclusions& exclusions) {
    auto platform = capture_core::platform::linux_platform();
    return capture_core::screenshot::screenshot_with(*platform, source, exclusions, std::nullopt, false);
  };
  desk.pasteboard = [] { return paste::general_pasteboard(); };
  desk.folder = [] { return app_settings::published_values().screenshots.folder; };
  desk.local_now = local_time_now;
  desk.own_pid = ::getpid();
  return desk;
}

std::uint32_t pixels_per_metre(double scale) {
  if (!std::isfinite(scale)) scale = 1.0;
  return std::uint32_t(std::lround(std::clamp(scale, 1.0, 1.0e4) * 72.0 / 0.0254));
}

base::Result<std::string> encode_png(const Image& image, double scale) {
  marvex_capture::model::RgbaFrame frame;
  frame.width = image.width;
  frame.height = image.height;
  frame.rgba = image.rgba;
  return marvex_capture::render::encode_png(frame, pixels_per_metre(scale));
}

std::string base_name(const std::tm& local) {
  char text[64];
  std::snprintf(text, sizeof text, "Tavrin Screenshot %04d-%02d-%02d at %02d.%02d.%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

base::Result<fs::path> save_unique(const fs::path& folder, std::string_view png, const std::tm& local) {
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return std::unexpected(base::Report("could not create " + folder.string()).caused_by(made.message()));
  const std::string base = base_name(local);
  for (int number = 1; number <= kMostNumbers; ++number) {
    const fs::path path = folder / (number == 1 ? base + ".png" : base + " (" + std::to_string(number) + ").png");
    auto created = base::file::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0644);
    if (!created) {
      if (created.error().code() == std::errc::file_exists) continue;
      return std::unexpected(created.error().report("could not create " + path.string()));
    }
    if (auto written = base::file::write_all(created->get(), png); !written) {
      std::error_code ignored;
      fs::remove(path, ignored);
      return std::unexpected(written.error().report("could not write " + path.string()));
    }
    return path;
  }
  return std::unexpected(base::Report("could not find a free name for the screenshot in " + folder.string()));
}

base::Result<void> copy_to_clipboard(paste::Pasteboard& pasteboard, std::string_view png,
                                     const std::optional<fs::path>& saved) {
  paste::ClipboardItem item;
  item.formats.push_back({"image/png", std::vector<std::uint8_t>(png.begin(), png.end())});
  if (saved) {
    std::error_code ignored;
    const fs::path absolute = fs::absolute(*saved, ignored);
    const std::string list = base::file::file_url((absolute.empty() ? *saved : absolute).string()) + "\r\n";
    item.formats.push_back({"text/uri-list", std::vector<std::uint8_t>(list.begin(), list.end())});
  }
  if (auto put = pasteboard.put(paste::ClipboardSnapshot{{std::move(item)}}); !put)
    return std::unexpected(base::Report("could not put the screenshot on the clipboard").caused_by(put.error().alternate()));
  return {};
}

fs::path default_folder() {
  if (auto desktop = platform::user_dirs::user_dir("DESKTOP")) return *desktop;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home) / "Desktop";
  return "Desktop";
}

Thumbnail thumbnail(const Image& image) {
  const std::uint32_t longest = std::max(image.width, image.height);
  const std::uint32_t factor = std::max<std::uint32_t>(1, (longest + 479) / 480);
  if (factor == 1) return {1, image};
  Thumbnail out{factor, {image.width / factor, image.height / factor, {}}};
  out.image.rgba.resize(std::size_t(out.image.width) * out.image.height * 4);
  const std::uint32_t area = factor * factor;
  for (std::uint32_t ty = 0; ty < out.image.height; ++ty) {
    for (std::uint32_t tx = 0; tx < out.image.width; ++tx) {
      std::uint32_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t dy = 0; dy < factor; ++dy) {
        const std::uint8_t* row = image.rgba.data() + (std::size_t(ty * factor + dy) * image.width + tx * factor) * 4;
        for (std::uint32_t dx = 0; dx < factor * 4; ++dx) sum[dx % 4] += row[dx];
      }
      std::uint8_t* pixel = out.image.rgba.data() + (std::size_t(ty) * out.image.width + tx) * 4;
      for (int c = 0; c < 4; ++c) pixel[c] = std::uint8_t(sum[c] / area);
    }
  }
  return out;
}

std::vector<std::uint32_t> own_overlay_windows(const std::vector<marvex_capture::window_log::RawWindow>& windows,
                                               std::int32_t own_pid) {
  std::vector<std::uint32_t> own;
  for (const auto& window : windows)
    if (window.owner_pid == own_pid && window.layer != 0) own.push_back(window.number);
  return own;
}

fs::path shot_folder(const Desk& desk) {
  const auto configured = desk.folder ? desk.folder() : std::nullopt;
  return configured && !configured->empty() ? fs::path(*configured) : default_folder();
}

base::Result<std::optional<fs::path>> deliver_png(std::string_view png, Delivery to, const Desk& desk) {
  if (to == Delivery::File) return BASE_TRY(save_unique(shot_folder(desk), png, desk.local_now()));
  auto pasteboard = desk.pasteboard ? desk.pasteboard() : nullptr;
  if (!pasteboard) return std::unexpected(base::Report("could not put the screenshot on the clipboard"));
  BASE_TRY(copy_to_clipboard(*pasteboard, png, std::nullopt));
  return std::nullopt;
}

base::Result<fs::path> take_and_save(const capture_host::CaptureTarget& target, const Desk& desk) {
  const Resolved resolved = BASE_TRY(resolve(target, desk));
  capture_core::manifest::Exclusions exclusions;
  exclusions.windows = own_overlay_windows(desk.windows(), desk.own_pid);
  if (const auto picker = picker_window();
      picker != 0 && std::find(exclusions.windows.begin(), exclusions.windows.end(), picker) == exclusions.windows.end())
    exclusions.windows.push_back(picker);
  auto shot = desk.shoot(resolved.source, exclusions);
  if (!shot) return std::unexpected(base::Report(shot.error().text()));
  const Image image = straight(std::move(*shot));
  const double scale = double(image.width) / std::max(resolved.points_wide, 1.0);
  const std::string png = BASE_TRY(encode_png(image, scale));

  const fs::path folder = shot_folder(desk);
  auto saved = save_unique(folder, png, desk.local_now());
  if (!saved)
    BASE_WARN(kTarget, "could not save the screenshot", {"error", saved.error().alternate()}, {"folder", folder});

  auto pasteboard = desk.pasteboard();
  if (!pasteboard) return std::unexpected(base::Report("could not put the screenshot on the clipboard"));
  BASE_TRY(copy_to_clipboard(*pasteboard, png, saved ? std::optional(*saved) : std::nullopt));
  if (!saved) return std::unexpected(std::move(saved.error()));
  show_thumbnail(*saved, image);
  return *saved;
}

base::Result<fs::path> run_screenshot_command(const Desk& desk) {
  const auto [x, y] = desk.pointer().value_or(std::pair{0.0, 0.0});
  capture_host::CaptureTarget target;
  target.kind = capture_host::CaptureTarget::Kind::display;
  target.x = x;
  target.y = y;
  return take_and_save(target, desk);
}

}  // namespace tavrin::screenshots
