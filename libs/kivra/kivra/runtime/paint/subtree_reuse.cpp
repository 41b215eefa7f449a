// Memoised subtrees painted again as they were. A paint records, for every memoised subtree it
// walks whole, the records and regions the subtree added and a fingerprint of everything its walk
// read; the next paint takes a subtree whose fingerprint is the same over from the last one's
// lists and scratch, and walks any other. Frames in which something that reaches every node
// moves (the pointer, hover, focus, selection, the window's look or scale, the atlas, motion)
// walk every node.

#include "kivra/runtime/paint/subtree_reuse.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <span>
#include <type_traits>

#include "kivra/runtime/paint/fingerprint.hpp"
#include "kivra/runtime/paint/walk.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

namespace {

namespace sr = paint::subtree_reuse;

struct Print : paint::Fingerprint {
  void rect(const types::Rect& r) {
    pair(r.x0, r.y0);
    pair(r.x1, r.y1);
  }
  void vec(const render::Vec4& v) {
    pair(v[0], v[1]);
    pair(v[2], v[3]);
  }
};

// A node's words, each spread by a multiplier of its own and summed, so that none waits for the
// one before it; the walk then folds one word per node.
struct Spread {
  static constexpr std::uint64_t kMultipliers[] = {
      0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL, 0x165667b19e3779f9ULL, 0x27d4eb2f165667c5ULL, 0x94d049bb133111ebULL,
      0xbf58476d1ce4e5b9ULL, 0xff51afd7ed558ccdULL, 0xc4ceb9fe1a85ec53ULL, 0x85ebca77c2b2ae63ULL, 0xd6e8feb86659fd93ULL,
      0xa0761d6478bd642fULL, 0xe7037ed1a0b428dbULL, 0x8ebc6af09c88c6e3ULL, 0x589965cc75374cc3ULL, 0x1d8e4e27c47d124fULL,
      0x4f1bbcdcbfa53e0bULL, 0x6c8e9cf570932bd5ULL, 0x2545f4914f6cdd1dULL, 0x9fb21c651e98df25ULL, 0xb492b66fbe98f273ULL,
      0x9ae16a3b2f90404fULL, 0xcbf29ce484222325ULL, 0x3c79ac492ba7b653ULL, 0x1c69b3f74ac4ae35ULL, 0xd3a2646c9c4ef7f1ULL,
      0x5851f42d4c957f2dULL, 0x14057b7ef767814fULL, 0x2127599bf4325c37ULL, 0x880355f21e6d1965ULL, 0xa24baed4963ee407ULL,
      0x9fb21c651e98df27ULL, 0x7a5f1ab1c1d1b8e9ULL};
  std::uint64_t h = 0;
  std::uint32_t at = 0;
  void word(std::uint64_t v) {
    const std::uint32_t i = at++;
    h += (v + i + 1) * kMultipliers[i % std::size(kMultipliers)];
  }
  void pair(float a, float b) {
    word(std::uint64_t{std::bit_cast<std::uint32_t>(a)} | (std::uint64_t{std::bit_cast<std::uint32_t>(b)} << 32U));
  }
  void address(const void* p) { word(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p))); }
};

void spread_presented(Spread& f, const kivra_motion::scene::Presented& p) {
  f.word((std::uint64_t{p.flags} << 33U) | (std::uint64_t{p.phase} << 1U) | (p.interactive ? 1U : 0U));
  f.pair(p.rect.x, p.rect.y);
  f.pair(p.rect.width, p.rect.height);
  f.pair(p.origin[0], p.origin[1]);
  f.pair(p.radius[0], p.radius[1]);
  f.pair(p.radius[2], p.radius[3]);
  f.pair(p.fill.r, p.fill.g);
  f.pair(p.fill.b, p.fill.a);
  // Every mask word is spread, none or not: cheaper than asking which it is.
  for (std::size_t e = 0; e < 4; ++e) f.pair(p.mask.insets[e], p.mask.feathers[e]);
  f.pair(p.opacity, p.blur);
  f.pair(p.scale_x, p.scale_y);
  f.pair(p.rotation, p.factor);
}

// The node flags whose elements move, edit, scroll, stick, cache or fly: a subtree with one of
// them is always walked.
constexpr std::uint32_t kWalkedAlways = types::Node::anchored | types::Node::scroll_box | types::Node::row_stack |
                                        types::Node::pose_springs | types::Node::live_part | types::Node::own_motion |
                                        types::Node::flight_facts | types::Node::paint_group | types::Node::text_editor |
                                        types::Node::sticky_row;

// Whether nothing in the frame moves on its own but the scene's tracks: no loop, flight, growth,
// reveal or leaving node. Only then does the walk of a node that no track moves read nothing but
// the inputs fingerprinted. A glide is made by a node the scene moves, which is walked, and what
// it hands its children is fingerprinted; a subtree that glided is not carried.
bool frame_still(const records::Motion& motion, const records::Flight& flight, const records::Growth& growth,
                 const records::Scrolling& scrolling, const paint::Scratch& sc, std::size_t committed, std::size_t nodes) {
  return committed == nodes && motion.loops.empty() &&
         motion.reveal_states.empty() && flight.flights.empty() && flight.text_flights.empty() && flight.launches.launched.empty() &&
         growth.grow_tracks.empty() && growth.fold_holds.empty() && !scrolling.has_sticky;
}

