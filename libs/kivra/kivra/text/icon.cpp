// Icons from a small subset of SVG: path, line, rect, circle and ellipse elements with their
// fill and stroke presentation attributes, drawn into coverage masks.

#include "kivra/text/icon.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <functional>

#include "base/unicode_text.hpp"
#include "kivra/text/svg_path.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::text {

namespace icon {

namespace {

using macos::smoothing::Path;

std::string_view trim(std::string_view s) { return base::unicode::trim_ascii(s); }

std::optional<float> decimal(std::string_view s) {
  float v = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (error != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A geometry attribute: trailing "px" dropped, absent or unreadable reads 0.
float length(std::string_view element, std::string_view name) {
  auto value = attribute(element, name);
  if (!value) return 0;
  std::string_view v = *value;
  while (v.ends_with("px")) v.remove_suffix(2);
  return decimal(v).value_or(0);
}

// Opacity-like values: trimmed, absent or unreadable 1, clamped to 0..1.
float unit(std::string_view element, std::string_view name) {
  const auto value = attribute(element, name);
  const float v = value ? decimal(trim(*value)).value_or(1.0F) : 1.0F;
  return std::isnan(v) ? 1.0F : std::clamp(v, 0.0F, 1.0F);
}

// The shortest text that reads back as the same f32.
std::string num(float v) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return error == std::errc{} ? std::string(buffer, end) : "0";
}

std::optional<std::string> path_data(std::string_view name, std::string_view e) {
  if (name == "path") {
    const auto d = attribute(e, "d");
    if (!d) return std::nullopt;
    return std::string(*d);
  }
  if (name == "line") {
    return "M" + num(length(e, "x1")) + " " + num(length(e, "y1")) + "L" + num(length(e, "x2")) + " " +
           num(length(e, "y2"));
  }
  if (name == "rect") {
    const float x = length(e, "x"), y = length(e, "y"), w = length(e, "width"), h = length(e, "height");
    const float r = std::min({length(e, "rx"), w / 2, h / 2});
    if (!(r > 0)) return "M" + num(x) + " " + num(y) + "h" + num(w) + "v" + num(h) + "h" + num(-w) + "Z";
    const std::string rr = num(r) + " " + num(r) + " 0 0 1 ";
    const float wi = w - 2 * r, hi = h - 2 * r;
    return "M" + num(x + r) + " " + num(y) + "h" + num(wi) + "a" + rr + num(r) + " " + num(r) + "v" + num(hi) + "a" +
           rr + num(-r) + " " + num(r) + "h" + num(-wi) + "a" + rr + num(-r) + " " + num(-r) + "v" + num(-hi) + "a" +
           rr + num(r) + " " + num(-r) + "Z";
  }
  if (name == "circle" || name == "ellipse") {
    const float cx = length(e, "cx"), cy = length(e, "cy");
    const float rx = name == "circle" ? length(e, "r") : length(e, "rx");
    const float ry = name == "circle" ? rx : length(e, "ry");
    const std::string radii = num(rx) + " " + num(ry) + " 0 1 0 ";
    return "M" + num(cx - rx) + " " + num(cy) + "a" + radii + num(2 * rx) + " 0a" + radii + num(-2 * rx) + " 0Z";
  }
  return std::nullopt;
}

void composite(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& scratch, float alpha) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<std::uint32_t>(std::lround(alpha * static_cast<float>(scratch[i])));
    const std::uint32_t o = out[i];
    out[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, c + o - c * o / 255));
  }
}

}  // namespace

std::optional<std::string_view> attribute(std::string_view element, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = element.find(name, from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + 1;
    const std::size_t after = at + name.size();
    if (at == 0 || element.substr(after, 2) != "=\"") continue;
    // Any Unicode white space before the name: step back over one UTF-8 character.
    const std::size_t start = base::unicode::floor_char_boundary(element, at - 1);
    const std::string_view before = element.substr(start, at - start);
    if (!base::unicode::is_white_space(base::unicode::decode_first(before).c)) continue;
    const std::size_t value = after + 2;
    const std::size_t end = element.find('"', value);
    if (end == std::string_view::npos) return std::nullopt;
    return element.substr(value, end - value);
  }
}

