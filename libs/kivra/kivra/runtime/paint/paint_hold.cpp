// Holding the last paint: a still frame in which nothing paint reads has changed keeps the last
// display list, its regions and scratch, instead of walking every node again.

#include <bit>
#include <functional>

#include "kivra/runtime/paint/fingerprint.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

namespace {

using paint::Fingerprint;

// A fingerprint of one entry of an unordered map, summed so that the map's order does not count.
std::uint64_t entry_print(std::uint64_t a, std::uint64_t b) {
  Fingerprint f;
  f.word(a);
  f.word(b);
  return f.h;
}

}  // namespace

void PaintSteps::print_interaction(paint::Fingerprint& f, const RuntimeCore& rt) {
  f.word(rt.pointer_.pointer ? 1 : 0);
  if (rt.pointer_.pointer) f.pair(rt.pointer_.pointer->x, rt.pointer_.pointer->y);
  f.word(rt.pointer_.press ? 1 : 0);
  f.maybe_text(rt.pointer_.pressed_path);
  f.maybe_text(rt.pointer_.dragged_path);
  const records::FileDrag& files = rt.file_drag_;
  f.word(files.file_drag_paths.size() * 4U + (files.file_drag_hovering ? 2U : 0U) + (files.file_drag_accepts ? 1U : 0U));
  f.maybe_text(files.file_drag_target);
  f.word(files.drag_point ? 1 : 0);
  if (files.drag_point) f.pair(files.drag_point->x, files.drag_point->y);
  f.word(rt.hover_.hovered_paths.size());
  for (const std::string& path : rt.hover_.hovered_paths) f.text(path);
  f.maybe_text(rt.focus_.focused_path);
  f.word(rt.focus_.focused_link ? *rt.focus_.focused_link + 1ULL : 0ULL);
  const auto& sel = rt.selection_.selection;
  f.maybe_text(sel.anchor_path);
  f.maybe_text(sel.focus_path);
  f.word(sel.anchor_offset);
  f.word(sel.focus_offset);
  f.word(sel.selecting ? 1 : 0);
}

std::uint64_t PaintSteps::paint_inputs(const RuntimeCore& rt) {
  Fingerprint f;
  f.word(rt.arena_.commit_count);
  f.word(rt.arena_.arena_generation);
  f.word(rt.focus_.focus_moves);
  f.word(rt.arena_.nodes.size());
  const auto& committed = rt.commit_.retained_tree.nodes;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    // The node's words are spread by multipliers of their own and summed, so that only one
    // step a node waits for the one before it.
    const types::Node& node = rt.arena_.nodes[i];
    const el::El* const element = node.leaving ? NodeSteps::painted_element(rt, i) : (i < committed.size() ? &committed[i].element() : nullptr);
    const auto pair = [](float a, float b) {
      return std::uint64_t{std::bit_cast<std::uint32_t>(a)} | (std::uint64_t{std::bit_cast<std::uint32_t>(b)} << 32U);
    };
    const std::uint64_t marks = (std::uint64_t{node.flags} << 34U) | (std::uint64_t{node.parent} << 2U) | (node.leaving ? 2U : 0U) |
                                (node.hidden ? 1U : 0U);
    const std::uint64_t own = node.id.value * 0x9e3779b97f4a7c15ULL + marks * 0xc2b2ae3d27d4eb4fULL +
                              pair(node.box.x0, node.box.y0) * 0x165667b19e3779f9ULL + pair(node.box.x1, node.box.y1) * 0x27d4eb2f165667c5ULL +
                              pair(node.background.r, node.background.g) * 0x94d049bb133111ebULL +
                              pair(node.background.b, node.background.a) * 0xbf58476d1ce4e5b9ULL +
                              static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node.text.get())) * 0xff51afd7ed558ccdULL +
                              static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(element)) * 0xc4ceb9fe1a85ec53ULL;
    f.word(own ^ (own >> 31U));
  }
  f.word(rt.layout_.text_layouts.size());
  for (const text::SharedLayout& layout : rt.layout_.text_layouts) f.address(layout.get());
  // Scroll offsets, and the slack an overscroll shows.
  std::uint64_t scrolls = 0;
  for (const auto& [id, st] : rt.scrolling_.scrolls) {
    Fingerprint s;
    s.real(st.x);
    s.real(st.y);
    s.real(st.slack.amount());
    scrolls += entry_print(id.value, s.h);
  }
  f.word(scrolls);
  f.word(rt.scrolling_.scrolls.size());
  // The pointer, the press and the interaction states paint colours by.
  PaintSteps::print_interaction(f, rt);
  // The window: its size, scale and look.
  const records::Window& w = rt.window_;
  f.real(w.width);
  f.real(w.height);
  f.real(w.pixel_scale);
  f.real(w.titlebar_inset);
  f.word(static_cast<std::uint64_t>(w.appearance));
  f.word((w.srgb_output ? 1U : 0U) | (w.visible ? 2U : 0U) | (w.reduced_motion ? 4U : 0U) | (w.transparent_background ? 8U : 0U) |
         (w.window_focus ? (*w.window_focus ? 16U : 32U) : 0U));
  for (const color::Color& c : w.accent_colors) f.colour(c);
  // What the drawn glyphs and cached layers stand on.
  f.address(rt.layout_.text.get());
  if (rt.layout_.text) f.word(rt.layout_.text->glyph_atlas().clears());
  std::uint64_t retained = 0;
  for (const auto& [id, hash] : rt.paint_.paint_scratch.caches.retained) retained += entry_print(id.value, hash);
  f.word(retained);
  f.word(rt.paint_.paint_scratch.caches.retained.size());
  // The motion scene's counts: a node that began leaving, left or was presented anew.
  f.word(rt.motion_.scene.departures());
  f.word(rt.motion_.scene.vacated());
  f.word(rt.motion_.scene.presents());
  f.word(rt.paint_.icon_quads ? 1 : 0);
  // The pending timers: one coming due is a frame that may show something new.
  f.word(rt.clock_.wakes.size());
  for (const double at : rt.clock_.wakes) f.real(at);
  return f.h;
}

bool PaintSteps::paint_still(const RuntimeCore& rt) {
  const paint::Scratch& sc = rt.paint_.paint_scratch;
  // Media elements show pictures that arrive without a commit, culled ones included.
  const bool media = sc.video_pulls != 0 || sc.video_signature != 0 || !rt.paint_.display.surfaces.empty();
  return !media && !rt.motion_.looping_active && !rt.motion_.video_active && !rt.paint_.cache_settling && !sc.glides.unsettled() &&
         !rt.clock_.next_wake && rt.motion_.loops.empty() && !rt.motion_.scene.animating() && !rt.motion_.scene.store.running() &&
         rt.flight_.flights.empty() && rt.flight_.text_flights.empty() && rt.flight_.launches.launched.empty() &&
         rt.growth_.fold_holds.empty() && !rt.hover_.tooltip && rt.scrolling_.keeps.empty() && rt.scrolling_.reveals.empty();
}

bool PaintSteps::last_paint_holds(const RuntimeCore& rt) {
  return rt.paint_.holdable && PaintSteps::paint_still(rt) && PaintSteps::paint_inputs(rt) == rt.paint_.held_inputs;
}

}  // namespace kivra::runtime