void print_inh(Print& f, const types::Inh& inh) {
  f.rect(inh.clip);
  f.rect(inh.clip_second);
  f.rect(inh.clip_third);
  f.rect(inh.clip_fourth);
  f.rect(inh.input_clip);
  f.word(inh.turn);
  f.pair(inh.scale_x, inh.scale_y);
  f.pair(inh.zoom, inh.opacity);
  f.pair(inh.zoom_shift[0], inh.zoom_shift[1]);
  f.pair(inh.offset_x, inh.offset_y);
  f.real(inh.blur);
  f.pair(inh.fade[0], inh.fade[1]);
  f.pair(inh.fade[2], inh.fade[3]);
  f.word(inh.hidden ? 1 : 0);
}

constexpr std::uint32_t kNoSpan = UINT32_MAX;

// The last paint's span of the subtree whose root has `id` and stands at `root`, when it stood
// there or follows the span found last (at `hint`), or none. A paint notes at most one span a
// root, so that a span with the root's id is the one the table by id names.
sr::Span* near_span(sr::Kept& kept, types::NodeId id, std::uint32_t root, std::uint32_t& hint) {
  const std::uint32_t here = root < kept.span_at.size() ? kept.span_at[root] : kNoSpan;
  for (const std::uint32_t at : {here, hint}) {
    if (at < kept.spans.size() && kept.spans[at].id == id) {
      hint = at + 1;
      return &kept.spans[at];
    }
  }
  return nullptr;
}

// The last paint's span of the subtree whose root has `id`, or none, from the table by id.
sr::Span* span_by_id(sr::Kept& kept, types::NodeId id, std::uint32_t& hint) {
  if (!kept.span_of_filled) {
    kept.span_of_filled = true;
    for (std::uint32_t k = 0; k < kept.spans.size(); ++k) kept.span_of.insert_or_assign(kept.spans[k].id, k);
  }
  const std::uint32_t* at = kept.span_of.find(id);
  if (at == nullptr || *at >= kept.spans.size()) return nullptr;
  hint = *at + 1;
  return &kept.spans[*at];
}

// Notes this paint's span of the subtree whose root stands at `span.node`, for the next paint.
void note_span(sr::Kept& kept, sr::Span span) {
  if (span.node >= kept.next_span_at.size()) kept.next_span_at.resize(std::size_t{span.node} + 1, kNoSpan);
  std::uint32_t& at = kept.next_span_at[span.node];
  if (at < kept.next.size()) {
    kept.next[at] = std::move(span);
    return;
  }
  at = static_cast<std::uint32_t>(kept.next.size());
  kept.next.push_back(std::move(span));
}

// Forgets the spans this paint noted.
void drop_next_spans(sr::Kept& kept) {
  kept.next.clear();
  kept.next_span_at.clear();
}

// Whether `from` holds what `kept` held, bit for bit (entries of equal bits read the same), and
// `kept` from now on what `from` holds.
template <typename T>
bool same_then_keep(std::vector<T>& kept, const std::vector<T>& from) {
  static_assert(std::is_trivially_copyable_v<T>);
  const bool same = kept.size() == from.size() && (from.empty() || std::memcmp(kept.data(), from.data(), from.size() * sizeof(T)) == 0);
  if (!same) kept.assign(from.begin(), from.end());
  return same;
}

// Whether the per-node scratch that a subtree's walk reads is the last paint's, which is kept
// from now on.
bool same_scratch_then_keep(sr::Kept& kept, const paint::Scratch& sc, const records::Layout& layout) {
  bool same = same_then_keep(kept.growth_offset, sc.growth_offset);
  same = same_then_keep(kept.row_height, sc.row_height) && same;
  same = same_then_keep(kept.row_clip, sc.row_clip) && same;
  same = same_then_keep(kept.hover, sc.hover) && same;
  same = same_then_keep(kept.cache_inside, sc.cache_inside) && same;
  same = same_then_keep(kept.translucent_child, sc.translucent_child) && same;
  const std::size_t n = layout.text_elisions.size();
  same = kept.elided.size() == n && same;
  kept.elided.resize(n);
  // Through plain pointers, so that the bounds are read once and not again after every write.
  const std::optional<text_layout::Elision>* const elisions = layout.text_elisions.data();
  std::uint8_t* const elided = kept.elided.data();
  std::uint8_t differs = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint8_t now = elisions[j].has_value() ? 1 : 0;
    differs |= static_cast<std::uint8_t>(elided[j] ^ now);
    elided[j] = now;
  }
  return same && differs == 0;
}

