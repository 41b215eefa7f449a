#include "kivra_motion/scene.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/panic.hpp"

namespace kivra_motion::scene {

namespace {

constexpr std::array<std::uint32_t, kProps> kChangeBits{4, 3, 1, 18, 1, 16, 8, 64, 32, 1, 20, 3};
// The properties whose motion in an ancestor keeps a travelling node from landing.
constexpr std::array<std::uint16_t, 7> kHoldsLanding{kFrame, kTravel, kOffset, kPresence, kScale, kOpacity, kBlur};
constexpr float kOneAlphaStep = 0.003921569F;

}  // namespace

std::uint32_t change_bits(std::uint16_t property) { return property < kProps ? kChangeBits[property] : 64; }

bool Mask::is_none() const {
  return std::ranges::all_of(insets, [](float v) { return v == 0.0F; }) &&
         std::ranges::all_of(feathers, [](float v) { return v == 0.0F; });
}

// ---- Slots and tracks --------------------------------------------------------------------------


bool Scene::valid(const Node& n, std::uint16_t property) const {
  const auto& t = n.tracks[property];
  return t && store.live(*t);
}

bool Scene::running(const Node& n, std::uint16_t property) const {
  const auto& t = n.tracks[property];
  return t && store.track_running(*t);
}

float Scene::value1(const Node& n, std::uint16_t property, float fallback) const {
  const auto& t = n.tracks[property];
  if (!t) return fallback;
  const auto v = store.values_of(*t);
  return v && !v->empty() ? (*v)[0] : fallback;
}

void Scene::set_now(std::uint32_t slot, std::uint16_t property, std::uint8_t unit, std::span<const float> lanes) {
  Node& n = at(slot);
  const std::uint32_t track = store.ensure(n.id, PropId{property}, unit, lanes, lanes.size());
  // A track that already rests exactly there is left alone.
  if (!store.at_rest_on(track, lanes)) store.set_raw(track, lanes);
  n.tracks[property] = store.track_id(track);
}

void Scene::animate_track(std::uint32_t slot, std::uint16_t property, std::uint8_t unit,
                          std::span<const float> targets, curve::Anim anim,
                          std::optional<std::span<const float>> velocities) {
  Node& n = at(slot);
  std::array<float, mv::MAX_LANES> initial{};
  if (const auto current = n.tracks[property] ? store.values_of(*n.tracks[property]) : std::nullopt) {
    std::ranges::copy(current->first(std::min(current->size(), targets.size())), initial.begin());
  } else {
    std::ranges::copy(targets, initial.begin());
  }
  const std::uint32_t track =
      store.ensure(n.id, PropId{property}, unit, std::span<const float>(initial.data(), targets.size()), targets.size());
  store.animate_raw(track, targets, anim, velocities);
  n.tracks[property] = store.track_id(track);
}

std::optional<std::uint32_t> Scene::slot(NodeId id) const {
  const std::uint32_t* s = slot_of_.find(id);
  return s ? std::optional<std::uint32_t>(*s) : std::nullopt;
}

// ---- Settings ----------------------------------------------------------------------------------

void Scene::mark_all_dirty() {
  for (std::uint32_t s = 0; s < nodes_.size(); ++s) {
    if (nodes_[s].alive) mark(s);
  }
}

void Scene::set_pixel_scale(float scale) {
  const float stored = std::isnan(scale) ? 1.0F : std::max(scale, 1.0F);
  if (stored == store.pixel_scale()) return;
  store.set_pixel_scale(stored);
  mark_all_dirty();
}

void Scene::set_reduced_motion(bool on) {
  store.set_reduced_motion(on);
  mark_all_dirty();
}

void Scene::intent(NodeId id, std::uint32_t kind, float value) {
  if (trace) intents_.push_back(Intent{id, kind, value});
}

void Scene::set_trace(std::optional<trace::MotionTrace> next) {
  if (trace) trace->flush();
  trace = std::move(next);
  mark_all_dirty();
}

void Scene::trace_name(NodeId id, std::optional<std::string> name) {
  if (trace && trace->set_name(id, std::move(name)) && contains(id)) mark(*slot(id));
}

void Scene::trace_namespace(NodeId id, std::optional<std::pair<std::string, std::string>> space) {
  if (trace && trace->set_namespace(id, std::move(space)) && contains(id)) mark(*slot(id));
}

// ---- Queries -----------------------------------------------------------------------------------

std::optional<std::pair<std::uint32_t, std::uint32_t>> Scene::phase(NodeId id) const {
  const auto s = slot(id);
  if (!s) return std::nullopt;
  const Node& n = nodes_[*s];
  return std::pair{static_cast<std::uint32_t>(n.phase), n.exit_generation};
}

bool Scene::leaving(NodeId id) const {
  const auto s = slot(id);
  return s && nodes_[*s].phase == Phase::Leaving;
}

std::optional<Presented> Scene::presented(NodeId id) const {
  const auto s = slot(id);
  if (!s) return std::nullopt;
  return nodes_[*s].presented;
}

Scene::Shown Scene::shown(NodeId id) const {
  const std::uint32_t* s = slot_of_.find(id);
  if (s == nullptr) return {};
  const ShownSlot& n = shown_[*s];
  check_shown(*s);
  return {n.presented ? &n : nullptr, n.leaving};
}

bool Scene::slot_agrees(std::uint32_t slot) const {
  const Node& n = nodes_[slot];
  const ShownSlot& c = shown_[slot];
  if (c.alive != n.alive) return false;
  // A free slot's record keeps the id and phase it last had; only its flags must be clear.
  if (!n.alive) return !c.presented;
  if (c.id != n.id || c.presented != n.presented.has_value() || c.leaving != (n.phase == Phase::Leaving)) return false;
  if (!n.presented) return true;
  const Presented& p = *n.presented;
  return c.phase == p.phase && c.opacity == p.opacity && c.scale == p.scale_x && c.blur == p.blur;
}

void Scene::check_slot(std::uint32_t slot) const {
  if (!slot_agrees(slot)) base::fatal("assertion failed: a slot's shown copy agrees with its record");
}

bool Scene::shown_agrees() const {
  if (shown_.size() != nodes_.size()) return false;
  for (std::uint32_t s = 0; s < nodes_.size(); ++s) {
    if (!slot_agrees(s)) return false;
  }
  return true;
}

std::optional<Rect> Scene::world(NodeId id) const {
  const auto s = slot(id);
  if (!s) return std::nullopt;
  return snap(nodes_[*s].layout_rect);
}

std::optional<Rect> Scene::rest(NodeId id) const {
  const auto s = slot(id);
  if (!s || !rests_[*s].moving) return std::nullopt;
  return snap(rests_[*s].rect);
}

std::optional<std::span<const float>> Scene::values(std::uint32_t slot, std::uint16_t property) const {
  if (property >= kProps) mv::index_fault(kProps, property);
  const auto& t = node(slot).tracks[property];
  if (!t) return std::nullopt;
  return store.values_of(*t);
}

std::optional<std::pair<std::array<float, 16>, std::array<float, 16>>> Scene::sample(TrackId track) const {
  std::pair<std::array<float, 16>, std::array<float, 16>> out{};
  if (!store.sample_track(track, out.first, out.second)) return std::nullopt;
  return out;
}

Rect Scene::snap(Rect r) const {
  const float s = store.pixel_scale() * 64.0F;
  const float x = std::round(r.x * s) / s;
  const float y = std::round(r.y * s) / s;
  const float right = std::round((r.x + r.width) * s) / s;
  const float bottom = std::round((r.y + r.height) * s) / s;
  return {x, y, right - x, bottom - y};
}

std::pair<std::size_t, float> Scene::sampling_error() {
  const std::array<std::uint64_t, 7> counts{marks_, presents_, departures_, vacated_, slot_of_.size(), store.links(),
                                            store.edits()};
  const bool timeless = !store.any_animating() && !order_dirty_;
  ErrorMemo& memo = error_memo_;
  if (timeless && memo.known && memo.counts == counts && memo.pixel_scale == store.pixel_scale() &&
      memo.reduced_motion == store.reduced_motion()) {
    return memo.error;
  }
  memo.known = false;
  const std::pair<std::size_t, float> error = sampling_error_afresh();
  if (timeless) memo = ErrorMemo{counts, store.pixel_scale(), store.reduced_motion(), error, true};
  return error;
}

std::pair<std::size_t, float> Scene::sampling_error_afresh() {
  if (order_dirty_) rebuild_order();
  // Each node's edges build on its parent's: worked out once a slot for this pass.
  edge_memo_.active = true;
  edge_memo_.known.assign(nodes_.size(), 0);
  edge_memo_.exact.resize(nodes_.size());
  edge_memo_.moved.resize(nodes_.size());
  struct Off {
    EdgeMemo& memo;
    ~Off() { memo.active = false; }
  } const off{edge_memo_};
  std::size_t edges = 0;
  float error = 0.0F;
  for (const std::uint32_t s : order_) {
    const Node& n = nodes_[s];
    if (!n.alive || !n.presented) continue;
    const Edges exact = exact_edges(s);
    const Edges moved = moved_origin(s);
    const float w = exact.at[2] - exact.at[0];
    const float h = exact.at[3] - exact.at[1];
    const Rect& r = n.presented->rect;
    const std::array<float, 4> want{moved.at[0], moved.at[1], moved.at[0] + w, moved.at[1] + h};
    const std::array<float, 4> got{r.x, r.y, r.x + r.width, r.y + r.height};
    for (int i = 0; i < 4; ++i) error = std::max(error, std::abs(got[i] - want[i]));
    edges += 4;
  }
  return {edges, error * store.pixel_scale()};
}

// ---- The frame ---------------------------------------------------------------------------------

void Scene::rebuild_order() {
  order_.clear();
  order_parent_.clear();
  for (std::uint32_t s = first_root_; s != kNoSlot; s = nodes_[s].next_sibling) {
    order_.push_back(s);
    order_parent_.push_back(kNoSlot);
  }
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const std::uint32_t p = order_[i];
    for (std::uint32_t c = nodes_[p].first_child; c != kNoSlot; c = nodes_[c].next_sibling) {
      order_.push_back(c);
      order_parent_.push_back(p);
    }
  }
  order_dirty_ = false;
}

