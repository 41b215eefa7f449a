#include "capture_core/source.hpp"

#include <charconv>
#include <cmath>

namespace capture_core {

std::string shortest_text(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string text(buffer, end);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string debug_text(const Rect& rect) {
  return "Rect { x: " + shortest_text(rect.x) + ", y: " + shortest_text(rect.y) +
         ", width: " + shortest_text(rect.width) + ", height: " + shortest_text(rect.height) + " }";
}

std::string debug_text(const CaptureSource& source) {
  if (const auto* display = std::get_if<Display>(&source)) return "Display(" + std::to_string(display->id) + ")";
  if (const auto* window = std::get_if<Window>(&source)) return "Window(" + std::to_string(window->id) + ")";
  const auto& region = std::get<Region>(source);
  return "Region { display: " + std::to_string(region.display) + ", rect: " + debug_text(region.rect) + " }";
}

}  // namespace capture_core
