#pragma once
// What one frame's paint leaves for the renderer, the window host and input: the display list
// of draw records with its layer scopes, and the side lists of regions, all rebuilt every frame
// into buffers that keep their capacity.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kivra/render/rc.hpp"
#include "kivra/render/instance.hpp"
#include "kivra/runtime/paint/cache_layer.hpp"
#include "kivra/runtime/paint/pixel_snap.hpp"
#include "kivra/runtime/paint/turn.hpp"
#include "kivra/text/atlas.hpp"
#include "kivra/text/decorations.hpp"
#include "kivra/runtime/nodes/types.hpp"

namespace kivra::runtime::paint {

// A region input reads, in window points.
struct Region {
  types::NodeId id;
  Rc<const std::string> path;
  types::Rect rect;
  std::uint32_t before = 0;  // a drop region: the hit entries painted up to it
};
struct HelpRegion {
  types::NodeId id;
  types::Rect rect;
  std::string text;
  std::uint8_t kind = 0;  // 0 the node's own help, 1 the help of one of its text's links
  std::uint32_t link = 0;
};
// A help region as the walk found it; the stamp is the hit-list length before the node's own hits,
// so that what was painted over the node later cuts its help away.
struct HelpCandidate {
  types::Rect rect;
  types::NodeId id;
  std::uint32_t stamp = 0;
  std::uint8_t kind = 0;
  std::uint32_t link = 0;
};
// A system material the window host draws behind the node (at most four a frame).
struct MaterialRegion {
  types::Rect rect;  // points
  types::NodeId id;
  float radius = 0.0F;  // clamped to half the shorter side
  float alpha = 0.0F;
  std::uint8_t kind = 0;
  bool continuous = false;
};
inline constexpr std::size_t kMaterialLimit = 4;

struct DisplayList {
  std::vector<render::Instance> draws;
  std::vector<Region> hits;
  std::vector<Region> hit_areas;
  std::vector<HelpRegion> help;
  std::vector<Region> drops;
  std::vector<MaterialRegion> materials;
  std::optional<types::Rect> caret;  // for the input method, points
  // Native surfaces (media elements), each drawn before the record at its order.
  std::vector<render::SurfaceDraw> surfaces;
  // The icons drawn, each as its glyph record's key (`render::icon_key`).
  std::vector<std::pair<std::uint64_t, std::uint32_t>> icon_keys;

  // Empties every list and keeps its capacity.
  void clear();
};

// One open layer scope: the node that opened it and the draw-list length at that moment.
struct Scope {
  std::uint32_t node = 0;
  std::size_t draws = 0;
};

// The paint scratch a window keeps between frames.
struct Scratch {
  std::vector<Scope> scopes;
  // The frame's fold of every media element's player generation, drawn or culled, and the count
  // of frames pulled: a cached layer takes the part of it that its subtree added.
  std::uint64_t video_signature = 0;
  std::uint32_t video_pulls = 0;
  std::vector<std::uint32_t> subtree_ends;  // one past each node's last descendant
  std::vector<render::Vec4> screen;         // each painted node's drawn box, points (x, y, w, h)
  std::vector<types::Rect> unturned;        // a turned node's box before its turn, points (x0, y0, x1, y1)
  std::vector<float> stuck_shift;           // each node's own sticky shift on its sticky axis, points
  std::vector<float> snap_shift;            // how far pixel snapping moved each node's top edge, points
  // A drawn node's top edge where the scene presents it, before pixel snapping: what keeps a
  // scrolled element in place reads, so that the fraction of a pixel a glide adds stays paint's.
  float unsnapped_top(std::size_t i) const { return screen[i][1] - (i < snap_shift.size() ? snap_shift[i] : 0.0F); }
  // Growth rows: each row's shift from its laid-out top to where the shown heights above it put
  // it, and the height it is drawn at (-1: its laid-out height), points.
  std::vector<float> growth_offset;
  std::vector<float> row_height;
  // The height a growing, shrinking or not yet grown row clips its content to (-1: none), and
  // the rows that lift this frame with their lifts.
  std::vector<float> row_clip;
  std::vector<std::pair<std::uint32_t, float>> growth_lifts;
  std::vector<float> painted_scale;         // the zoom each node was drawn at
  std::vector<float> opacity;               // each node's opacity on screen, its ancestors' in it
  std::vector<std::uint8_t> visible;
  std::vector<std::optional<pixel_snap::SnapRecord>> snaps;  // what each snapped node hands its children
  pixel_snap::Glides glides;  // kept between frames: glides and layer ghosts of moving nodes
  std::vector<text::atlas::GlyphQuad> glyphs;  // one text's glyphs while it is painted
  std::vector<render::Vec4> stops;             // one gradient's premultiplied stop colours
  std::vector<text::decorations::PaintedDeco> decorations;  // one text's decorations while it is painted
  std::vector<text::pill_chips::PillIcon> pill_icons;
  std::uint64_t glyph_count = 0;               // glyphs drawn this frame, culled ones left out
  std::vector<turn::Turn> turns;         // this frame's turns; a node's inherited `turn` is its index + 1
  std::vector<render::Vec4> clip_radii;  // the rounded corners of the clip each node hands its children
  // Hover groups: each node's hover progress and whether a group has a translucent child.
  std::vector<float> hover;
  std::vector<std::uint8_t> translucent_child;
  // Cached layers: the entries and held hashes kept between frames, and this frame's marks.
  cache_layer::Caches caches;
  std::vector<std::uint8_t> cache_inside;
  std::vector<std::uint8_t> cache_dirty;
  std::vector<std::uint8_t> cache_uncacheable;
  std::vector<std::uint64_t> cache_state;
  std::vector<HelpCandidate> help_candidates;
  // The pieces of one help candidate left uncovered, and the next ones, as the help regions are
  // cut (left, top, right, bottom).
  std::vector<std::array<float, 4>> help_pieces;
  std::vector<std::array<float, 4>> help_next;
};

// Premultiplied `top` composited over premultiplied `under`.
render::Vec4 over(const render::Vec4& top, const render::Vec4& under);

// Positions compared across frames land on 1/64 of a device pixel, halves away from zero.
float quantise(float v, float scale);

}  // namespace kivra::runtime::paint

namespace kivra::runtime::scroll_edge {
// An edge fade eased in: its ramp's length, how far its band moves outward as a share of that
// length, and what is left of the ramp (1 - shift).
struct Partial {
  float length = 0.0F;
  float shift = 0.0F;
  float rest = 0.0F;
  friend bool operator==(const Partial&, const Partial&) = default;
};
// The fade `fade` when the share `fraction` of its ramp is covered by content: the band moves out
// along the inverse of the smoothstep curve, so the visible fade grows smoothly from nothing.
Partial partial(float fade, float fraction);
// A scroll view's edge fades (left, top, right, bottom), each eased by the content hidden past its
// edge: the length of each ramp and how far its band moves outward, as a share of that length.
struct Eased {
  std::array<float, 4> lengths{};
  std::array<float, 4> shifts{};
};
// Unchanged, with no shift, without a scroll position.
Eased eased(const std::array<float, 4>& lengths, const types::ScrollState* state);
}  // namespace kivra::runtime::scroll_edge