FrameOutput Scene::frame() {
  // 1.
  store.tick();
  // 2.
  if (reported_removed_ > removed_.size()) base::fatal("assertion failed: reported removed ids within the list");
  removed_.erase(removed_.begin(), removed_.begin() + static_cast<std::ptrdiff_t>(reported_removed_));
  finished_exits_.clear();
  const auto leaving_now = [this](const Node& n) {
    return n.phase == Phase::Leaving && n.exit_generation == n.presence_generation;
  };
  // 3. Settled presence tracks end entrances and exits.
  for (const store::MotionEvent& event : store.events()) {
    const auto* settled = std::get_if<store::Settled>(&event);
    if (settled == nullptr || settled->property.value != kPresence) continue;
    const auto s = slot(settled->node);
    if (!s) continue;
    Node& n = nodes_[*s];
    if (n.phase == Phase::Entering) {
      set_phase(*s, Phase::Present);
    } else if (leaving_now(n) && std::ranges::find(finished_exits_, *s) == finished_exits_.end()) {
      finished_exits_.push_back(*s);
    }
  }
  // 4. An exit that has faded below one step of 8-bit alpha is over.
  for (const TrackId id : store.changed()) {
    if (!store.live(id) || store.meta(id.index).property.value != kPresence) continue;
    const auto s = slot(store.meta(id.index).node);
    if (!s || !leaving_now(nodes_[*s]) || std::ranges::find(finished_exits_, *s) != finished_exits_.end()) continue;
    const Node& n = nodes_[*s];
    const float v = (*store.values_of(id))[0];
    if (n.from_pose[0] + v * (n.to_pose[0] - n.from_pose[0]) < kOneAlphaStep) finished_exits_.push_back(*s);
  }
  // 5. Tracks started through the property interface become known here.
  // A node's tracks tend to follow each other in the list, so the last lookup is kept.
  std::optional<NodeId> last_node;
  std::optional<std::uint32_t> last_slot;
  for (const TrackId id : store.changed()) {
    if (!store.live(id)) continue;
    const store::Meta& m = store.meta(id.index);
    if (last_node != m.node) {
      last_node = m.node;
      last_slot = slot(m.node);
    }
    const auto s = last_slot;
    if (!s) continue;
    mark(*s);
    if (m.property.value < kProps) nodes_[*s].tracks[m.property.value] = id;
  }
  // 6. Travel landing.
  for (std::size_t i = 0; i < travelling_.size();) {
    const std::uint32_t s = travelling_[i];
    Node& n = nodes_[s];
    bool keep = running(n, kTravel);
    for (std::uint32_t a = n.parent; !keep && a != kNoSlot; a = nodes_[a].parent) {
      keep = std::ranges::any_of(kHoldsLanding, [&](std::uint16_t p) { return running(nodes_[a], p); });
    }
    if (keep) {
      if (n.path.active) n.path.ancestor_origin = ancestor_origin(s);
      ++i;
      continue;
    }
    const Rect dest = n.path.active ? n.path.destination : n.frame;
    end_path(s);
    const std::array<float, 4> lanes{dest.x, dest.y, dest.x + dest.width, dest.y + dest.height};
    set_now(s, kFrame, 0, lanes);
    mark(s);
    if (i < travelling_.size() && travelling_[i] == s) ++i;
  }
  // 7 to 9.
  if (order_dirty_) rebuild_order();
  presented_.clear();
  presented_.insert(presented_.end(), queued_presented_.begin(), queued_presented_.end());
  queued_presented_.clear();
  present_dirty();
  // 10.
  for (const std::uint32_t s : finished_exits_) {
    if (nodes_[s].alive) remove_now(s);
  }
  // 11 and 12.
  reported_removed_ = removed_.size();
  animating_ = store.running();
  // 13. The trace takes this frame's records and intents.
  if (trace) trace->frame(presented_, removed_, store.events(), intents_, store.time());
  intents_.clear();
  return FrameOutput{presented_, removed_, store.events(), animating_};
}

