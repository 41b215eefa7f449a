#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace paint {
struct Fingerprint;
struct PaintFrame;
struct PaintOrder;
struct CacheScope;
struct WalkNode;
struct NodeMotion;
struct NodeBox;
struct NodeCull;
struct NodeLayers;
}  // namespace paint
namespace soft_edges {
struct Fade;
}  // namespace soft_edges

// The steps of the runtime's paint/ room, over the runtime they are handed.
struct PaintSteps {
  // --- Paint.
  // Holding the last paint: the fingerprint of everything paint reads that can change while
  // nothing is queued (the arena's nodes and elements, scroll offsets, the pointer, hover,
  // focus and selection, the window's size, scale and look, the glyph atlas's clears, the kept
  // cached layers and the pending timers); whether the last paint may stand for this frame.
  static std::uint64_t paint_inputs(const RuntimeCore& rt);
  // The pointer, a press or drag, hover, focus and selection, fed to a paint fingerprint.
  static void print_interaction(paint::Fingerprint& f, const RuntimeCore& rt);
  static bool paint_still(const RuntimeCore& rt);
  static bool last_paint_holds(const RuntimeCore& rt);
  // Paint's growth pre-pass: the rows of each growth list are drawn at the heights their tracks
  // show, each one below the shown heights of the rows above it.
  static void paint_growth_rows(const RuntimeCore& rt, paint::Scratch& sc);
  // Moves the content of each row with a running slide by the slide's offset.
  static void paint_content_slides(const RuntimeCore& rt, paint::Scratch& sc);
  // After the walk: the help regions from the walk's candidates, the tool tip's target under the
  // pointer, and its bubble above everything once its delay has passed.
  static void build_help_regions(RuntimeCore& rt);
  static void track_tooltip(RuntimeCore& rt);
  static void paint_tooltip(RuntimeCore& rt);
  // Hover groups: fills each node's hover progress and the groups' translucent-child flags;
  // answers whether any node is a group. A group member's opacity is multiplied by its mix.
  static bool hover_groups(RuntimeCore& rt, std::uint32_t count);
  static float group_mix(const RuntimeCore& rt, std::uint32_t node);
  // Cached layers: the marks pre-pass (answers the environment key), the settling of a cached
  // root's entry, and the layers the renderer kept at its last prepare.
  static std::uint64_t cache_marks(RuntimeCore& rt, std::uint32_t count);
  static void settle_cached_root(RuntimeCore& rt, types::NodeId id, float raster, bool dirty);
  // Appends the node's shape, image, icon or text to the draw list.
  static void paint_content(RuntimeCore& rt, std::uint32_t node, const content::ContentArgs& args);
  static void paint_text(RuntimeCore& rt, std::uint32_t node, const content::ContentArgs& args, const color::Color& colour);
  // How much of a revealing text's glyph at `offset` shows now (0 hidden, 1 whole).
  static float reveal_factor(RuntimeCore& rt, const word_reveal::RevealState& reveal, std::uint64_t offset);
  // The caret of a text input at `node` painted with `args`: the rectangle content painting draws
  // (device pixels) and the one the input method is told (points), as x, y, width, height. False
  // when the node has no laid-out text or no input.
  static bool input_caret_of(RuntimeCore& rt, std::uint32_t node, const content::ContentArgs& args, render::Vec4& drawn, render::Vec4& ime);
  // A text's chips, span decorations, highlights and strikes, then its chips' icons; the layout's
  // origin lands at the text's origin, off the grid as its glyphs are, and its lengths are scaled
  // by z. The ranges of an elided text are
  // carried over to the shortened text its layout shows.
  static void paint_decorations(RuntimeCore& rt, const el::text_spec::TextSpec& spec, const text::Layout& layout, const color::Color& colour,
      const content::TextOrigin& origin, float z, float s, const render::Vec4& clip,
      const content::ContentArgs& args,
      const links::LinkFx& fx, const std::optional<text_layout::Elision>& cut,
      const word_reveal::RevealState* reveal = nullptr);
  // The placeholder of an empty input, at the text's origin.
  static void paint_placeholder(RuntimeCore& rt, const el::text_spec::TextSpec& spec, const el::InputRecord& input,
      const content::ContentArgs& args, const content::TextOrigin& origin, float raster, float z,
      float f);

  // --- Exit masks, for hit testing.
  // Appends the key paths whose first node that is really there (not exiting, its whole chain in
  // the scene) waits before its hover changes, in input order.
  static void hover_delay_filter(const RuntimeCore& rt, std::span<const std::string> paths, std::vector<std::string>& out);

  // --- Leaving texts. Beside `leaving_elements`, by id: the text a kept leaving node was last
  // laid out to, how it was cut and its text insets (left, top, right, bottom, points), so that
  // its text shows where and as it was through its exit. Renewed by each commit, dropped by the
  // sweep with the node.
  static RuntimeCore::PaintedText painted_text(const RuntimeCore& rt, std::uint32_t node);

