#include "kivra/runtime/paint/pixel_snap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/panic.hpp"

namespace kivra::runtime::pixel_snap {

namespace {
// Displacements this small count as no motion of the node's own.
constexpr float kStill = 1.0F / 64.0F;
// Entries unused for this many frames belong to nodes that are gone.
constexpr std::uint32_t kForgetAfter = 120;
constexpr double kGhostFade = 0.1;
constexpr float kLayerMoves = 1.0F / 256.0F;

// Relative edges only: the whole-pixel origin is added by the caller.
std::array<float, 2> snap_relative(float a, float b) {
  if (b - a < 0.5F) return {a, b};
  const float r0 = std::floor(a + 0.5F);
  return {r0, std::max(std::floor(b + 0.5F), r0 + 1.0F)};
}

Edges relative_to(const Edges& rect, std::array<float, 2> origin) {
  return {rect[0] - origin[0], rect[1] - origin[1], rect[2] - origin[0], rect[3] - origin[1]};
}

float largest_difference(const Edges& a, const Edges& b) {
  float out = 0.0F;
  for (std::size_t i = 0; i < 4; ++i) out = std::max(out, std::fabs(a[i] - b[i]));
  return out;
}

// 1 within 1/16 of a pixel of the reference, 0 a pixel or more away.
float coincidence(const Edges& a, const Edges& b) {
  return std::clamp((1.0F - largest_difference(a, b)) / 0.9375F, 0.0F, 1.0F);
}

float smoothstep(float f) { return f * f * (3.0F - 2.0F * f); }

// Both axes of `rect` rounded relative to `origin`.
Edges round_edges(const Edges& rect, std::array<float, 2> origin) {
  const auto [x0, x1] = round_axis(rect[0] - origin[0], rect[2] - origin[0], origin[0]);
  const auto [y0, y1] = round_axis(rect[1] - origin[1], rect[3] - origin[1], origin[1]);
  return {x0, y0, x1, y1};
}

Edges lerp(const Edges& a, const Edges& b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, a[3] + (b[3] - a[3]) * t};
}
}  // namespace

std::array<float, 2> round_axis(float a, float b, float origin) {
  if (b - a < 0.5F) return {origin + a, origin + b};
  const auto [r0, r1] = snap_relative(a, b);
  const float o = std::floor(origin + 0.5F);
  return {o + r0, o + r1};
}

std::optional<std::array<float, 2>> resting(const Edges& parent, const Edges& parent_snapped, float lo, float hi,
                                            std::size_t axis) {
  if (axis > 3) base::fatal("pixel_snap::resting: axis out of range");
  const std::size_t k = axis % 2;
  const float s0 = parent_snapped[k];
  const float s1 = parent_snapped[k + 2];
  if (s0 != std::floor(s0) || s1 != std::floor(s1)) return std::nullopt;
  if (std::fabs((lo - parent[k]) - (parent[k + 2] - hi)) >= 1.0F / 16.0F) return std::nullopt;
  const float m = std::floor(((s1 - s0) - (hi - lo)) * 0.5F + 0.5F);
  if ((s1 - s0) - 2.0F * m < 1.0F) return std::nullopt;
  return std::array{s0 + m, s1 - m};
}

SnapRecord still(const Edges& rect, const std::array<float, 2>& origin, const SnapRecord* parent) {
  SnapRecord out;
  const Edges relative = relative_to(rect, origin);
  Edges snapped = relative;
  for (std::size_t axis = 0; axis < 2; ++axis) {
    const float lo = relative[axis];
    const float hi = relative[axis + 2];
    std::optional<std::array<float, 2>> edges;
    if (parent && hi - lo >= 0.5F) edges = resting(parent->resting, parent->resting_snapped, lo, hi, axis);
    const auto [r0, r1] = edges ? *edges : snap_relative(lo, hi);
    snapped[axis] = r0;
    snapped[axis + 2] = r1;
  }
  const float ox = std::floor(origin[0] + 0.5F);
  const float oy = std::floor(origin[1] + 0.5F);
  out.resting = relative;
  out.current = relative;
  out.resting_snapped = snapped;
  out.painted_relative = snapped;
  // An axis left unsnapped keeps its place from the unrounded origin.
  const bool x_snapped = relative[2] - relative[0] >= 0.5F;
  const bool y_snapped = relative[3] - relative[1] >= 0.5F;
  out.painted = {(x_snapped ? ox : origin[0]) + snapped[0], (y_snapped ? oy : origin[1]) + snapped[1],
                 (x_snapped ? ox : origin[0]) + snapped[2], (y_snapped ? oy : origin[1]) + snapped[3]};
  return out;
}