void Scene::present() {
  if (order_dirty_) rebuild_order();
  const std::size_t before = presented_.size();
  present_dirty();
  if (trace) queued_presented_.insert(queued_presented_.end(), presented_.begin() + static_cast<std::ptrdiff_t>(before), presented_.end());
}

void Scene::present_dirty() {
  presented_slots_.clear();
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const std::uint32_t s = order_[i];
    const std::uint32_t p = order_parent_[i];
    // A node is presented when it changed or its parent was presented in this walk.
    if (dirty_[s] != 0 || (p != kNoSlot && dirty_[p] != 0)) present_node(s);
  }
  // Every dirty node of the order was presented, so only those marks need clearing.
  for (const std::uint32_t s : presented_slots_) dirty_[s] = 0;
  if (!presented_slots_.empty()) ++presents_;
  // The note is dropped as it outgrows a few passes over every node: a reader that fell that far
  // behind reads every node again anyway.
  if (presented_log_.size() + presented_slots_.size() > 4 * nodes_.size() + 1024) {
    presented_base_ += presented_log_.size();
    presented_log_.clear();
  }
  for (const std::uint32_t s : presented_slots_) presented_log_.push_back(nodes_[s].id);
}

std::optional<std::span<const NodeId>> Scene::presented_since(std::uint64_t count) const {
  if (count < presented_base_ || count > presented_count()) return std::nullopt;
  return std::span<const NodeId>(presented_log_).subspan(static_cast<std::size_t>(count - presented_base_));
}