std::vector<std::uint8_t> icon_coverage(const Icon& icon, std::uint32_t size) {
  std::vector<std::uint8_t> out(std::size_t{size} * size, 0);
  std::vector<std::uint8_t> scratch;
  if (size == 0 || !(icon.view_box > 0)) return out;
  const double scale = static_cast<double>(size) / icon.view_box;
  std::string_view rest = icon.svg;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('>');
    std::string_view piece = trim(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (piece.empty() || piece.starts_with("</")) continue;
    while (!piece.empty() && piece.front() == '<') piece.remove_prefix(1);
    std::size_t name_end = 0;
    while (name_end < piece.size() && !(piece[name_end] == ' ' || piece[name_end] == '\t' || piece[name_end] == '\n' ||
                                        piece[name_end] == '\r' || piece[name_end] == '\f')) {
      ++name_end;
    }
    const std::string_view name = piece.substr(0, name_end);
    const auto data = path_data(name, piece);
    if (!data) continue;
    Path path = svg_path::parse(*data);
    for (auto& c : path) {
      for (auto& p : c.p) p = {p.x * scale, p.y * scale};
    }
    const auto stroke_attr = attribute(piece, "stroke");
    const auto fill_attr = attribute(piece, "fill");
    const bool stroke = stroke_attr && *stroke_attr != "none";
    const bool fill = fill_attr ? *fill_attr != "none" : !stroke;
    const float opacity = unit(piece, "opacity");
    if (fill) {
      const auto rule = attribute(piece, "fill-rule");
      macos::smoothing::fill_into(path, rule && *rule == "evenodd", size, size, scratch);
      composite(out, scratch, opacity * unit(piece, "fill-opacity"));
    }
    if (stroke) {
      const auto width_attr = attribute(piece, "stroke-width");
      const float width = width_attr ? decimal(*width_attr).value_or(1.0F) : 1.0F;
      const auto cap_attr = attribute(piece, "stroke-linecap");
      const auto join_attr = attribute(piece, "stroke-linejoin");
      using macos::smoothing::Cap;
      using macos::smoothing::Join;
      const Cap cap = cap_attr == "square" ? Cap::Square : cap_attr == "round" ? Cap::Round : Cap::Butt;
      const Join join = join_attr == "round" ? Join::Round : join_attr == "bevel" ? Join::Bevel : Join::Miter;
      const Path outline = macos::smoothing::stroke(path, width * scale, cap, join, 4.0);
      macos::smoothing::fill_into(outline, false, size, size, scratch);
      composite(out, scratch, opacity * unit(piece, "stroke-opacity"));
    }
  }
  return out;
}

atlas::IconKey atlas_key(const Icon& icon, std::uint32_t size) {
  const std::hash<std::string_view> text;
  std::uint64_t digest = text(icon.svg);
  digest = (std::rotl(digest, 5) ^ text(icon.id)) * 0x517cc1b727220a95ULL;
  digest = (std::rotl(digest, 5) ^ std::bit_cast<std::uint32_t>(icon.view_box)) * 0x517cc1b727220a95ULL;
  return atlas::IconKey{digest, size};
}

Raster rasterize_icon(const Icon& icon, std::uint32_t size, atlas::Atlas& atlas) {
  if (size == 0) return {};
  if (size >= 2045) return {Raster::Kind::Failed, {}};
  const std::vector<std::uint8_t> mask = icon_coverage(icon, size);
  if (std::all_of(mask.begin(), mask.end(), [](std::uint8_t b) { return b == 0; })) return {};
  const std::uint32_t side = size + 2;
  std::vector<std::uint8_t> framed(std::size_t{side} * side, 0);
  for (std::uint32_t row = 0; row < size; ++row) {
    std::copy_n(mask.begin() + static_cast<std::ptrdiff_t>(std::size_t{row} * size), size,
                framed.begin() + static_cast<std::ptrdiff_t>(std::size_t{row + 1} * side + 1));
  }
  const auto placed = atlas.insert(side, side, framed, 0, 0);
  if (!placed) return {Raster::Kind::Failed, {}};
  return {Raster::Kind::Placed, *placed};
}

}  // namespace icon

std::optional<atlas::GlyphQuad> TextSystem::icon_quad(const icon::Icon& icon, std::uint32_t size, float x, float y) {
  const atlas::IconKey key = icon::atlas_key(icon, size);
  std::optional<atlas::AtlasGlyph> placed;
  if (auto found = atlas_.icons.find(key); found != atlas_.icons.end()) {
    if (!found->second) return std::nullopt;
    placed = found->second;
    atlas_.note_use(placed->page, placed->w * placed->h);
  } else {
    const icon::Raster raster = icon::rasterize_icon(icon, size, atlas_);
    if (raster.kind == icon::Raster::Kind::Failed) return std::nullopt;  // tried again next frame
    if (raster.kind == icon::Raster::Kind::Empty) {
      if (size < 2045) atlas_.icons.emplace(key, std::nullopt);
      return std::nullopt;
    }
    placed = raster.placement;
    atlas_.icons.emplace(key, placed);
  }
  const auto side = static_cast<float>(size);
  return atlas::GlyphQuad{x, y, side, side, static_cast<float>(placed->x + 1),
                          static_cast<float>(placed->y + 1 + atlas::kPageSize * std::uint32_t{placed->page}), 0, 0, 0};
}

}  // namespace kivra::text