// Marks the nodes that may read otherwise than at the last paint, of the arena `last_arena`, into
// `kept.touched`; false when the marks cannot tell (more than one commit between, a slot given up,
// the scene's note of presented nodes dropped), and every subtree is fingerprinted.
bool mark_touched(sr::Kept& kept, const records::Arena& arena, const records::Commit& commit, const kivra_motion::scene::Scene& scene,
                  std::uint64_t last_arena, std::uint64_t last_presented, std::uint64_t last_vacated) {
  if (commit.held_runs.empty() || commit.held_arena != arena.arena_generation || last_arena + 1 != commit.held_arena ||
      scene.vacated() != last_vacated) {
    return false;
  }
  const std::optional<std::span<const kivra_motion::props::NodeId>> presented = scene.presented_since(last_presented);
  if (!presented) return false;
  const auto n = static_cast<std::uint32_t>(arena.nodes.size());
  std::vector<std::uint32_t>& touched = kept.touched;
  std::vector<std::uint32_t>& moving = kept.moving;
  touched.assign(std::size_t{n} + 1, 1);
  moving.assign(std::size_t{n} + 1, 0);
  for (const auto& [first, second] : commit.held_runs) {
    if (first < second && first < n) std::fill(touched.begin() + first, touched.begin() + std::min(second, n), 0U);
  }
  const auto at = [&](kivra_motion::props::NodeId id) -> std::uint32_t {
    const auto found = arena.id_index.find(id);
    return found != arena.id_index.end() && found->second < n ? found->second : n;
  };
  for (const kivra_motion::props::NodeId id : *presented) touched[at(id)] = 1;
  for (const std::uint32_t track : scene.store.active_tracks()) {
    const std::uint32_t j = at(scene.store.meta(track).node);
    touched[j] = 1;
    moving[j] = 1;
  }
  // Counts of the marks before each node; the entry past the last node holds no mark of its own.
  std::uint32_t touched_before = 0;
  std::uint32_t moving_before = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint32_t t = touched[j];
    const std::uint32_t m = moving[j];
    touched[j] = touched_before;
    moving[j] = moving_before;
    touched_before += t;
    moving_before += m;
  }
  touched[n] = touched_before;
  moving[n] = moving_before;
  return true;
}


}  // namespace

bool PaintSteps::keep_last_paint(RuntimeCore& rt) {
  sr::Kept& kept = rt.paint_.subtrees;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  // A paint of the nodes the last one painted, each at its place, in a frame that may take
  // subtrees over, writes its per-node scratch over the last paint's: a subtree taken over keeps
  // its entries where they stand, and each node walked starts from blank ones.
  const std::size_t n = rt.arena_.nodes.size();
  kept.in_place = kept.enabled && kept.valid && kept.places_held && rt.commit_.memo_reuse_enabled && sc.screen.size() == n &&
                  rt.commit_.retained_tree.nodes.size() == n && frame_still(rt.motion_, rt.flight_, rt.growth_, rt.scrolling_, sc, n, n);
  kept.places_held = true;
  // A commit since the last paint took its inherited states over and left the arena's blank.
  const bool blank = kept.inherited_handed;
  kept.inherited_handed = false;
  if (kept.in_place) {
    // The last paint's inherited states stand at their places too: every node walked writes its
    // own before anything reads it, and a subtree taken over keeps its. The commit's blank states
    // wait for the next commit, which hands them to the arena without blanking them again.
    if (blank) {
      std::swap(kept.inherited, rt.arena_.inherited);
      kept.inherited_blank = true;
    }
  } else if (!blank) {
    std::swap(kept.inherited, rt.arena_.inherited);
    kept.inherited_blank = false;
  }
  std::swap(kept.display, rt.paint_.display);
  if (!kept.in_place) {
    std::swap(kept.screen, sc.screen);
    std::swap(kept.unturned, sc.unturned);
    std::swap(kept.stuck_shift, sc.stuck_shift);
    std::swap(kept.snap_shift, sc.snap_shift);
    std::swap(kept.painted_scale, sc.painted_scale);
    std::swap(kept.opacity, sc.opacity);
    std::swap(kept.visible, sc.visible);
    std::swap(kept.snaps, sc.snaps);
    std::swap(kept.clip_radii, sc.clip_radii);
  }
  std::swap(kept.help_candidates, sc.help_candidates);
  std::swap(kept.spans, kept.next);
  std::swap(kept.span_at, kept.next_span_at);
  drop_next_spans(kept);
  kept.span_of.clear();
  kept.span_of_filled = false;
  std::swap(kept.scene_slots, kept.next_scene_slots);
  return blank || kept.in_place;
}