std::optional<SnapMotion> motion(const Edges& presented, const std::optional<Edges>& rest, bool skip,
                                 bool bottom_follows_top, float scale) {
  if (!rest || skip) return std::nullopt;
  SnapMotion out;
  for (std::size_t i = 0; i < 4; ++i) out.displacement[i] = scale * (presented[i] - (*rest)[i]);
  if (bottom_follows_top) out.displacement[3] = out.displacement[1];
  out.resting = *rest;
  out.weight = 1.0F;
  return out;
}

void Glides::begin_frame(double time, std::array<float, 2> viewport) {
  ++frame_;
  time_ = time;
  viewport_ = viewport;
  layer_snaps_.clear();
  glided_ = 0;
  unsettled_ = false;
  std::erase_if(glides_, [&](const auto& entry) { return frame_ - entry.second.last_frame >= kForgetAfter; });
  std::erase_if(layers_, [&](const auto& entry) { return frame_ - entry.second.last_frame >= kForgetAfter; });
}

std::uint32_t Glides::layer(NodeId id, const Edges& rect, const Edges& reference, std::array<float, 2> origin,
                            bool no_fade) {
  const Edges rel = relative_to(rect, origin);
  auto [at, fresh] = layers_.try_emplace(id);
  Layer& layer = at->second;
  if (fresh) {
    layer.last = rel;
    layer.moved_at = time_;
    layer.settled_at = -std::numeric_limits<double>::infinity();
    layer.ghosts = {rel, rel};
    layer.ghost_weights = {0.0F, 0.0F};
  }
  layer.last_frame = frame_;
  const auto scale_of = [](float to, float from) { return std::fabs(from) > 0.001F ? to / from : 1.0F; };
  const float sx = scale_of(rel[2] - rel[0], layer.last[2] - layer.last[0]);
  const float sy = scale_of(rel[3] - rel[1], layer.last[3] - layer.last[1]);
  const float ox = rel[0] - layer.last[0] * sx;
  const float oy = rel[1] - layer.last[1] * sy;
  const float movement = std::max({std::fabs(ox), std::fabs(ox + viewport_[0] * (sx - 1.0F)), std::fabs(oy),
                                   std::fabs(oy + viewport_[1] * (sy - 1.0F))});
  const auto faded = [&] {
    const double f = no_fade ? 1.0 : std::clamp((time_ - layer.settled_at) / kGhostFade, 0.0, 1.0);
    return smoothstep(static_cast<float>(f));
  };
  float settle = 0.0F;
  if (movement > kLayerMoves) {
    if (!layer.moving) {
      // The transforms the content was last seen under are the two strongest of the old ghosts
      // and the last resting place.
      const float x = faded();
      std::array<std::pair<float, Edges>, 3> candidates{std::pair{x, layer.last},
                                                        std::pair{layer.ghost_weights[0] * (1.0F - x), layer.ghosts[0]},
                                                        std::pair{layer.ghost_weights[1] * (1.0F - x), layer.ghosts[1]}};
      std::ranges::stable_sort(candidates, [](const auto& a, const auto& b) {
        return std::strong_order(a.first, b.first) == std::strong_ordering::greater;
      });
      for (std::size_t g = 0; g < 2; ++g) {
        layer.ghost_weights[g] = candidates[g].first;
        layer.ghosts[g] = candidates[g].second;
      }
      layer.moving = true;
    }
    layer.last = rel;
    layer.moved_at = time_;
  } else {
    if (layer.moving) {
      layer.moving = false;
      layer.settled_at = layer.moved_at;
    }
    settle = faded();
    if (settle == 1.0F) {
      layer.ghosts = {rel, rel};
      layer.ghost_weights = {0.0F, 0.0F};
    }
  }
  LayerSnap snap;
  for (std::size_t g = 0; g < 2; ++g) {
    if (layer.ghost_weights[g] > 0.0F) {
      const Edges& ghost = layer.ghosts[g];
      const float gx = scale_of(ghost[2] - ghost[0], rel[2] - rel[0]);
      const float gy = scale_of(ghost[3] - ghost[1], rel[3] - rel[1]);
      snap.transforms[g] = {gx, ghost[0] - rel[0] * gx, gy, ghost[1] - rel[1] * gy};
      snap.weights[g] = layer.ghost_weights[g] * (1.0F - settle);
    } else {
      snap.transforms[g] = {1.0F, 0.0F, 1.0F, 0.0F};
      snap.weights[g] = 0.0F;
    }
  }
  snap.origin = origin;
  snap.settle = settle;
  snap.coincidence = coincidence(rect, reference);
  layer_snaps_.push_back(snap);
  return static_cast<std::uint32_t>(layer_snaps_.size());
}

