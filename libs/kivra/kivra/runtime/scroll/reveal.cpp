#include "kivra/runtime/scroll/reveal.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kivra/el/virtual_list.hpp"

namespace kivra::runtime::reveal {

namespace {

// The angular frequency of the default 0.32 s spring.
constexpr double default_spring_rate = 6.283185307179586 / 0.32;

// Whether `path`, segment by segment, ends with the segments of `suffix` that do not start with "#".
bool ends_with_segments(std::string_view path, std::string_view suffix) {
  const auto split = [](std::string_view text, bool skip_unkeyed) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (from <= text.size()) {
      const std::size_t slash = std::min(text.find('/', from), text.size());
      const std::string_view part = text.substr(from, slash - from);
      if (!part.empty() && !(skip_unkeyed && part.front() == '#')) out.push_back(part);
      from = slash + 1;
    }
    return out;
  };
  const std::vector<std::string_view> have = split(path, false);
  const std::vector<std::string_view> want = split(suffix, true);
  if (want.empty() || want.size() > have.size()) return false;
  return std::equal(want.rbegin(), want.rend(), have.rbegin());
}

}  // namespace

double margin_for(double margin, double view, double height, double covered) {
  return std::min(margin, std::max((view - (height + covered)) / 2.0, 0.0));
}

double vertical_target(const Placement& p) {
  const double top = p.top - p.covered;
  double target = p.offset;
  if (p.centre) {
    target = top - std::max((p.view - (p.height + p.covered)) / 2.0, 0.0);
  } else {
    const double need_top = top - p.margin;
    const double bottom = p.top + p.height + p.margin;
    if (p.offset >= need_top && bottom < p.offset + p.view) {
      target = need_top;
    } else if (p.offset < need_top && bottom > p.offset + p.view) {
      target = bottom - p.view;
    }
  }
  return std::clamp(target, 0.0, std::max(p.max, 0.0));
}

double horizontal_target(double left, double width, double view, double x, double margin, double max) {
  const double m = std::min(margin, std::max((view - width) / 2.0, 0.0));
  const double lo = left - m;
  const double hi = left + width + m;
  const double end = x + view;
  double target = x;
  if (lo <= x && hi >= end) {
    target = x;
  } else if (lo < x) {
    target = lo;
  } else if (hi > end) {
    target = hi - view;
  }
  return std::clamp(target, 0.0, std::max(max, 0.0));
}

std::optional<Glide> glide_from(double before, double target, double view, bool was_gliding, float velocity) {
  if (std::abs(target - before) <= 0.5) return std::nullopt;
  Glide glide;
  glide.start = std::clamp(before, target - 2.0 * view, target + 2.0 * view);
  float v = was_gliding ? velocity : 0.0F;
  const auto d = static_cast<float>(glide.start - target);
  const auto cap = static_cast<float>(std::abs(d) * default_spring_rate);
  if (v * d < 0.0F && std::abs(v) > cap) v = d > 0.0F ? -cap : cap;
  glide.velocity = v;
  return glide;
}

std::optional<std::size_t> row_of(const el::virtual_list::VirtualList& list, std::string_view list_key,
                                  std::string_view key) {
  if (const auto whole = list.index_of(key)) return whole;
  for (std::size_t slash = key.rfind('/'); slash != std::string_view::npos;
       slash = slash == 0 ? std::string_view::npos : key.rfind('/', slash - 1)) {
    if (!ends_with_segments(key.substr(0, slash), list_key)) continue;
    if (const auto found = list.index_of(key.substr(slash + 1))) return found;
  }
  for (std::size_t slash = key.find('/'); slash != std::string_view::npos; slash = key.find('/', slash + 1)) {
    if (const auto found = list.index_of(key.substr(0, slash))) return found;
  }
  return std::nullopt;
}

}  // namespace kivra::runtime::reveal