void Scene::present_node(std::uint32_t slot) {
  Node& n = nodes_[slot];
  const bool own_dirty = dirty_[slot] != 0;
  const Node* parent = n.parent != kNoSlot ? &nodes_[n.parent] : nullptr;
  const bool parent_changed = parent != nullptr && dirty_[n.parent] != 0;
  if (parent_changed) mark(slot);
  if (dirty_[slot] == 0) return;
  const bool reduced = store.reduced_motion();
  // 2 and 3. Layout position and size.
  const std::array<float, 2> parent_origin = parent ? parent->child_origin : std::array<float, 2>{};
  float x = 0.0F;
  float y = 0.0F;
  float w = 0.0F;
  float h = 0.0F;
  if (n.path.active) {
    const Edges e = path_edges(slot, n.path, ancestor_origin(slot));
    x = e.at[0];
    y = e.at[1];
    w = e.at[2] - e.at[0];
    h = e.at[3] - e.at[1];
  } else {
    Rect rel = n.frame;
    if (const auto f = n.tracks[kFrame] ? store.values_of(*n.tracks[kFrame]) : std::nullopt) {
      const auto& v = *f;
      rel = {v[0], v[1], v[2] - v[0], v[3] - v[1]};
    }
    x = parent_origin[0] + rel.x;
    y = parent_origin[1] + rel.y;
    w = rel.width;
    h = rel.height;
    if (n.rides_trailing && parent) x += parent->layout_rect.width - parent->frame.width;
  }
  // 4 and 5. The presence poses blended by progress.
  const float t = value1(n, kPresence, 1.0F);
  const float u = 1.0F - t;
  Pose p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = u * n.from_pose[i] + t * n.to_pose[i];
  if (reduced) {
    p[1] = 1.0F;
    p[2] = p[3] = p[4] = p[5] = p[6] = p[7] = 0.0F;
    p[8] = 1.0F;
  }
  // 6. Property values.
  const float opacity_v = value1(n, kOpacity, n.base_opacity);
  float scale_p = p[1];
  if (valid(n, kScale)) scale_p *= value1(n, kScale, 1.0F);
  std::array<float, 2> offset_v{};
  if (const auto v = n.tracks[kOffset] ? store.values_of(*n.tracks[kOffset]) : std::nullopt) offset_v = {(*v)[0], (*v)[1]};
  const float rotation = value1(n, kRotation, 0.0F);
  const float blur_v = value1(n, kBlur, 0.0F);
  std::array<float, 4> radius = n.base_radius;
  if (const auto v = n.tracks[kRadius] ? store.values_of(*n.tracks[kRadius]) : std::nullopt) std::ranges::copy(v->first(4), radius.begin());
  mv::Color fill = n.base_fill;
  if (const auto v = n.tracks[kFill] ? store.values_of(*n.tracks[kFill]) : std::nullopt) fill = mv::Animatable<mv::Color>::read_lanes(*v);
  Mask mask;
  if (const auto v = n.tracks[kMask] ? store.values_of(*n.tracks[kMask]) : std::nullopt) std::ranges::copy(v->first(4), mask.insets.begin());
  // 7.
  float blur = std::max(p[6] + blur_v, 0.0F);
  if (blur < 0.015625F) blur = 0.0F;
  // 8. Edge reveal.
  if (n.edge_kind != 255) {
    const float a = std::clamp(p[7], 0.0F, 1.0F);
    if (a > 0.0F) {
      static constexpr std::array<int, 4> kSide{2, 0, 3, 1};
      const int i = kSide[n.edge_kind & 3];
      const float m = n.edge_kind <= 1 ? w : h;
      const float f = n.edge_feather;
      mask.insets[i] += a * m;
      mask.feathers[i] = f * std::min(a * m / std::max(f, 0.001F), 1.0F);
    }
  }
  // 9. Translation.
  const float mx = x + p[2] + offset_v[0] + w * p[4];
  const float my = y + p[3] + offset_v[1] + h * p[5];
  const float scale = scale_p > 0.0F ? scale_p : 0.0F;
  const std::array<float, 2> origin{mx + w * n.scale_origin[0], my + h * n.scale_origin[1]};
  // 10. Change bits.
  std::uint32_t bits = 0;
  std::uint32_t moving = 0;  // one bit per running property, for the rest below
  for (std::uint16_t prop = 0; prop < kProps; ++prop) {
    if (running(n, prop)) {
      bits |= kChangeBits[prop];
      moving |= 1U << prop;
    }
  }
  if (n.path.active) bits |= 3;
  std::uint32_t low = own_dirty || bits != 0 ? kChanged : 0;
  if (parent_changed) {
    low |= kParentChanged;
    if (parent->presented) low |= (((parent->presented->flags >> 8) | (parent->presented->flags >> 16)) & 0xFF) << 16;
  }
  std::uint32_t flags = low | bits << 8;
  if (!mask.is_none()) flags |= kHasMask;
  if (blur > 0.0F) flags |= kHasBlur;
  // 11 and 12.
  const bool interactive = !(n.phase == Phase::Leaving && n.transition.ignore_input_while_leaving);
  const float opacity = std::clamp(p[0] * opacity_v, 0.0F, 1.0F);
  const float factor = std::clamp(p[8], 0.0F, 1.0F);
  // 13. Where the node comes to rest.
  Rest& rest = rests_[slot];
  const Rest* parent_rest = parent ? &rests_[n.parent] : nullptr;
  const bool recompute = n.rides_trailing || (parent_rest && parent_rest->origin != parent->child_origin) ||
                         (moving & (1U << kTravel | 1U << kFrame | 1U << kPresence | 1U << kOffset)) != 0;
  if (!recompute) {
    rest = Rest{{mx, my, w, h}, {mx, my}, false};
  } else {
    float bx = 0.0F;
    float by = 0.0F;
    float bw = 0.0F;
    float bh = 0.0F;
    if (n.path.active) {
      std::array<float, 2> pt{1.0F, 1.0F};
      if (n.tracks[kTravel]) store.final_targets(*n.tracks[kTravel], pt);
      const std::array<float, 2> a = ancestor_origin(slot);
      const Rect& d = n.path.destination;
      const Rect& s = n.path.from;
      const float l = s.x + (a[0] + d.x - s.x) * pt[0];
      const float tp = s.y + (a[1] + d.y - s.y) * pt[1];
      const float r = s.x + s.width + (a[0] + d.x + d.width - s.x - s.width) * pt[0];
      const float b = s.y + s.height + (a[1] + d.y + d.height - s.y - s.height) * pt[1];
      bx = l;
      by = tp;
      bw = r - l;
      bh = b - tp;
    } else {
      const std::array<float, 2> o = parent_rest ? parent_rest->origin : std::array<float, 2>{};
      std::array<float, 4> f{n.frame.x, n.frame.y, n.frame.x + n.frame.width, n.frame.y + n.frame.height};
      if (n.tracks[kFrame]) store.final_targets(*n.tracks[kFrame], f);
      bx = o[0] + f[0];
      by = o[1] + f[1];
      bw = f[2] - f[0];
      bh = f[3] - f[1];
    }
    std::array<float, 1> tr{1.0F};
    if (n.tracks[kPresence]) store.final_targets(*n.tracks[kPresence], tr);
    const float ur = 1.0F - tr[0];
    float ox = 0.0F;
    float oy = 0.0F;
    if (!reduced) {
      ox = ur * n.from_pose[2] + tr[0] * n.to_pose[2] + (ur * n.from_pose[4] + tr[0] * n.to_pose[4]) * bw;
      oy = ur * n.from_pose[3] + tr[0] * n.to_pose[3] + (ur * n.from_pose[5] + tr[0] * n.to_pose[5]) * bh;
    }
    std::array<float, 2> ot{};
    if (n.tracks[kOffset]) store.final_targets(*n.tracks[kOffset], ot);
    const float rx = bx + ox + ot[0];
    const float ry = by + oy + ot[1];
    rest.rect = {rx, ry, bw, bh};
    rest.origin = {rx, ry};
    rest.moving = rest.rect != Rect{mx, my, w, h};
  }
  // 14 and 15.
  n.layout_rect = {x, y, w, h};
  n.child_origin = {mx, my};
  Presented rec;
  rec.parent = parent ? std::optional<NodeId>(parent->id) : std::nullopt;
  rec.phase = static_cast<std::uint32_t>(n.phase);
  rec.exit_generation = n.exit_generation;
  rec.id = n.id;
  rec.rect = snap({mx, my, w, h});
  rec.origin = origin;
  rec.radius = radius;
  rec.fill = fill;
  rec.mask = mask;
  rec.opacity = opacity;
  rec.scale_x = rec.scale_y = scale;
  rec.rotation = rotation;
  rec.blur = blur;
  rec.flags = flags;
  rec.factor = factor;
  rec.interactive = interactive;
  n.presented = rec;
  ShownSlot& shown = shown_[slot];
  shown.presented = true;
  shown.phase = static_cast<std::uint8_t>(rec.phase);
  shown.opacity = rec.opacity;
  shown.scale = rec.scale_x;
  shown.blur = rec.blur;
  presented_.push_back(rec);
  presented_slots_.push_back(slot);
}

