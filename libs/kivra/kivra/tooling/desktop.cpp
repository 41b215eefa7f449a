#include "kivra/tooling/desktop.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <expected>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "kivra/tooling/args.hpp"

namespace kivra::desktop::displays {

const Display& VirtualDesktop::primary() const {
  for (const auto& display : displays) {
    if (display.primary) return display;
  }
  return displays.front();
}

namespace {
bool holds(double left, double top, double width, double height, double x, double y) {
  return x >= left && x < left + width && y >= top && y < top + height;
}
}  // namespace

const Display& VirtualDesktop::display_at(std::optional<std::array<std::int32_t, 2>> pixel) const {
  if (!pixel) return primary();
  const double x = (*pixel)[0];
  const double y = (*pixel)[1];
  const auto in_pixels = [&](const Display& d) {
    return holds(d.x * d.scale, d.y * d.scale, d.width * d.scale, d.height * d.scale, x, y);
  };
  for (const auto& d : displays) {
    if (in_pixels(d) && holds(d.x, d.y, d.width, d.height, x, y)) return d;
  }
  for (const auto& d : displays) {
    if (in_pixels(d)) return d;
  }
  return primary();
}

std::array<float, 2> VirtualDesktop::to_points(std::int32_t x, std::int32_t y) const {
  const Display& d = display_at(std::array{x, y});
  return {static_cast<float>(d.x + (x - d.x * d.scale) / d.scale), static_cast<float>(d.y + (y - d.y * d.scale) / d.scale)};
}

std::array<float, 4> VirtualDesktop::open_at(std::array<float, 2> size) const {
  const Display& d = primary();
  const float x = static_cast<float>(d.x) + std::round((static_cast<float>(d.width) - size[0]) * 0.5F);
  const float y = static_cast<float>(d.y) + std::round((static_cast<float>(d.height) - size[1]) * 0.5F);
  return {x, y, size[0], size[1]};
}

VirtualDesktop::Placed VirtualDesktop::place(std::optional<std::uint32_t> display, float x, float y, float width,
                                             float height) const {
  std::size_t index = displays.size();
  if (display) {
    for (std::size_t i = 0; i < displays.size(); ++i) {
      if (displays[i].id == *display) {
        index = i;
        break;
      }
    }
  }
  if (index == displays.size()) index = static_cast<std::size_t>(&primary() - displays.data());
  const Display& d = displays[index];
  // A size that is not a number counts as 1, as the smallest window does.
  const float w = std::isnan(width) ? 1.0F : std::max(width, 1.0F);
  const float h = std::isnan(height) ? 1.0F : std::max(height, 1.0F);
  return Placed{index, {static_cast<float>(d.x) + x, static_cast<float>(d.y) + y, w, h}};
}

}  // namespace kivra::desktop::displays

namespace kivra::tooling {

namespace {

using desktop::displays::Display;
using base::json::Value;

}  // namespace

std::expected<PixelSize, std::string> png_size(const std::filesystem::path& path) {
  auto fd = base::file::open(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error().code().message());
  std::array<char, 24> header{};
  std::size_t have = 0;
  while (have < header.size()) {
    auto got = base::file::read_some(fd->get(), std::span(header).subspan(have));
    if (!got) return std::unexpected(got.error().code().message());
    if (*got == 0) break;
    have += *got;
  }
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (have < header.size() || std::memcmp(header.data(), kSignature, 8) != 0 ||
      std::memcmp(header.data() + 12, "IHDR", 4) != 0) {
    return std::unexpected("not a PNG image");
  }
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(header[at + i]);
    return v;
  };
  return PixelSize{be32(16), be32(20)};
}

namespace {

bool all_numbers(const Value& array, std::size_t size) {
  if (!array.is_array() || array.size() != size) return false;
  for (const auto& v : array) {
    if (!v.is_number()) return false;
  }
  return true;
}

Display display_of(const Value& object, std::size_t n, double run_scale) {
  const std::string index = std::to_string(n);
  const Value* frame = nullptr;
  if (object.is_object()) {
    if (auto it = object.find("frame"); it != object.end()) frame = &*it;
  }
  if (frame == nullptr || !all_numbers(*frame, 4) || !((*frame)[2].get<double>() > 0) ||
      !((*frame)[3].get<double>() > 0)) {
    args::die("script: display " + index + " needs \"frame\": [x, y, width, height]");
  }
  Display d;
  d.x = (*frame)[0].get<double>();
  d.y = (*frame)[1].get<double>();
  d.width = (*frame)[2].get<double>();
  d.height = (*frame)[3].get<double>();
  d.scale = run_scale;
  if (auto it = object.find("scale"); it != object.end() && !it->is_null()) {
    if (!it->is_number() || !std::isfinite(it->get<double>()) || !(it->get<double>() > 0)) {
      args::die("script: display " + index + " \"scale\" must be a number above 0");
    }
    d.scale = it->get<double>();
  }
  d.id = static_cast<std::uint32_t>(n + 1);
  if (auto it = object.find("id"); it != object.end() && it->is_number_unsigned() &&
                                    it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    d.id = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  if (auto it = object.find("primary"); it != object.end() && it->is_boolean()) d.primary = it->get<bool>();
  return d;
}

}  // namespace

desktop::displays::VirtualDesktop desktop(const windows::RunOptions& options, const Value* script) {
  const double scale = options.scale.value_or(2.0F);
  std::optional<std::pair<double, double>> output;
  if (options.desktop) {
    if (options.size) {
      output = std::pair<double, double>{options.size->first, options.size->second};
    } else {
      auto size = png_size(*options.desktop);
      if (!size) args::die(options.desktop->string() + ": " + size.error());
      output = std::pair{size->width / scale, size->height / scale};
    }
  }
  Display fallback;
  fallback.width = output ? output->first : 1920 / scale;
  fallback.height = output ? output->second : 1080 / scale;
  fallback.scale = scale;
  fallback.id = 1;
  fallback.primary = true;
  desktop::displays::VirtualDesktop desk{{fallback}, std::nullopt};
  if (script == nullptr || !script->is_object()) return desk;
  if (auto it = script->find("displays"); it != script->end()) {
    if (!it->is_array()) args::die("script: \"displays\" must be an array");
    if (it->empty()) args::die("script: \"displays\" is empty");
    desk.displays.clear();
    for (std::size_t n = 0; n < it->size(); ++n) desk.displays.push_back(display_of((*it)[n], n, scale));
  }
  if (auto it = script->find("pointer"); it != script->end()) {
    if (!all_numbers(*it, 2)) args::die("script: \"pointer\" must be [x, y]");
    desk.pointer = desktop::displays::Pointer{(*it)[0].get<double>(), (*it)[1].get<double>()};
  }
  return desk;
}

}  // namespace kivra::tooling