sr::Walk PaintSteps::begin_subtree_reuse(RuntimeCore& rt, bool launched_any, const paint::PaintFrame& frame) {
  sr::Walk walk;
  sr::Kept& kept = rt.paint_.subtrees;
  kept.taken_spans = 0;
  kept.taken_nodes = 0;
  kept.taken_marked = 0;
  kept.same_place.clear();
  const std::uint64_t last_paint = kept.painted;
  const std::uint64_t last_commit = kept.painted_commit;
  const std::uint64_t last_arena = kept.painted_arena;
  const std::uint64_t last_presented = kept.painted_presented;
  const std::uint64_t last_vacated = kept.painted_vacated;
  kept.painted_presented = rt.motion_.scene.presented_count();
  kept.painted_vacated = rt.motion_.scene.vacated();
  kept.painted = rt.frame_.paint_builds;
  kept.painted_commit = rt.arena_.commit_count;
  kept.painted_arena = rt.arena_.arena_generation;
  kept.took_from = 0;
  const paint::Scratch& sc = rt.paint_.paint_scratch;
  const std::size_t committed = std::min(rt.arena_.nodes.size(), rt.commit_.retained_tree.nodes.size());
  // A shown focus ring falls on nodes by where they stand to the focused one.
  const bool ringed = rt.focus_.focus_visible && rt.focus_.focused_path;
  walk.on = kept.enabled && !launched_any && !frame.trap && !ringed && rt.commit_.memo_reuse_enabled &&
            frame_still(rt.motion_, rt.flight_, rt.growth_, rt.scrolling_, sc, committed, rt.arena_.nodes.size());
  if (!walk.on) {
    kept.valid = false;
    return walk;
  }
  // What every node's walk may read beside its own subtree's inputs.
  Print f;
  f.pair(frame.s, frame.view_height);
  f.word(frame.environment);
  f.word(frame.default_ring && *frame.default_ring < rt.arena_.nodes.size() ? rt.arena_.nodes[*frame.default_ring].id.value + 1 : 0);
  PaintSteps::print_interaction(f, rt);
  f.word(rt.focus_.focus_visible ? 1 : 0);
  const records::Window& w = rt.window_;
  f.pair(w.width, w.height);
  f.pair(w.pixel_scale, w.titlebar_inset);
  f.word(static_cast<std::uint64_t>(w.appearance));
  f.word((w.srgb_output ? 1U : 0U) | (w.visible ? 2U : 0U) | (w.reduced_motion ? 4U : 0U) | (w.transparent_background ? 8U : 0U) |
         (w.window_focus ? (*w.window_focus ? 16U : 32U) : 0U));
  for (const color::Color& c : w.accent_colors) {
    f.pair(c.r, c.g);
    f.pair(c.b, c.a);
  }
  f.address(rt.layout_.text.get());
  walk.clears = rt.layout_.text ? rt.layout_.text->glyph_atlas().clears() : 0;
  f.word(walk.clears);
  f.word(rt.paint_.icon_quads ? 1 : 0);
  walk.frame = f.h;
  walk.take = kept.valid && kept.frame == walk.frame;
  // The scratch is kept whether or not this paint takes spans over, for the next one's marks.
  const bool same_scratch = same_scratch_then_keep(kept, sc, rt.layout_);
  walk.marked = walk.take && same_scratch &&
                mark_touched(kept, rt.arena_, rt.commit_, rt.motion_.scene, last_arena, last_presented, last_vacated);
  if (walk.take) {
    kept.took_from = last_paint;
    kept.took_from_commit = last_commit;
    kept.took_from_arena = last_arena;
    kept.took_from_edits = kept.painted_edits;
    kept.took_from_presents = kept.painted_presents;
  }
  kept.next_scene_slots.assign(rt.arena_.nodes.size(), kivra_motion::scene::kNoSlot);
  kept.next_span_at.assign(rt.arena_.nodes.size(), kNoSpan);
  kept.frame = walk.frame;
  kept.valid = true;
  return walk;
}

