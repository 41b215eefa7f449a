#include "kivra/runtime/nodes/types.hpp"

#include <array>
#include <cmath>

#include "kivra/flight/selects.hpp"

namespace kivra::runtime::types {

bool Node::named(std::string_view query) const {
  if (path && *path == query) return true;
  const std::optional<std::string_view> k = key ? std::optional<std::string_view>(*key) : std::nullopt;
  return flight::selects(query, path ? std::string_view(*path) : std::string_view(), k);
}

Rect input_part(const Rect& box, const Inh& parent, float scale) {
  const float s = scale > 0.0F ? scale : 1.0F;
  Rect out = box;
  for (const Rect& clip : {parent.clip, parent.input_clip}) {
    out = Rect{std::fmax(out.x0, clip.x0 / s), std::fmax(out.y0, clip.y0 / s), std::fmin(out.x1, clip.x1 / s), std::fmin(out.y1, clip.y1 / s)};
  }
  return out;
}

bool in_leaving_subtree(const std::vector<Node>& nodes, std::uint32_t node) {
  for (std::uint32_t at = node;; at = nodes[at].parent) {
    if (nodes[at].leaving) return true;
    if (!nodes[at].parented()) return false;
  }
}

namespace {
constexpr std::array<std::string_view, 10> anim_source_names{
    "tracks", "growth", "scroll", "reveal", "loop", "scale-settle", "video", "text-flight", "live", "virtual-fill"};
}  // namespace

std::vector<std::string_view> AnimSource::names() const {
  std::vector<std::string_view> out;
  for (std::size_t bit = 0; bit < anim_source_names.size(); ++bit) {
    if ((bits >> bit) & 1U) out.push_back(anim_source_names[bit]);
  }
  return out;
}

float ScaleMotion::raster(std::uint8_t kind, float scale) {
  float r = 1.0F;
  if (kind == 0) {
    r = scale;
  } else if (kind == 1) {
    const float s = std::isnan(scale) ? 0.0001F : std::max(scale, 0.0001F);
    r = std::exp2(std::round(4.0F * std::log2(s)) / 4.0F);
  } else {
    return 1.0F;
  }
  // The raster scale stays within 1/16 and 4; a NaN fails both tests and gives 1.
  return (r >= 0.0625F && r <= 4.0F) ? r : 1.0F;
}

}  // namespace kivra::runtime::types
