#include "kivra/image/app_icon.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/file.hpp"
#include "base/unicode_text.hpp"

namespace kivra::image {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRenderSide = 256;

std::vector<fs::path> icon_roots() {
  std::vector<fs::path> roots;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    roots.push_back(fs::path(home) / ".local/share/icons/hicolor");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const auto end = list.find(':');
    const std::string_view dir = list.substr(0, end);
    if (!dir.empty()) roots.push_back(fs::path(dir) / "icons/hicolor");
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
  }
  return roots;
}

// The largest PNG of the name in a context ("apps", "mimetypes", "places") of the theme.
std::optional<fs::path> theme_png(const std::string& name, std::string_view context) {
  std::optional<fs::path> best;
  int best_side = 0;
  std::error_code error;
  for (const fs::path& root : icon_roots()) {
    for (const auto& entry : fs::directory_iterator(root, error)) {
      const std::string folder = entry.path().filename().string();
      const int side = std::atoi(folder.c_str());  // "48x48" gives 48, "scalable" 0
      const fs::path png = entry.path() / context / (name + ".png");
      if (side > best_side && fs::is_regular_file(png, error)) {
        best = png;
        best_side = side;
      }
    }
  }
  return best;
}

std::optional<std::string> desktop_icon(const fs::path& path) {
  auto text = base::file::read_regular_file(path, 1 << 20);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  bool in_entry = false;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.starts_with('[')) in_entry = line == "[Desktop Entry]";
    if (in_entry && line.starts_with("Icon=")) return std::string(line.substr(5));
  }
  return std::nullopt;
}

// The theme's icon for the file: its application's, or its kind's.
std::optional<fs::path> icon_file(const fs::path& path) {
  std::error_code error;
  if (path.extension() == ".desktop") {
    if (const auto icon = desktop_icon(path)) {
      if (fs::path(*icon).is_absolute()) return fs::is_regular_file(*icon, error) ? std::optional(fs::path(*icon)) : std::nullopt;
      if (auto png = theme_png(*icon, "apps")) return png;
    }
    return theme_png("application-x-executable", "mimetypes");
  }
  if (fs::is_directory(path, error)) return theme_png("folder", "places");
  return theme_png("text-x-generic", "mimetypes");
}

}  // namespace

Straight resample(const Straight& image, std::uint32_t width, std::uint32_t height) {
  Straight out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return image.rgba.data() + (std::size_t{y} * image.width + x) * 4; };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The box of source pixels this one covers, at least one pixel wide for growing.
      const double x0 = x * sx;
      const double x1 = std::max(x0 + 1.0, (x + 1) * sx);
      const double y0 = y * sy;
      const double y1 = std::max(y0 + 1.0, (y + 1) * sy);
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      for (auto py = static_cast<std::uint32_t>(y0); py < image.height && py < y1; ++py) {
        const double wy = std::min<double>(y1, py + 1.0) - std::max<double>(y0, py);
        for (auto px = static_cast<std::uint32_t>(x0); px < image.width && px < x1; ++px) {
          const double w = wy * (std::min<double>(x1, px + 1.0) - std::max<double>(x0, px));
          if (w <= 0) continue;
          const std::uint8_t* p = at(px, py);
          const double alpha = p[3] / 255.0;
          r += p[0] * alpha * w;
          g += p[1] * alpha * w;
          b += p[2] * alpha * w;
          a += alpha * w;
          area += w;
        }
      }
      std::uint8_t* o = out.rgba.data() + (std::size_t{y} * width + x) * 4;
      if (area <= 0 || a <= 0) continue;
      o[0] = static_cast<std::uint8_t>(std::min(255.0, std::round(r / a)));
      o[1] = static_cast<std::uint8_t>(std::min(255.0, std::round(g / a)));
      o[2] = static_cast<std::uint8_t>(std::min(255.0, std::round(b / a)));
      o[3] = static_cast<std::uint8_t>(std::min(255.0, std::round(a / area * 255.0)));
    }
  }
  return out;
}

std::expected<Straight, Error> app_icon_rgba(std::string_view path, std::uint32_t size) {
  if (size < 1 || size > 1024) {
    return std::unexpected(Error(ErrorKind::no_icon, "app icon size must be between 1 and 1024 pixels"));
  }
  if (!base::unicode::is_valid_utf8(path)) return std::unexpected(Error(ErrorKind::no_icon, "app icon path is not UTF-8"));
  const auto file = icon_file(fs::path(path));
  if (!file) return std::unexpected(Error(ErrorKind::no_icon, "the icon theme returned no icon"));
  auto bytes = base::file::read_regular_file(*file, 64 << 20);
  if (!bytes) {
    return std::unexpected(Error(ErrorKind::unreadable, file->string() + ": " + bytes.error().code().message()));
  }
  auto icon = decode_raster(*bytes);
  if (!icon) return std::unexpected(icon.error());
  const std::uint32_t render = std::max(size, kRenderSide);
  Straight drawn = resample(*icon, render, render);
  if (size < render) return resample(drawn, size, size);
  return drawn;
}

}  // namespace kivra::image