namespace {

// What a parent hands every memoised child: its inherited state, opacity, clip radii and snap.
// The parent's walk wrote them before its first child's, and no child's walk writes them again.
std::uint64_t parent_inputs(const records::Arena& arena, const paint::Scratch& sc, std::uint32_t parent) {
  Print f;
  print_inh(f, arena.inherited[parent]);
  f.real(sc.opacity[parent]);
  f.vec(sc.clip_radii[parent]);
  const auto& snap = sc.snaps[parent];
  f.word(snap ? 1 : 0);
  if (snap) {
    for (const auto* edges : {&snap->painted, &snap->resting, &snap->resting_snapped, &snap->current, &snap->painted_relative, &snap->fractions}) {
      f.pair((*edges)[0], (*edges)[1]);
      f.pair((*edges)[2], (*edges)[3]);
    }
  }
  return f.h;
}

// The part of a subtree's fingerprint its memo gives: the record that built the root's element,
// and the subtree's size. None for a root no memo built.
std::optional<std::uint64_t> memo_inputs(const records::Commit& commit, std::uint32_t root, std::uint32_t end) {
  const memo::Built* built = commit.retained_tree.nodes[root].element().memo_built.get();
  if (built == nullptr) return std::nullopt;
  Print f;
  f.word(built->key);
  f.word(built->hash);
  f.word(end - root);
  return f.h;
}

// The part of a subtree's fingerprint read at its root: its memo's part `memo` and what its
// parent hands it. None for a subtree that is always walked.
std::optional<std::uint64_t> root_inputs(const records::Arena& arena, const paint::Scratch& sc, sr::Walk& walk, std::uint32_t root,
                                         std::uint64_t memo) {
  const types::Node& top = arena.nodes[root];
  if (top.leaving || !top.parented() || top.parent >= root) return std::nullopt;
  Print f;
  f.word(memo);
  const std::uint32_t parent = top.parent;
  // Siblings share their parent's part: it is printed once per parent in a walk.
  if (walk.parent != parent) {
    walk.parent = parent;
    walk.parent_inputs = parent_inputs(arena, sc, parent);
  }
  f.word(walk.parent_inputs);
  if (sc.hover.size() > parent) f.real(sc.hover[parent]);
  if (sc.translucent_child.size() > parent) f.word(sc.translucent_child[parent]);
  return f.h;
}

// The fingerprint of everything the walk of the memoised subtree at `root` reads: its root's part
// `outer`, and each node's own place, colour, text and presented pose. None for a subtree that is
// always walked. Each node's scene slot is tried at `hints` (the slots its nodes had at the last
// paint, or none) before it is looked up, and written to `slots`.
std::optional<std::uint64_t> subtree_inputs(const records::Arena& arena, const records::Layout& layout, const records::Motion& motion,
                                            const paint::Scratch& sc, std::uint64_t outer, std::uint32_t root, std::uint32_t end,
                                            const std::uint32_t* hints, std::uint32_t* slots) {
  Print f;
  f.word(outer);
  const bool hovers = sc.hover.size() >= end;
  const bool caches = sc.cache_inside.size() >= end;
  const kivra_motion::scene::Scene& scene = motion.scene;
  const std::span<const kivra_motion::scene::Scene::ShownSlot> shown = scene.shown_slots();
  for (std::uint32_t j = root; j < end; ++j) {
    const types::Node& node = arena.nodes[j];
    if ((node.flags & kWalkedAlways) != 0 || node.leaving || motion.scene.store.is_node_animating(node.id)) return std::nullopt;
    if (caches && sc.cache_inside[j] != 0) return std::nullopt;
    if (j < layout.text_elisions.size() && layout.text_elisions[j]) return std::nullopt;
    Spread own;
    own.word(node.id.value);
    own.word((std::uint64_t{node.flags} << 33U) | (std::uint64_t{node.parent - root} << 1U) | (node.hidden ? 1U : 0U));
    own.pair(node.box.x0, node.box.y0);
    own.pair(node.box.x1, node.box.y1);
    own.pair(node.background.r, node.background.g);
    own.pair(node.background.b, node.background.a);
    own.address(node.text.get());
    own.address(node.cold.get());
    own.address(node.focus.get());
    own.address(j < layout.text_layouts.size() ? layout.text_layouts[j].get() : nullptr);
    if (j < layout.layouts.size()) {
      const auto& insets = layout.layouts[j].insets;
      own.pair(insets[0], insets[1]);
      own.pair(insets[2], insets[3]);
    }
    own.pair(sc.growth_offset[j], sc.row_height[j]);
    own.pair(sc.row_clip[j], hovers ? sc.hover[j] : 0.0F);
    std::uint32_t slot = hints != nullptr ? hints[j - root] : kivra_motion::scene::kNoSlot;
    if (slot == kivra_motion::scene::kNoSlot || !scene.shown_in(shown, slot, node.id)) {
      slot = scene.slot(node.id).value_or(kivra_motion::scene::kNoSlot);
    }
    slots[j - root] = slot;
    const auto* presented = slot != kivra_motion::scene::kNoSlot ? &scene.node(slot).presented : nullptr;
    own.word((slot != kivra_motion::scene::kNoSlot ? 1U : 0U) | (presented && *presented ? 2U : 0U));
    if (presented && *presented) spread_presented(own, **presented);
    f.word(own.h ^ (own.h >> 31U));
  }
  return f.h;
}

// Whether the walk's order visits the subtree's nodes one after the other from its `k`th entry.
bool walked_whole(const std::vector<std::uint32_t>& order, std::uint32_t k, std::uint32_t root, std::uint32_t end) {
  if (order.empty()) return true;
  if (order.size() < std::size_t{k} + (end - root)) return false;
  for (std::uint32_t d = 0; d < end - root; ++d) {
    if (order[k + d] != root + d) return false;
  }
  return true;
}

template <typename T>
void append_range(std::vector<T>& to, const std::vector<T>& from, std::uint32_t begin, std::uint32_t end) {
  to.insert(to.end(), from.begin() + begin, from.begin() + end);
}

template <typename T>
void copy_nodes(std::vector<T>& to, const std::vector<T>& from, std::uint32_t at, std::uint32_t old, std::uint32_t count) {
  std::copy_n(from.begin() + old, count, to.begin() + at);
}

// The scratch of `count` nodes taken over from the last paint's place `old` to `at`. A paint
// writing over the last paint's scratch finds it all in place, the inherited states with it.
void copy_scratch(std::vector<types::Inh>& inherited, paint::Scratch& sc, const sr::Kept& kept, std::uint32_t at, std::uint32_t old,
                  std::uint32_t count) {
  if (kept.in_place) return;
  copy_nodes(inherited, kept.inherited, at, old, count);
  copy_nodes(sc.screen, kept.screen, at, old, count);
  copy_nodes(sc.unturned, kept.unturned, at, old, count);
  copy_nodes(sc.stuck_shift, kept.stuck_shift, at, old, count);
  copy_nodes(sc.snap_shift, kept.snap_shift, at, old, count);
  copy_nodes(sc.painted_scale, kept.painted_scale, at, old, count);
  copy_nodes(sc.opacity, kept.opacity, at, old, count);
  copy_nodes(sc.visible, kept.visible, at, old, count);
  copy_nodes(sc.snaps, kept.snaps, at, old, count);
  copy_nodes(sc.clip_radii, kept.clip_radii, at, old, count);
}

}  // namespace

