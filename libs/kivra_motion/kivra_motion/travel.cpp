// How a node of the motion scene reaches a new laid-out frame: its frame track animates edge by
// edge, or it travels a straight world path from where it is on screen, and children that ride
// its trailing edge follow a change of width at once.

#include <algorithm>
#include <cmath>

#include "kivra_motion/scene.hpp"

namespace kivra_motion::scene {

namespace {

bool is_instant_spec(const curve::Anim& a) {
  return std::holds_alternative<layer::Instant>(a.layer) && a.velocity_mode == 0 && a.velocity == 0.0F &&
         a.token == 0 && a.delay == 0.0F && a.blend == 0;
}

std::array<float, 4> edges_of(Rect r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

}  // namespace

float nominal_duration(const curve::Anim& a) {
  return std::visit(
      [](const auto& l) -> float {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, spring::Spring> || std::is_same_v<L, layer::Eased> ||
                      std::is_same_v<L, layer::Cubic>) {
          return l.duration;
        } else if constexpr (std::is_same_v<L, layer::Decay>) {
          // A rate that is not a number counts as the slowest one.
          return 1.0F / (l.rate >= 0.001F ? l.rate : 0.001F);
        } else {
          return 0.0F;
        }
      },
      a.layer);
}

curve::Anim LayoutAnim::instant_spec() {
  curve::Anim a;
  a.layer = layer::Instant{};
  return a;
}

bool LayoutAnim::is_instant() const {
  return is_instant_spec(horizontal) && is_instant_spec(vertical) && !edges && !travel;
}

LayoutAnim LayoutAnim::width_leads() const {
  LayoutAnim out = *this;
  if (const auto* s = std::get_if<spring::Spring>(&horizontal.layer)) {
    out.horizontal.layer = spring::Spring::new_(s->duration * 0.78F, s->bounce);
  }
  return out;
}

std::array<float, 2> Scene::ancestor_origin(std::uint32_t slot) const {
  std::array<float, 2> a{};
  for (std::uint32_t p = nodes_[slot].parent; p != kNoSlot; p = nodes_[p].parent) {
    a[0] += nodes_[p].frame.x;
    a[1] += nodes_[p].frame.y;
  }
  return a;
}

Edges Scene::layout_edges(std::uint32_t slot) const {
  const Node& n = nodes_[slot];
  Edges e;
  e.at = edges_of(n.frame);
  if (n.tracks[kFrame]) {
    std::array<float, 16> v{};
    std::array<float, 16> dv{};
    if (store.sample_track(*n.tracks[kFrame], v, dv)) {
      std::copy_n(v.begin(), 4, e.at.begin());
      std::copy_n(dv.begin(), 4, e.velocity.begin());
    }
  }
  if (n.parent == kNoSlot) return e;
  const Edges o = moved_origin(n.parent);
  for (int i = 0; i < 4; ++i) {
    e.at[i] += o.at[i % 2];
    e.velocity[i] += o.velocity[i % 2];
  }
  if (n.rides_trailing) {
    const Edges pe = exact_edges(n.parent);
    const float shift = pe.at[2] - pe.at[0] - nodes_[n.parent].frame.width;
    const float dw = pe.velocity[2] - pe.velocity[0];
    for (const int i : {0, 2}) {
      e.at[i] += shift;
      e.velocity[i] += dw;
    }
  }
  return e;
}

Edges Scene::path_edges(std::uint32_t slot, const Path& path, std::array<float, 2> origin) const {
  const Node& n = nodes_[slot];
  std::array<float, 16> p{1.0F, 1.0F};
  std::array<float, 16> dp{};
  if (!(n.tracks[kTravel] && store.sample_track(*n.tracks[kTravel], p, dp))) {
    p = {1.0F, 1.0F};
    dp = {};
  }
  const Rect& d = path.destination;
  const Rect& s = path.from;
  const std::array<float, 4> to{origin[0] + d.x, origin[1] + d.y, origin[0] + d.x + d.width, origin[1] + d.y + d.height};
  const std::array<float, 4> from = edges_of(s);
  Edges e;
  for (int i = 0; i < 4; ++i) {
    const float diff = to[i] - from[i];
    e.at[i] = from[i] + p[i % 2] * diff;
    e.velocity[i] = dp[i % 2] * diff;
  }
  return e;
}

Edges Scene::exact_edges(std::uint32_t slot) const {
  if (edge_memo_.active && (edge_memo_.known[slot] & 1U) != 0) return edge_memo_.exact[slot];
  const Node& n = nodes_[slot];
  const Edges e = n.path.active ? path_edges(slot, n.path, ancestor_origin(slot)) : layout_edges(slot);
  if (edge_memo_.active) {
    edge_memo_.exact[slot] = e;
    edge_memo_.known[slot] |= 1U;
  }
  return e;
}

Edges Scene::moved_origin(std::uint32_t slot) const {
  if (edge_memo_.active && (edge_memo_.known[slot] & 2U) != 0) return edge_memo_.moved[slot];
  const Edges o = compute_moved_origin(slot);
  if (edge_memo_.active) {
    edge_memo_.moved[slot] = o;
    edge_memo_.known[slot] |= 2U;
  }
  return o;
}

Edges Scene::compute_moved_origin(std::uint32_t slot) const {
  const Node& n = nodes_[slot];
  const Edges exact = exact_edges(slot);
  Edges o;
  o.at = {exact.at[0], exact.at[1], 0.0F, 0.0F};
  o.velocity = {exact.velocity[0], exact.velocity[1], 0.0F, 0.0F};
  std::array<float, 16> v{};
  std::array<float, 16> dv{};
  if (n.tracks[kOffset] && store.sample_track(*n.tracks[kOffset], v, dv)) {
    for (int i = 0; i < 2; ++i) {
      o.at[i] += v[i];
      o.velocity[i] += dv[i];
    }
  }
  if (store.reduced_motion()) return o;
  float t = 1.0F;
  float dt = 0.0F;
  if (n.tracks[kPresence] && store.sample_track(*n.tracks[kPresence], v, dv)) {
    t = v[0];
    dt = dv[0];
  }
  const std::array<float, 2> size{exact.at[2] - exact.at[0], exact.at[3] - exact.at[1]};
  const std::array<float, 2> dsize{exact.velocity[2] - exact.velocity[0], exact.velocity[3] - exact.velocity[1]};
  for (int i = 0; i < 2; ++i) {
    const float offset = (1.0F - t) * n.from_pose[2 + i] + t * n.to_pose[2 + i];
    const float fraction = (1.0F - t) * n.from_pose[4 + i] + t * n.to_pose[4 + i];
    const float doffset = dt * (n.to_pose[2 + i] - n.from_pose[2 + i]);
    const float dfraction = dt * (n.to_pose[4 + i] - n.from_pose[4 + i]);
    o.at[i] += offset + size[i] * fraction;
    o.velocity[i] += doffset + dsize[i] * fraction + size[i] * dfraction;
  }
  return o;
}

void Scene::shift_riders(std::uint32_t slot, float dw) {
  for (std::uint32_t c = nodes_[slot].first_child; c != kNoSlot; c = nodes_[c].next_sibling) {
    Node& child = nodes_[c];
    if (!child.rides_trailing) continue;
    child.frame.x += dw;
    if (child.path.active) child.path.destination.x += dw;
    mark(c);
    if (child.tracks[kFrame] && store.live(*child.tracks[kFrame])) {
      const std::array<float, 4> delta{dw, 0.0F, dw, 0.0F};
      store.shift_lanes(child.tracks[kFrame]->index, delta);
    }
  }
}

void Scene::end_path(std::uint32_t slot) {
  Node& n = nodes_[slot];
  n.path.active = false;
  std::erase(travelling_, slot);
  if (const auto track = store.find(n.id, PropId{kTravel})) {
    store.unlink_node(n.id, *track);
    store.free_track(*track);
  }
  n.tracks[kTravel].reset();
}

void Scene::set_frame_drawn(NodeId id, Rect frame, const LayoutAnim& anim, Carry carry) {
  note(id, "set_frame_drawn", !anim.is_instant());
  const auto found = slot(id);
  if (!found) return;
  const std::uint32_t s = *found;
  const Rect old = nodes_[s].frame;
  const bool has_frame = valid(nodes_[s], kFrame);
  if (old == frame && !nodes_[s].path.active && !has_frame) return;
  if (frame.width != old.width) shift_riders(s, frame.width - old.width);
  const bool instant = anim.is_instant();
  Node& n = nodes_[s];
  const std::array<float, 4> next = edges_of(frame);
  if (instant && !n.path.active && keep_near_targets && running(n, kFrame)) {
    const std::array<float, 4> latest = store.final_rect_lanes(n.tracks[kFrame]->index);
    bool near = true;
    for (int i = 0; i < 4; ++i) near = near && std::abs(latest[i] - next[i]) <= 0.001F;
    if (near) return;
  }
  if (instant && (n.path.active || running(n, kFrame))) {
    end_path(s);
    n.frame = frame;
    set_now(s, kFrame, kFrameUnit, next);
    mark(s);
    return;
  }
  if (old == frame && !n.path.active) return;
  intent(id, 3, nominal_duration(anim.horizontal));
  if (anim.travel && !store.reduced_motion()) {
    Edges from = n.path.active ? path_edges(s, n.path, n.path.ancestor_origin) : exact_edges(s);
    for (int i = 0; i < 4; ++i) {
      from.at[i] += i % 2 == 0 ? carry.dx : carry.dy;
      from.velocity[i] += i % 2 == 0 ? carry.dvx : carry.dvy;
    }
    n.frame = frame;
    start_path(s, from, anim);
    return;
  }
  if (n.path.active) {
    // Leave the path where it is on screen and keep its momentum on the frame track.
    Edges e = exact_edges(s);
    if (n.parent != kNoSlot) {
      const Edges o = moved_origin(n.parent);
      float shift = 0.0F;
      float dshift = 0.0F;
      if (n.rides_trailing) {
        const Edges pe = exact_edges(n.parent);
        shift = pe.at[2] - pe.at[0] - nodes_[n.parent].frame.width;
        dshift = pe.velocity[2] - pe.velocity[0];
      }
      for (int i = 0; i < 4; ++i) {
        e.at[i] -= o.at[i % 2] + (i % 2 == 0 ? shift : 0.0F);
        e.velocity[i] -= o.velocity[i % 2] + (i % 2 == 0 ? dshift : 0.0F);
      }
    }
    end_path(s);
    set_now(s, kFrame, kFrameUnit, e.at);
    curve::Anim keep;
    keep.layer = spring::Spring{0.5F, 0.0F};
    animate_track(s, kFrame, kFrameUnit, e.at, keep, std::span<const float>(e.velocity));
  } else if (!has_frame) {
    set_now(s, kFrame, kFrameUnit, edges_of(old));
  }
  nodes_[s].frame = frame;
  const std::array<float, 4> cur = store.final_rect_lanes(nodes_[s].tracks[kFrame]->index);
  const auto step = [&](std::array<float, 4> to, const curve::Anim& spec) {
    animate_track(s, kFrame, kFrameUnit, to, spec);
  };
  if (!anim.edges) {
    step({next[0], cur[1], next[2], cur[3]}, anim.horizontal);
    step(next, anim.vertical);
  } else {
    const bool right = next[0] + next[2] > cur[0] + cur[2];
    const curve::Anim& left_spec = right ? anim.edges->trailing : anim.edges->leading;
    const curve::Anim& right_spec = right ? anim.edges->leading : anim.edges->trailing;
    step({next[0], cur[1], cur[2], cur[3]}, left_spec);
    step({next[0], cur[1], next[2], cur[3]}, right_spec);
    const bool down = next[1] + next[3] > cur[1] + cur[3];
    const curve::Anim& top_spec = down ? anim.edges->trailing : anim.edges->leading;
    const curve::Anim& bottom_spec = down ? anim.edges->leading : anim.edges->trailing;
    step({next[0], next[1], next[2], cur[3]}, top_spec);
    step(next, bottom_spec);
  }
  mark(s);
}

void Scene::start_path(std::uint32_t slot, const Edges& from, const LayoutAnim& anim) {
  Node& n = at(slot);
  const std::array<float, 2> a = ancestor_origin(slot);
  const Rect f = n.frame;
  const auto progress_velocity = [](float d0, float d1, float v0, float v1) {
    const float q = d0 * d0 + d1 * d1;
    return q < 1e-6F ? 0.0F : (d0 * v0 + d1 * v1) / q;
  };
  const float vx = progress_velocity(a[0] + f.x - from.at[0], a[0] + f.x + f.width - from.at[2], from.velocity[0],
                                     from.velocity[2]);
  const float vy = progress_velocity(a[1] + f.y - from.at[1], a[1] + f.y + f.height - from.at[3], from.velocity[1],
                                     from.velocity[3]);
  n.path = Path{true, {from.at[0], from.at[1], from.at[2] - from.at[0], from.at[3] - from.at[1]}, f, a};
  if (std::ranges::find(travelling_, slot) == travelling_.end()) travelling_.push_back(slot);
  const std::array<float, 2> zero{0.0F, 0.0F};
  set_now(slot, kTravel, kTravelUnit, zero);
  const std::array<float, 2> v1{vx, 0.0F};
  animate_track(slot, kTravel, kTravelUnit, std::array<float, 2>{1.0F, 0.0F}, anim.horizontal, std::span<const float>(v1));
  const std::array<float, 2> v2{vx, vy};
  animate_track(slot, kTravel, kTravelUnit, std::array<float, 2>{1.0F, 1.0F}, anim.vertical, std::span<const float>(v2));
  if (nodes_[slot].tracks[kFrame]) set_now(slot, kFrame, kFrameUnit, edges_of(f));
  mark(slot);
}

void Scene::land_path(NodeId id) {
  const auto s = slot(id);
  if (!s || !nodes_[*s].path.active) return;
  const Rect dest = nodes_[*s].path.destination;
  end_path(*s);
  set_now(*s, kFrame, kFrameUnit, edges_of(dest));
  mark(*s);
}

std::optional<std::array<float, 4>> Scene::path_lead(NodeId id) const {
  const auto s = slot(id);
  if (!s || !nodes_[*s].path.active) return std::nullopt;
  const Node& n = nodes_[*s];
  const Edges p = path_edges(*s, n.path, n.path.ancestor_origin);
  const Edges l = layout_edges(*s);
  const float tol = 1.0F / (store.pixel_scale() * 64.0F);
  if (std::abs((p.at[2] - p.at[0]) - (l.at[2] - l.at[0])) > tol || std::abs((p.at[3] - p.at[1]) - (l.at[3] - l.at[1])) > tol) {
    return std::nullopt;
  }
  return std::array<float, 4>{p.at[0] - l.at[0], p.at[1] - l.at[1], p.velocity[0] - l.velocity[0],
                              p.velocity[1] - l.velocity[1]};
}

void Scene::set_ride_trailing(NodeId id, bool on) {
  note(id, "set_ride_trailing", false);
  const auto s = slot(id);
  if (!s || nodes_[*s].rides_trailing == on) return;
  nodes_[*s].rides_trailing = on;
  mark(*s);
}

}  // namespace kivra_motion::scene