  // --- Element flights and the node paint order.
  static RuntimeCore::FlightPaint flight_paint(RuntimeCore& rt, std::uint32_t node, const types::Inh& parent);
  // A raised node (a flier) is painted after its ancestors' scopes have closed: under a rotated
  // ancestor it opens their turned layers again, outermost first, so that it is drawn turned with
  // the place it belongs to. A launched one keeps no ancestor clip.
  static void reopen_turned_ancestors(RuntimeCore& rt, std::uint32_t node);

  // The paint walk's steps: its start (what the whole walk reads) and order, its scopes and
  // regions, and each node's steps in turn (opacity, box, pixels, culling, layers, drawing,
  // records, children), each handed the records it reads and the ones it settles.
  static paint::PaintFrame begin_paint_pass(RuntimeCore& rt);
  static paint::PaintOrder paint_order(const RuntimeCore& rt, const paint::PaintFrame& frame);
  static void close_paint_scope(RuntimeCore& rt, paint::CacheScope& cache);
  static void open_paint_scope(RuntimeCore& rt, std::uint32_t node, const render::Instance& opener);
  static void push_paint_regions(RuntimeCore& rt, const paint::PaintFrame& frame, std::uint32_t i, const types::Rect& drawn);
  static bool place_anchored(RuntimeCore& rt, const paint::PaintFrame& frame, std::uint32_t i, const el::Anchor& spec, types::Inh& from);
  static void note_paint_loop(RuntimeCore& rt, const paint::NodeMotion& motion);
  static void paint_node(RuntimeCore& rt, const paint::PaintFrame& frame, paint::CacheScope& cache, std::uint32_t i, bool launched_any);
  static void blank_node_scratch(RuntimeCore& rt, std::uint32_t i);
  // Memoised subtrees taken over from the last paint: the frame's start (the last paint's lists
  // and scratch kept aside, answering whether the arena's inherited states need no blanking: blank, or the last paint's in place), what the
  // frame allows, a subtree's root met in the walk (answers how many nodes it took over; 0 when it
  // walks the subtree, then recorded), the end of a recorded subtree's walk, and the walk's end
  // (answers whether the paint must walk again without reuse).
  static bool keep_last_paint(RuntimeCore& rt);
  static paint::subtree_reuse::Walk begin_subtree_reuse(RuntimeCore& rt, bool launched_any, const paint::PaintFrame& frame);
  static std::uint32_t meet_subtree(RuntimeCore& rt, paint::subtree_reuse::Walk& walk, const std::vector<std::uint32_t>& order,
                                    std::uint32_t k, std::uint32_t i, bool cache_open, bool elided);
  // Copies the run of subtrees taken over but not yet copied; the walk calls it before anything
  // else reads or adds to the lists or the scratch.
  static void copy_taken_run(RuntimeCore& rt, paint::subtree_reuse::Walk& walk);
  static void end_subtree_mark(RuntimeCore& rt, paint::CacheScope& cache, paint::subtree_reuse::Walk& walk, bool cache_open);
  static bool end_subtree_reuse(RuntimeCore& rt, paint::subtree_reuse::Walk& walk);
  static bool weigh_node_opacity(RuntimeCore& rt, const paint::WalkNode& at, paint::NodeMotion& motion, types::Inh& inh);
  static bool place_node_box(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at, const paint::NodeMotion& motion,
                             paint::NodeBox& placed, types::Inh& inh);
  static void snap_node_box(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at, paint::NodeBox& placed);
  static void cull_node(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at, const paint::NodeMotion& motion,
                        const paint::NodeBox& placed, paint::NodeCull& cull);
  static void open_node_layers(RuntimeCore& rt, const paint::PaintFrame& frame, paint::CacheScope& cache, const paint::WalkNode& at,
                               const paint::NodeMotion& motion, const paint::NodeBox& placed, paint::NodeCull& cull,
                               paint::NodeLayers& layers, types::Inh& inh);
  static bool open_cached_layer(RuntimeCore& rt, const paint::PaintFrame& frame, paint::CacheScope& cache, const paint::WalkNode& at,
                                const paint::NodeMotion& motion, const paint::NodeBox& placed, paint::NodeCull& cull,
                                const soft_edges::Fade& fade, const render::Vec4& inner_clip);
  static void draw_node(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at, const paint::NodeMotion& motion,
                        const paint::NodeBox& placed, const paint::NodeLayers& layers);
  static void draw_node_box(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at, const paint::NodeMotion& motion,
                            const paint::NodeBox& placed, const paint::NodeLayers& layers, const el::focus::FocusSpec* focus,
                            bool focused);
  static void draw_node_focus_ring(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at,
                                   const paint::NodeBox& placed, const paint::NodeLayers& layers, const el::focus::FocusSpec* focus);
  static void draw_node_content(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at, const paint::NodeMotion& motion,
                                const paint::NodeBox& placed, const paint::NodeLayers& layers, bool focused);
  static void finish_node_records(RuntimeCore& rt, const paint::WalkNode& at, const paint::NodeCull& cull, const paint::NodeLayers& layers);
  static void clip_node_children(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::CacheScope& cache, const paint::WalkNode& at,
                                 const paint::NodeBox& placed, const paint::NodeCull& cull, const paint::NodeLayers& layers,
                                 types::Inh& inh);
};

}  // namespace kivra::runtime