void PaintSteps::copy_taken_run(RuntimeCore& rt, sr::Walk& walk) {
  sr::Run& run = walk.run;
  if (!run.open) return;
  run.open = false;
  sr::Kept& kept = rt.paint_.subtrees;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  paint::DisplayList& display = rt.paint_.display;
  const auto hits_at = static_cast<std::uint32_t>(display.hits.size());
  append_range(display.draws, kept.display.draws, run.draws_begin, run.draws_end);
  append_range(display.hits, kept.display.hits, run.hits_begin, run.hits_end);
  append_range(display.hit_areas, kept.display.hit_areas, run.areas_begin, run.areas_end);
  append_range(display.icon_keys, kept.display.icon_keys, run.icons_begin, run.icons_end);
  // A help candidate's stamp counts the hit entries before it.
  for (std::uint32_t h = run.help_begin; h < run.help_end; ++h) {
    paint::HelpCandidate c = kept.help_candidates[h];
    c.stamp = c.stamp - run.hits_begin + hits_at;
    sc.help_candidates.push_back(c);
  }
  copy_scratch(rt.arena_.inherited, sc, kept, run.begin, run.begin, run.end - run.begin);
}

std::uint32_t PaintSteps::meet_subtree(RuntimeCore& rt, sr::Walk& walk, const std::vector<std::uint32_t>& order, std::uint32_t k,
                                       std::uint32_t i, bool cache_open, bool elided) {
  if (!walk.on || walk.mark || cache_open || elided || i >= rt.commit_.retained_tree.nodes.size()) return 0;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  const std::uint32_t end = sc.subtree_ends[i];
  if (!walked_whole(order, k, i, end)) return 0;
  sr::Kept& kept = rt.paint_.subtrees;
  const types::Node& top = rt.arena_.nodes[i];
  const std::uint32_t count = end - i;
  if (kept.next_scene_slots.size() < end) return 0;
  // A subtree a track moves is walked, as its fingerprint would say, without one.
  if (walk.marked && kept.moving.size() > end && kept.moving[end] != kept.moving[i]) return 0;
  sr::Span* found = walk.take ? near_span(kept, top.id, i, walk.span_hint) : nullptr;
  const auto hints = [&] { return found != nullptr && found->count == count && std::size_t{found->node} + count <= kept.scene_slots.size(); };
  // A subtree at its old place none of whose nodes is marked holds the elements the last paint
  // read, the root's memo record with them, and reads what it read at the last paint unless its
  // parent hands it otherwise: its fingerprint then is the last one, and its slots the ones found
  // then. Its memo record is not read again.
  const bool held = walk.marked && hints() && found->node == i && kept.touched.size() > end && kept.touched[end] == kept.touched[i];
  std::optional<std::uint64_t> memo;
  if (held) {
    memo = found->memo;
  } else {
    memo = memo_inputs(rt.commit_, i, end);
    if (!memo) return 0;
    // Only a memoised root asks the table by id, which a paint fills when it first asks; over the
    // last paint's scratch, where only a subtree at its old place is taken over, none does.
    if (found == nullptr && walk.take && !kept.in_place) found = span_by_id(kept, top.id, walk.span_hint);
  }
  const bool hinted = hints();
  const std::optional<std::uint64_t> outer = root_inputs(rt.arena_, sc, walk, i, *memo);
  if (!outer) return 0;
  const bool unmarked = held && found->outer == *outer;
  std::optional<std::uint64_t> inputs;
  if (unmarked) {
    inputs = found->inputs;
    std::copy_n(kept.scene_slots.begin() + i, count, kept.next_scene_slots.begin() + i);
  } else {
    inputs = subtree_inputs(rt.arena_, rt.layout_, rt.motion_, sc, *outer, i, end, hinted ? kept.scene_slots.data() + found->node : nullptr,
                            kept.next_scene_slots.data() + i);
  }
  if (!inputs) return 0;
  // Over the last paint's scratch, only a subtree at its old place is taken over.
  const std::size_t kept_nodes = kept.in_place ? (found != nullptr && found->node == i ? sc.screen.size() : 0) : kept.screen.size();
  if (found != nullptr && found->inputs == *inputs && found->count == count &&
      std::size_t{found->node} + count <= kept_nodes && std::size_t{found->node} + count <= (kept.in_place ? rt.arena_.inherited.size() : kept.inherited.size()) && found->path && top.path &&
      (found->path.get() == top.path.get() || *found->path == *top.path)) {
    sr::Span& was = *found;
    sr::Run& run = walk.run;
    const bool same_place = was.node == i;
    // A subtree at its old place right after the run, whose parts follow the run's in the last
    // paint, joins it; any other ends it.
    const bool joins = same_place && run.open && run.end == i && run.draws_end == was.draws_begin && run.hits_end == was.hits_begin &&
                       run.areas_end == was.areas_begin && run.help_end == was.help_begin && run.icons_end == was.icons_begin;
    if (!joins) PaintSteps::copy_taken_run(rt, walk);
    paint::DisplayList& display = rt.paint_.display;
    // Every part's place is set below; the path is the node's own, moved out of the old span
    // when it is the same string, which this paint is the last to read.
    sr::Span now = std::move(was);
    now.node = i;
    if (now.path.get() != top.path.get()) now.path = top.path;
    if (same_place) {
      if (!run.open) {
        run = sr::Run{true, i, i, was.draws_begin, was.draws_begin, was.hits_begin, was.hits_begin, was.areas_begin, was.areas_begin,
                      was.help_begin, was.help_begin, was.icons_begin, was.icons_begin};
      }
      // Where the run's copy will put this subtree's parts: nothing is added between.
      now.draws_begin = static_cast<std::uint32_t>(display.draws.size()) + (was.draws_begin - run.draws_begin);
      now.hits_begin = static_cast<std::uint32_t>(display.hits.size()) + (was.hits_begin - run.hits_begin);
      now.areas_begin = static_cast<std::uint32_t>(display.hit_areas.size()) + (was.areas_begin - run.areas_begin);
      now.icons_begin = static_cast<std::uint32_t>(display.icon_keys.size()) + (was.icons_begin - run.icons_begin);
      now.help_begin = static_cast<std::uint32_t>(sc.help_candidates.size()) + (was.help_begin - run.help_begin);
      now.draws_end = now.draws_begin + (was.draws_end - was.draws_begin);
      now.hits_end = now.hits_begin + (was.hits_end - was.hits_begin);
      now.areas_end = now.areas_begin + (was.areas_end - was.areas_begin);
      now.icons_end = now.icons_begin + (was.icons_end - was.icons_begin);
      now.help_end = now.help_begin + (was.help_end - was.help_begin);
      run.end = end;
      run.draws_end = was.draws_end;
      run.hits_end = was.hits_end;
      run.areas_end = was.areas_end;
      run.help_end = was.help_end;
      run.icons_end = was.icons_end;
      kept.same_place.emplace_back(i, end);
    } else {
      now.draws_begin = static_cast<std::uint32_t>(display.draws.size());
      append_range(display.draws, kept.display.draws, was.draws_begin, was.draws_end);
      now.draws_end = static_cast<std::uint32_t>(display.draws.size());
      now.hits_begin = static_cast<std::uint32_t>(display.hits.size());
      append_range(display.hits, kept.display.hits, was.hits_begin, was.hits_end);
      now.hits_end = static_cast<std::uint32_t>(display.hits.size());
      now.areas_begin = static_cast<std::uint32_t>(display.hit_areas.size());
      append_range(display.hit_areas, kept.display.hit_areas, was.areas_begin, was.areas_end);
      now.areas_end = static_cast<std::uint32_t>(display.hit_areas.size());
      now.icons_begin = static_cast<std::uint32_t>(display.icon_keys.size());
      append_range(display.icon_keys, kept.display.icon_keys, was.icons_begin, was.icons_end);
      now.icons_end = static_cast<std::uint32_t>(display.icon_keys.size());
      // A help candidate's stamp counts the hit entries before it.
      now.help_begin = static_cast<std::uint32_t>(sc.help_candidates.size());
      for (std::uint32_t h = was.help_begin; h < was.help_end; ++h) {
        paint::HelpCandidate c = kept.help_candidates[h];
        c.stamp = c.stamp - was.hits_begin + now.hits_begin;
        sc.help_candidates.push_back(c);
      }
      now.help_end = static_cast<std::uint32_t>(sc.help_candidates.size());
      copy_scratch(rt.arena_.inherited, sc, kept, i, was.node, count);
    }
    sc.glyph_count += was.glyphs;
    if (was.glyphs != 0 || was.icons_end != was.icons_begin) walk.took_atlas = true;
    note_span(kept, std::move(now));
    ++kept.taken_spans;
    kept.taken_nodes += count;
    if (unmarked) ++kept.taken_marked;
    ++kept.taken_total;
    return count;
  }
  PaintSteps::copy_taken_run(rt, walk);
  // Walked: its records are noted for the next paint once its walk ends.
  const paint::DisplayList& display = rt.paint_.display;
  sr::Mark m;
  m.root = i;
  m.end = end;
  m.inputs = *inputs;
  m.outer = *outer;
  m.memo = *memo;
  m.depth = sc.scopes.size();
  m.draws = display.draws.size();
  m.hits = display.hits.size();
  m.areas = display.hit_areas.size();
  m.help = sc.help_candidates.size();
  m.icons = display.icon_keys.size();
  m.drops = display.drops.size();
  m.materials = display.materials.size();
  m.surfaces = display.surfaces.size();
  m.turns = sc.turns.size();
  m.layer_snaps = sc.glides.layer_snaps().size();
  m.glided = sc.glides.glided();
  m.glyphs = sc.glyph_count;
  m.videos = sc.video_signature;
  m.pulls = sc.video_pulls;
  m.clears = rt.layout_.text ? rt.layout_.text->glyph_atlas().clears() : 0;
  m.caret = display.caret.has_value();
  m.looping = rt.motion_.looping_active || rt.motion_.video_active;
  m.settling = rt.paint_.cache_settling;
  m.wake = rt.clock_.next_wake;
  walk.mark = m;
  return 0;
}