// ---- Removing at once --------------------------------------------------------------------------

void Scene::remove_now(std::uint32_t slot) {
  at(slot);
  while (nodes_[slot].first_child != kNoSlot) remove_now(nodes_[slot].first_child);
  Node& n = nodes_[slot];
  if (n.prev_sibling != kNoSlot) {
    nodes_[n.prev_sibling].next_sibling = n.next_sibling;
  } else if (n.parent != kNoSlot) {
    nodes_[n.parent].first_child = n.next_sibling;
  } else {
    first_root_ = n.next_sibling;
  }
  if (n.next_sibling != kNoSlot) {
    nodes_[n.next_sibling].prev_sibling = n.prev_sibling;
  } else if (n.parent != kNoSlot) {
    nodes_[n.parent].last_child = n.prev_sibling;
  } else {
    last_root_ = n.prev_sibling;
  }
  std::erase(travelling_, slot);
  store.remove_node(n.id);
  slot_of_.erase(n.id);
  ++departures_;
  ++vacated_;
  n.alive = false;
  dirty_[slot] = 0;
  n.first_child = n.last_child = n.next_sibling = n.prev_sibling = kNoSlot;
  n.presented.reset();
  shown_[slot] = ShownSlot{};
  free_slots_.push_back(slot);
  removed_.push_back(n.id);
  order_dirty_ = true;
}

void Scene::unmount(NodeId id) {
  note(id, "unmount", false);
  if (const auto s = slot(id)) remove_now(*s);
}

}  // namespace kivra_motion::scene
