#pragma once
// Memoised subtrees painted again as they were: a subtree whose memo handed back the same
// element, whose nodes stand where they stood and which inherits what it inherited at the last
// paint takes its span of records, regions and scratch over from that paint instead of walking
// its nodes. Anything it reads that changed paints it afresh, so the display list stays the one
// a full walk makes.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kivra/runtime/nodes/types.hpp"
#include "kivra_motion/props.hpp"
#include "kivra_motion/store/flat_map.hpp"
#include "kivra/runtime/paint/paint.hpp"

namespace kivra::runtime::paint::subtree_reuse {

// What one memoised subtree added to a paint: its nodes and the parts of each list it filled.
struct Span {
  std::uint32_t node = 0;   // the root's index in that paint
  std::uint32_t count = 0;  // nodes in the subtree, the root's included
  types::NodeId id;         // the root's
  std::uint64_t inputs = 0;
  std::uint64_t outer = 0;  // the part of `inputs` read at the root: its memo and its parent's hand
  std::uint64_t memo = 0;   // the part of `outer` its memo record gives, with the subtree's size
  Rc<const std::string> path;
  std::uint32_t draws_begin = 0;
  std::uint32_t draws_end = 0;
  std::uint32_t hits_begin = 0;
  std::uint32_t hits_end = 0;
  std::uint32_t areas_begin = 0;
  std::uint32_t areas_end = 0;
  std::uint32_t help_begin = 0;
  std::uint32_t help_end = 0;
  std::uint32_t icons_begin = 0;
  std::uint32_t icons_end = 0;
  std::uint64_t glyphs = 0;
};

// The lists' lengths and the walk's side effects when a subtree's walk began, to tell what it
// added and whether it touched anything a span cannot carry.
struct Mark {
  std::uint32_t root = 0;
  std::uint32_t end = 0;  // one past the subtree's last node
  std::uint64_t inputs = 0;
  std::uint64_t outer = 0;
  std::uint64_t memo = 0;
  std::size_t depth = 0;  // open layer scopes
  std::size_t draws = 0;
  std::size_t hits = 0;
  std::size_t areas = 0;
  std::size_t help = 0;
  std::size_t icons = 0;
  std::size_t drops = 0;
  std::size_t materials = 0;
  std::size_t surfaces = 0;
  std::size_t turns = 0;
  std::size_t layer_snaps = 0;
  std::uint32_t glided = 0;
  std::uint64_t glyphs = 0;
  std::uint64_t videos = 0;
  std::uint32_t pulls = 0;
  std::uint64_t clears = 0;
  bool caret = false;
  bool looping = false;
  bool settling = false;
  std::optional<double> wake;
};

// Subtrees taken over at their old places one after the other, whose lists' parts lie one
// after the other in the last paint too: their records and scratch are copied as one run when
// the walk leaves them, not subtree by subtree.
struct Run {
  bool open = false;
  std::uint32_t begin = 0;  // the nodes [begin, end), at the same places in both paints
  std::uint32_t end = 0;
  std::uint32_t draws_begin = 0;  // the last paint's parts of each list
  std::uint32_t draws_end = 0;
  std::uint32_t hits_begin = 0;
  std::uint32_t hits_end = 0;
  std::uint32_t areas_begin = 0;
  std::uint32_t areas_end = 0;
  std::uint32_t help_begin = 0;
  std::uint32_t help_end = 0;
  std::uint32_t icons_begin = 0;
  std::uint32_t icons_end = 0;
};

// One paint's reuse: whether the frame allows it, and the subtree being recorded.
struct Walk {
  bool on = false;           // subtrees are recorded, and may be taken over
  bool take = false;         // the last paint's spans stand for this frame's inputs
  std::uint64_t frame = 0;   // the frame's inputs outside the subtrees
  std::uint64_t clears = 0;  // the glyph atlas's clears when the walk began
  bool took_atlas = false;   // a span taken over draws glyphs or icons
  // The last paint's spans are taken over on the marks of what changed since (`Kept::touched`),
  // without fingerprinting their nodes again.
  bool marked = false;
  // The parent whose inputs were printed last in this walk, and their print.
  std::uint32_t parent = UINT32_MAX;
  std::uint64_t parent_inputs = 0;
  std::optional<Mark> mark;
  Run run;  // taken over and not yet copied
  // Where the last paint's span of the next subtree most likely is: siblings met one after the
  // other were recorded one after the other.
  std::uint32_t span_hint = 0;
};

// Kept between paints: the last paint's display list, scratch and spans.
struct Kept {
  bool enabled = true;  // off: every paint walks every node (for comparing, and measuring)
  std::uint64_t frame = 0;
  bool valid = false;
  // In the order the paint recorded them; each list keeps its room, so that a paint that records
  // as many spans as the last allocates nothing.
  std::vector<Span> spans;
  std::vector<Span> next;
  // A paint notes each span by its root's place (`next_span_at`, one entry a node), which is where
  // the next paint finds the spans of subtrees that stayed; the table by the root's id, for
  // subtrees that moved, is filled only when a paint first asks it.
  std::vector<std::uint32_t> span_at;
  std::vector<std::uint32_t> next_span_at;
  kivra_motion::store::FlatMap<types::NodeId, std::uint32_t, kivra_motion::store::Fx> span_of;
  bool span_of_filled = false;
  // The scene slot of each node a span covers, by its place in the last paint (and in this one):
  // a subtree's fingerprint reads each node's presented pose, and the slot found there last time
  // answers without a lookup while the scene still holds the node in it.
  std::vector<std::uint32_t> scene_slots;
  std::vector<std::uint32_t> next_scene_slots;
  // The marks of this paint's nodes that may read otherwise than at the last paint, as counts: a
  // node is marked unless the commit between left it as it was, and the scene presented it not
  // and moves none of its values. `touched[j]` counts the marked nodes before `j` (one entry
  // more than the nodes), so that a subtree asks whether any of its nodes is marked in O(1).
  std::vector<std::uint32_t> touched;
  // The same counts of the nodes a track moves or waits to move: a subtree with one is walked.
  std::vector<std::uint32_t> moving;
  // What the scene had presented and vacated as the last paint began.
  std::uint64_t painted_presented = 0;
  std::uint64_t painted_vacated = 0;
  // The per-node scratch of the last paint that a subtree's walk reads beside its nodes: the
  // marks hold while this paint's is the same.
  std::vector<float> growth_offset;
  std::vector<float> row_height;
  std::vector<float> row_clip;
  std::vector<float> hover;
  std::vector<std::uint8_t> cache_inside;
  std::vector<std::uint8_t> translucent_child;
  std::vector<std::uint8_t> elided;
  DisplayList display;
  // The last paint's inherited states: a commit moves them here from the arena as it blanks the
  // arena's (`inherited_handed`), and otherwise the next paint does, so that they are carried
  // once, not copied at every paint's end.
  std::vector<types::Inh> inherited;
  bool inherited_handed = false;
  // Whether `inherited` holds blank states only: a paint over the last one's scratch kept that
  // paint's states in the arena and left here the blank ones the commit before it made.
  bool inherited_blank = false;
  // Whether every commit since the last paint left each node at its place; and whether this paint
  // writes its per-node scratch over that paint's (the entries above from `screen` on then stand
  // unused). A subtree that moved is walked then, whatever the commits said.
  bool places_held = true;
  bool in_place = false;
  std::vector<render::Vec4> screen;
  std::vector<types::Rect> unturned;
  std::vector<float> stuck_shift;
  std::vector<float> snap_shift;
  std::vector<float> painted_scale;
  std::vector<float> opacity;
  std::vector<std::uint8_t> visible;
  std::vector<std::optional<pixel_snap::SnapRecord>> snaps;
  std::vector<render::Vec4> clip_radii;
  std::vector<HelpCandidate> help_candidates;
  // The last paint's count of subtrees and nodes taken over, and every paint's since the start.
  std::uint32_t taken_spans = 0;
  std::uint32_t taken_nodes = 0;
  std::uint32_t taken_marked = 0;  // of the last paint's spans, those taken on the marks alone
  std::uint64_t taken_total = 0;
  std::uint64_t repaints = 0;  // paints walked again because the atlas cleared under a span taken over
  // This paint's number and the commit and arena it painted; and when it took spans over, the
  // same of the paint it took them from (`took_from` 0 when it took none). `same_place` holds
  // the runs of nodes [first, second) taken over at the places they had in that paint, in arena
  // order: the element listing made after that paint still answers for their entries.
  std::uint64_t painted = 0;
  std::uint64_t painted_commit = 0;
  std::uint64_t painted_arena = 0;
  std::uint64_t took_from = 0;
  std::uint64_t took_from_commit = 0;
  std::uint64_t took_from_arena = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> same_place;
  // The store's writes and the scene's presenting passes as each of those paints ended.
  std::uint64_t painted_edits = 0;
  std::uint64_t painted_presents = 0;
  std::uint64_t took_from_edits = 0;
  std::uint64_t took_from_presents = 0;
};

}  // namespace kivra::runtime::paint::subtree_reuse
