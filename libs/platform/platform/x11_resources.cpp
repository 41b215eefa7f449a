#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <charconv>
#include <cmath>
#include <string>

#include "base/unicode_text.hpp"
#include "platform/x11_connection.hpp"
#include "platform/x11_display.hpp"

namespace platform::x11 {

std::optional<double> xft_dpi_from(std::string_view resources) {
  constexpr std::string_view name = "Xft.dpi:";
  std::size_t start = 0;
  while (start < resources.size()) {
    std::size_t end = resources.find('\n', start);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(name)) continue;
    line.remove_prefix(name.size());
    line = base::unicode::trim_ascii_start(line, " \t");
    double value = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || ptr == line.data() || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<double> xft_dpi() {
  auto display = open_display();
  if (!display) return std::nullopt;
  const char* resources = XResourceManagerString(display->get());
  if (!resources) return std::nullopt;
  return xft_dpi_from(resources);
}

}  // namespace platform::x11