SnapRecord Glides::still(NodeId id, const Edges& rect, std::array<float, 2> origin, const SnapRecord* parent) {
  if (parent && std::ranges::any_of(parent->fractions, [](float f) { return f != 0.0F; })) {
    // Centred in a gliding parent, the node glides with it.
    const Edges relative = relative_to(rect, origin);
    for (std::size_t axis = 0; axis < 2; ++axis) {
      if (resting(parent->resting, parent->resting_snapped, relative[axis], relative[axis + 2], axis)) {
        return glide(id, SnapMotion{{}, rect, 1.0F}, rect, origin, parent);
      }
    }
  }
  // Most frames glide nothing: an empty table is not looked into for every still node.
  if (!glides_.empty()) glides_.erase(id);
  return pixel_snap::still(rect, origin, parent);
}

SnapRecord Glides::glide(NodeId id, const SnapMotion& motion, const Edges& current, std::array<float, 2> origin,
                         const SnapRecord* parent) {
  const Edges x = relative_to(current, origin);
  const Edges& d = motion.displacement;
  const Edges parent_fractions = parent ? parent->fractions : Edges{};
  const Edges parent_resting = parent ? parent->resting : Edges{};
  Edges c{};
  Edges sd = d;
  ++glided_;
  // A glide not carried on last frame has ended: a motion that starts now starts afresh, also
  // towards the same resting box.
  auto found = glides_.find(id);
  if (found != glides_.end() && frame_ - found->second.last_frame > 1) {
    glides_.erase(found);
    found = glides_.end();
  }
  if (found != glides_.end() && found->second.target == motion.resting && found->second.target_weight == motion.weight) {
    const Glide& g = found->second;
    c = g.start_correction;
    sd = g.start_displacement;
    if (g.parent_resting != parent_resting) {
      // The parent came to rest elsewhere: edges that glide only with it start from there.
      for (std::size_t e = 0; e < 4; ++e) {
        if (std::fabs(sd[e]) <= kStill) c[e] = g.rest_correction[e] + g.parent_fractions[e] * (c[e] - g.rest_correction[e]);
      }
    }
  } else if (found != glides_.end()) {
    // Re-targeted: the new glide starts from where the old one was.
    const Glide& g = found->second;
    for (std::size_t e = 0; e < 4; ++e) {
      const float frac = std::fabs(g.start_displacement[e]) > kStill
                             ? std::clamp((x[e] - g.resting[e]) / g.start_displacement[e], -1.0F, 1.0F)
                             : g.parent_fractions[e];
      c[e] = g.rest_correction[e] + (g.start_correction[e] - g.rest_correction[e]) * frac;
    }
  } else {
    for (std::size_t axis = 0; axis < 2; ++axis) {
      const float x0 = x[axis];
      const float x1 = x[axis + 2];
      if (x1 - x0 < 0.5F) continue;
      float& c0 = c[axis];
      float& c1 = c[axis + 2];
      c0 = std::floor(x0 + 0.5F) - x0;
      c1 = std::max(std::floor(x1 + 0.5F), std::floor(x0 + 0.5F) + 1.0F) - x1;
      if (!parent) continue;
      const float u = std::fabs((x0 - parent->current[axis]) - (parent->current[axis + 2] - x1));
      if (u >= 1.0F) continue;
      const float lp = parent->painted_relative[axis + 2] - parent->painted_relative[axis];
      const float m = std::floor((lp - (x1 - x0)) * 0.5F + 0.5F);
      if (lp - 2.0F * m < 1.0F) continue;
      c0 += (1.0F - u) * ((parent->painted_relative[axis] + m) - x0 - c0);
      c1 += (1.0F - u) * ((parent->painted_relative[axis + 2] - m) - x1 - c1);
    }
  }
  SnapRecord out;
  out.current = x;
  Edges r{};
  const float ox = std::floor(origin[0] + 0.5F);
  const float oy = std::floor(origin[1] + 0.5F);
  for (std::size_t axis = 0; axis < 2; ++axis) {
    const float o = axis == 0 ? ox : oy;
    const float rx0 = x[axis] - d[axis];
    const float rx1 = x[axis + 2] - d[axis + 2];
    out.resting[axis] = rx0;
    out.resting[axis + 2] = rx1;
    if (rx1 - rx0 < 0.5F) {
      // Too thin to snap: the node is painted where it is.
      out.resting_snapped[axis] = rx0;
      out.resting_snapped[axis + 2] = rx1;
      out.painted[axis] = current[axis];
      out.painted[axis + 2] = current[axis + 2];
      continue;
    }
    std::optional<std::array<float, 2>> centred;
    if (parent) centred = resting(parent->resting, parent->resting_snapped, rx0, rx1, axis);
    const auto [j, k] = centred ? *centred : snap_relative(rx0, rx1);
    out.resting_snapped[axis] = j;
    out.resting_snapped[axis + 2] = k;
    r[axis] = j - rx0;
    r[axis + 2] = k - rx1;
    for (const std::size_t e : {axis, axis + 2}) {
      const float frac =
          std::fabs(sd[e]) > kStill ? std::clamp(d[e] / sd[e], -1.0F, 1.0F) : parent_fractions[e];
      const float g = r[e] + (c[e] - r[e]) * frac;
      out.painted[e] = o + (g == r[e] ? out.resting_snapped[e] : out.resting[e] + g) + d[e];
      out.fractions[e] = std::fabs(sd[e]) > kStill ? frac : parent_fractions[e];
    }
  }
  out.painted_relative = {out.painted[0] - ox, out.painted[1] - oy, out.painted[2] - ox, out.painted[3] - oy};
  glides_[id] = Glide{motion.resting, motion.weight, out.resting, c, r, sd, parent_fractions, parent_resting, frame_};
  return out;
}

