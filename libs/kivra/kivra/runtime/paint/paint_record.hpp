#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// The display list paint builds each frame, its scratch and caches, the exit mask and the paint
// order.
struct Paint {
  bool cache_settling = false;  // a cached layer's raster scale is still settling: another frame follows

  std::function<std::optional<blend::AtlasQuad>(const text::icon::Icon&, std::uint32_t, float, float)> icon_quads;
  paint::DisplayList display;
  paint::Scratch paint_scratch;
  render::PaintResources no_text_resources;  // a window without a text system draws no glyphs
  // The images this window paints; the host uploads its dirty pages before each frame's prepare.
  pixels::ImageAtlas image_atlas;
  bool last_paint_timed = false;
  // The last display list stands for a still frame: `held_inputs` fingerprints what its paint
  // read, and `holdable` says that nothing it drew follows the clock (no motion, loop, video,
  // settling layer, glide, timer or tool tip). A quiet frame whose fingerprint matches keeps it.
  std::uint64_t held_inputs = 0;
  bool holdable = false;
  std::uint64_t paints_held = 0;  // frames that kept the last display list
  // The last paint's memoised subtrees, which the next paint takes over where nothing they read
  // changed.
  paint::subtree_reuse::Kept subtrees;

  exit_mask::ExitMask exit_mask;

  // Set by the commit: some element is back-placed among its siblings; some node is a raised root.
  bool back_placed_children = false;
  bool flagged_roots = false;
  // Paint's and picking's walk: empty for arena order; the first `node_order_main` entries are the
  // main tree, the rest the raised walks, whose roots (sorted) are `raised_roots`.
  std::vector<std::uint32_t> node_order;
  std::uint32_t node_order_main = 0;
  std::vector<std::uint32_t> raised_roots;

  void invalidate_exit_mask() { exit_mask.valid = false; }

  // A node's opacity on screen at the last paint, every ancestor's and transition's in it; 0 for a
  // node that paint did not reach.
  float drawn_opacity(std::uint32_t n) const {
    return n < paint_scratch.opacity.size() ? paint_scratch.opacity[n] : 0.0F;
  }
};

}  // namespace kivra::runtime::records
