#include "kivra/runtime/nodes/turn.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kivra::runtime::turn {

namespace {

bool unbounded(const render::Vec4& r) { return r == render::kNoClip; }

// std::fmax and std::fmin pass over a NaN operand.
render::Vec4 intersect(const render::Vec4& a, const render::Vec4& b) {
  return {std::fmax(a[0], b[0]), std::fmax(a[1], b[1]), std::fmin(a[2], b[2]), std::fmin(a[3], b[3])};
}

}  // namespace

Turn Turn::about(float angle, float px, float py) {
  const float co = std::cos(angle);
  const float si = std::sin(angle);
  Turn t;
  t.a = co, t.b = si, t.c = -si, t.d = co;
  t.tx = px - co * px + si * py;
  t.ty = py - si * px - co * py;
  t.pivot_x = px;
  t.pivot_y = py;
  t.angle = angle;
  return t;
}

Turn Turn::after(const Turn& o) const {
  Turn out;
  out.a = o.a * a + o.c * b, out.b = o.b * a + o.d * b;
  out.c = o.a * c + o.c * d, out.d = o.b * c + o.d * d;
  out.tx = o.a * tx + o.c * ty + o.tx;
  out.ty = o.b * tx + o.d * ty + o.ty;
  out.clip = unbounded(clip) ? o.clip : intersect(o.clip, o.bbox(clip));
  out.area = area;
  out.pivot_x = pivot_x;
  out.pivot_y = pivot_y;
  out.angle = angle;
  return out;
}

render::Vec4 Turn::bbox(const render::Vec4& box) const {
  render::Vec4 out{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (const auto& [x, y] : {std::array{box[0], box[1]}, std::array{box[2], box[1]}, std::array{box[0], box[3]},
                             std::array{box[2], box[3]}}) {
    const float u = a * x + c * y + tx;
    const float v = b * x + d * y + ty;
    out = {std::fmin(out[0], u), std::fmin(out[1], v), std::fmax(out[2], u), std::fmax(out[3], v)};
  }
  return out;
}

std::array<float, 2> Turn::unturned(float x, float y) const {
  // Turns compose rotations only, so the transpose undoes the matrix.
  const float X = x - tx;
  const float Y = y - ty;
  return {a * X + b * Y, c * X + d * Y};
}

std::pair<std::optional<Turn>, std::uint32_t> compose_turn(std::vector<Turn>& turns, std::uint32_t parent,
                                                           std::optional<float> rotation, const TurnSource& source) {
  std::optional<Turn> outer;
  if (parent != 0) outer = turns.at(parent - 1);
  if (!rotation) return {outer, parent};
  Turn own = Turn::about(*rotation, source.pivot_x, source.pivot_y);
  own.area = source.area;
  own.clip = source.clip;
  turns.push_back(outer ? own.after(*outer) : own);
  return {turns.back(), static_cast<std::uint32_t>(turns.size())};
}

render::Vec4 screen_clip_of(std::optional<std::uint32_t> node, std::span<const types::Inh> inherited,
                            std::span<const Turn> turns) {
  if (!node || *node >= inherited.size()) return render::kNoClip;
  const types::Inh& inh = inherited[*node];
  const render::Vec4 clip{inh.clip.x0, inh.clip.y0, inh.clip.x1, inh.clip.y1};
  if (inh.turn == 0 || inh.turn > turns.size()) return clip;
  const Turn& t = turns[inh.turn - 1];
  return intersect(unbounded(clip) ? render::kNoClip : t.bbox(clip), t.clip);
}

}  // namespace kivra::runtime::turn