std::pair<Edges, std::optional<SnapRecord>> Glides::snapped(NodeId id, const std::optional<SnapMotion>& motion,
                                                            const Edges& rect, const Edges& reference,
                                                            std::array<float, 2> origin, std::uint32_t layer,
                                                            const SnapRecord* parent, float zoom) {
  if (layer == 0) {
    const float lc = coincidence(rect, reference);
    if (lc == 0.0F) return {rect, std::nullopt};
    const SnapRecord* from = lc == 1.0F ? parent : nullptr;
    const SnapRecord snap = motion ? glide(id, *motion, rect, origin, from) : still(id, rect, origin, from);
    const Edges out = lerp(rect, snap.painted, lc);
    if (lc == 1.0F) return {out, snap};
    return {out, std::nullopt};
  }
  if (layer > layer_snaps_.size()) base::fatal("pixel_snap::Glides::snapped: layer index out of range");
  const LayerSnap& ls = layer_snaps_[layer - 1];
  const float v = ls.settle;
  const float lc = ls.coincidence;
  const Edges unadjusted = rect;
  Edges a = rect;
  if (lc > 0.0F && v < 1.0F) {
    Edges snap;
    if (motion && v == 0.0F) {
      snap = glide(id, *motion, a, origin, nullptr).painted;
    } else if (motion) {
      const Edges& d = motion->displacement;
      const Edges rest{reference[0] - d[0], reference[1] - d[1], reference[2] - d[2], reference[3] - d[3]};
      snap = round_edges(rest, origin);
      for (std::size_t e = 0; e < 4; ++e) snap[e] += d[e];
    } else {
      snap = still(id, a, origin, nullptr).painted;
    }
    a = lerp(a, snap, (1.0F - v) * lc);
  }
  const std::array<float, 2> lo = ls.origin;
  const std::array<float, 2> moved{lo[0] + zoom * (origin[0] - lo[0]), lo[1] + zoom * (origin[1] - lo[1])};
  if (lc < 1.0F) {
    for (std::size_t g = 0; g < 2; ++g) {
      const float w = ls.weights[g];
      if (!(w > 0.0F)) continue;
      const render::Vec4& t = ls.transforms[g];
      const Edges ghost{lo[0] + t[1] + (unadjusted[0] - lo[0]) * t[0], lo[1] + t[3] + (unadjusted[1] - lo[1]) * t[2],
                        lo[0] + t[1] + (unadjusted[2] - lo[0]) * t[0], lo[1] + t[3] + (unadjusted[3] - lo[1]) * t[2]};
      const float weight =
          (1.0F - lc) * w * std::clamp(1.0F - largest_difference(unadjusted, ghost), 0.0F, 1.0F);
      const Edges rounded = round_edges(ghost, moved);
      for (std::size_t e = 0; e < 4; ++e) a[e] += weight * (rounded[e] - ghost[e]);
    }
  }
  Edges snap;
  if (v > 0.0F) {
    if (motion) {
      SnapMotion zoomed = *motion;
      for (float& e : zoomed.displacement) e *= zoom;
      zoomed.weight *= zoom;
      snap = glide(id, zoomed, unadjusted, moved, nullptr).painted;
    } else {
      snap = still(id, unadjusted, moved, nullptr).painted;
    }
  } else {
    snap = round_edges(unadjusted, moved);
  }
  if ((1.0F - v) * largest_difference(snap, unadjusted) > 1.0F / 128.0F) unsettled_ = true;
  if (v == 1.0F) return {snap, std::nullopt};
  Edges out = a;
  for (std::size_t e = 0; e < 4; ++e) out[e] += v * (snap[e] - unadjusted[e]);
  return {out, std::nullopt};
}

}  // namespace kivra::runtime::pixel_snap