void PaintSteps::end_subtree_mark(RuntimeCore& rt, paint::CacheScope& cache, sr::Walk& walk, bool cache_open) {
  if (!walk.mark) return;
  const sr::Mark m = *walk.mark;
  walk.mark.reset();
  paint::Scratch& sc = rt.paint_.paint_scratch;
  // The subtree's own layer scopes close where the next node's walk would close them.
  while (sc.scopes.size() > m.depth) PaintSteps::close_paint_scope(rt, cache);
  const paint::DisplayList& display = rt.paint_.display;
  // A span carries records and regions; a subtree that drew media, materials, a caret or turns,
  // glided, looped, cached or cleared the atlas is walked again next time.
  const bool carried = !cache_open && sc.scopes.size() == m.depth && display.drops.size() == m.drops &&
                       display.materials.size() == m.materials && display.surfaces.size() == m.surfaces && sc.turns.size() == m.turns &&
                       sc.glides.layer_snaps().size() == m.layer_snaps && sc.glides.glided() == m.glided && !sc.glides.unsettled() &&
                       sc.video_signature == m.videos && sc.video_pulls == m.pulls &&
                       (rt.layout_.text ? rt.layout_.text->glyph_atlas().clears() : 0) == m.clears && display.caret.has_value() == m.caret &&
                       (rt.motion_.looping_active || rt.motion_.video_active) == m.looping && rt.paint_.cache_settling == m.settling &&
                       rt.clock_.next_wake == m.wake;
  if (!carried) return;
  sr::Span span;
  span.node = m.root;
  span.count = m.end - m.root;
  span.id = rt.arena_.nodes[m.root].id;
  span.inputs = m.inputs;
  span.outer = m.outer;
  span.memo = m.memo;
  span.path = rt.arena_.nodes[m.root].path;
  span.draws_begin = static_cast<std::uint32_t>(m.draws);
  span.draws_end = static_cast<std::uint32_t>(display.draws.size());
  span.hits_begin = static_cast<std::uint32_t>(m.hits);
  span.hits_end = static_cast<std::uint32_t>(display.hits.size());
  span.areas_begin = static_cast<std::uint32_t>(m.areas);
  span.areas_end = static_cast<std::uint32_t>(display.hit_areas.size());
  span.help_begin = static_cast<std::uint32_t>(m.help);
  span.help_end = static_cast<std::uint32_t>(sc.help_candidates.size());
  span.icons_begin = static_cast<std::uint32_t>(m.icons);
  span.icons_end = static_cast<std::uint32_t>(display.icon_keys.size());
  span.glyphs = sc.glyph_count - m.glyphs;
  note_span(rt.paint_.subtrees, std::move(span));
}

bool PaintSteps::end_subtree_reuse(RuntimeCore& rt, sr::Walk& walk) {
  sr::Kept& kept = rt.paint_.subtrees;
  kept.painted_edits = rt.motion_.scene.store.edits();
  kept.painted_presents = rt.motion_.scene.presents();
  if (!walk.on) {
    drop_next_spans(kept);
    return false;
  }
  // A page of the atlas cleared during the walk may have held glyphs of a span taken over.
  const std::uint64_t clears = rt.layout_.text ? rt.layout_.text->glyph_atlas().clears() : 0;
  if (walk.took_atlas && clears != walk.clears) {
    kept.valid = false;
    drop_next_spans(kept);
    kept.same_place.clear();
    kept.took_from = 0;
    ++kept.repaints;
    return true;
  }
  if (clears != walk.clears) kept.valid = false;
  return false;
}

}  // namespace kivra::runtime
