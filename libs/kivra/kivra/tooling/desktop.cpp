#include "kivra/tooling/desktop.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <expected>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/sat_cast.hpp"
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

std::array<float, 4> VirtualDesktop::open_at(std::optional<std::array<std::int32_t, 2>> pixel,
                                             std::array<float, 2> size) const {
  if (pixel) {
    const auto at = to_points((*pixel)[0], (*pixel)[1]);
    return {at[0], at[1], size[0], size[1]};
  }
  const Display& d = primary();
  const float x = static_cast<float>(d.x) + std::round((static_cast<float>(d.width) - size[0]) * 0.5F);
  const float y = static_cast<float>(d.y) + std::round((static_cast<float>(d.height) - size[1]) * 0.5F);
  return {x, y, size[0], size[1]};
}

const Display& VirtualDesktop::chosen(const DisplayChoice& choice) const {
  if (const auto* id = std::get_if<std::uint32_t>(&choice)) {
    for (const auto& d : displays) {
      if (d.id == *id) return d;
    }
  }
  if (std::holds_alternative<UnderPointer>(choice) && pointer) {
    for (const auto& d : displays) {
      if (holds(d.x, d.y, d.width, d.height, pointer->x, pointer->y)) return d;
    }
  }
  return primary();
}

VirtualDesktop::Placed VirtualDesktop::place(std::optional<std::uint32_t> display, float x, float y, float width,
                                             float height) const {
  const Display& d = chosen(display ? DisplayChoice(*display) : DisplayChoice());
  const auto spot = place(PlaceRequest{DisplayChoice(d.id), overlay::placement::At{x, y, width, height}}, width, height);
  return Placed{static_cast<std::size_t>(&d - displays.data()), spot.frame};
}

namespace {
// A size that is not a number counts as 1, as the smallest window does.
float at_least_one(float v) { return std::isnan(v) ? 1.0F : std::max(v, 1.0F); }
}  // namespace

VirtualDesktop::Spot VirtualDesktop::place(const PlaceRequest& request, float width, float height) const {
  const Display& d = chosen(request.display);
  const float dw = static_cast<float>(d.width);
  const float dh = static_cast<float>(d.height);
  const float sw = at_least_one(width);
  const float sh = at_least_one(height);
  std::array<float, 4> frame{(dw - sw) * 0.5F, 0.0F, sw, sh};
  if (request.rule) {
    frame = std::visit(
        [&](const auto& rule) -> std::array<float, 4> {
          using Rule = std::decay_t<decltype(rule)>;
          if constexpr (std::is_same_v<Rule, overlay::placement::Anchored>) {
            const float x = rule.align == 0 ? rule.horizontal
                            : rule.align == 1 ? (dw - sw) * 0.5F
                                              : dw - sw - rule.horizontal;
            const float y = rule.bottom ? dh - sh - rule.vertical : rule.vertical;
            return {x, y, sw, sh};
          } else if constexpr (std::is_same_v<Rule, overlay::placement::At>) {
            return {rule.x, rule.y, at_least_one(rule.width), at_least_one(rule.height)};
          } else {
            return {0.0F, 0.0F, dw, dh};
          }
        },
        *request.rule);
  }
  frame[0] += static_cast<float>(d.x);
  frame[1] += static_cast<float>(d.y);
  return Spot{d.id, frame};
}

std::vector<DisplayDescription> VirtualDesktop::descriptions() const {
  std::vector<DisplayDescription> out;
  out.reserve(displays.size());
  for (const auto& d : displays) {
    out.push_back(DisplayDescription{"headless", base::sat_cast<std::int32_t>(std::round(d.x * d.scale)),
                                     base::sat_cast<std::int32_t>(std::round(d.y * d.scale)),
                                     base::sat_cast<std::uint32_t>(std::round(d.width * d.scale)),
                                     base::sat_cast<std::uint32_t>(std::round(d.height * d.scale)), d.scale, d.primary});
  }
  return out;
}

}  // namespace kivra::desktop::displays

namespace kivra::tooling {

namespace {

using desktop::displays::Display;
using base::json::Value;

}  // namespace

std::expected<PixelSize, Error> png_size(const std::filesystem::path& path) {
  auto fd = base::file::open(path, O_RDONLY);
  if (!fd) return std::unexpected(Error(ErrorKind::file, fd.error().code().message()));
  std::array<char, 24> header{};
  std::size_t have = 0;
  while (have < header.size()) {
    auto got = base::file::read_some(fd->get(), std::span(header).subspan(have));
    if (!got) return std::unexpected(Error(ErrorKind::file, got.error().code().message()));
    if (*got == 0) break;
    have += *got;
  }
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (have < header.size() || std::memcmp(header.data(), kSignature, 8) != 0 ||
      std::memcmp(header.data() + 12, "IHDR", 4) != 0) {
    return std::unexpected(Error(ErrorKind::file, "not a PNG image"));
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
      if (!size) args::die(options.desktop->string() + ": " + size.error().message());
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
