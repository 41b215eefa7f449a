#pragma once
// What the element listing keeps between listings: each node's element facts by arena position,
// and the last listing with the stamp of what it was made from.

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

// The role a node lists whose element names none.
inline constexpr char kListedGroupRole[] = "group";

// The element node p is listed from: its committed one, or for a node kept behind the new ones
// while it leaves, the one it left with, as paint draws them. None while the retained tree does
// not list the arena's new nodes (a commit stopped half way).
inline const el::El* listed_element(const RuntimeCore& rt, std::uint32_t p) {
  if (const el::El* e = rt.element_of(p)) return e;
  const std::size_t built = rt.commit().retained_tree.nodes.size();
  const bool leaving_behind = built < rt.arena().nodes.size() && rt.arena().nodes[built].leaving && (built == 0 || !rt.arena().nodes[built - 1].leaving);
  if (!leaving_behind || p >= rt.arena().nodes.size()) return nullptr;
  return NodeSteps::painted_element(rt, p);
}

// What the listing reads of one node's element, in one small record instead of the element's
// many lines.
struct ListedFact {
  const el::El* built = nullptr;  // the element noted; none for a node without one
  // The node's texts as the listing shows them, copied once into the facts' own texts when the
  // facts are noted, so that a listing points at them instead of copying them again. A fact read
  // from the element alone has none (`noted` is false).
  elements::ListedString path;
  elements::ListedText key;
  elements::ListedText label_text;
  elements::ListedText help_text;  // its help, whether or not it shows now
  elements::ListedString role_text;
  const std::string* label = nullptr;
  const std::string* help = nullptr;  // its help, whether or not it shows now
  const char* role = nullptr;
  const char* static_name = nullptr;
  // Its trace namespace and its text's style colour, kept with the texts above when the facts
  // are noted, so that a listing points at them too; a fact read from the element alone reads
  // them from the element (`has_names`, `has_text`).
  elements::ListedValue<std::pair<const char*, const char*>> names;
  elements::ListedValue<color::Color> text_color;
  std::optional<std::uint32_t> level;
  std::uint16_t intent = 0;  // its handlers' (a handful of bits)
  // The entry flags its element alone sets (inert while disabled, drag out, item selected), as
  // `elements::flag_bits` places them: a listing ORs in the rest.
  std::uint16_t entry_flags = 0;
  std::optional<bool> expanded;
  bool has_names : 1 = false;
  bool has_text : 1 = false;  // a text part
  bool concealed : 1 = false;
  bool disabled : 1 = false;
  bool drag_out : 1 = false;
  bool takes_focus : 1 = false;  // a focusable focus part or an input
  bool item_selected : 1 = false;
  bool highlight : 1 = false;
  bool help_when_cut : 1 = false;
  bool draws_box : 1 = false;  // a visible fill or border of its own
  bool anchored : 1 = false;   // placed against an anchor, which it steps up to
  bool noted : 1 = false;      // the texts above are set
  // Noted, with an element and no anchor: it steps up to its parent unless it leaves. One bit,
  // set when the facts are noted, in place of three tests a node on every walk.
  bool steps_plainly : 1 = false;
  // Noted, neither focusable nor with a help: what the listing's short road asks of the element.
  bool plain : 1 = false;

  ListedFact() = default;
  // What the listing reads of `built`, made where it goes.
  explicit ListedFact(const el::El* built);
  static ListedFact of(const el::El* built) { return ListedFact(built); }
};

// The trace namespace of an element that has one, and the style colour of an element with a
// text part, as the listing reads them.
std::pair<const char*, const char*> listed_names_of(const el::El& e);
color::Color listed_text_color_of(const el::El& e);

// Each arena position's facts, as the commit or sweep numbered `commit`/`arena` left them.
struct records::Listing::ListedFacts {
  std::vector<ListedFact> rows;
  std::vector<ListedFact> spare;  // the rows before the last noting, while they are read
  // The node each row was noted for, beside the rows, which a listing reads without them.
  std::vector<types::NodeId> ids;
  std::vector<types::NodeId> spare_ids;
  // The rows' texts. A listing that points into them holds them, so a new noting starts new ones
  // rather than writing over these.
  std::shared_ptr<const elements::ListedTexts> texts;
  std::uint64_t commit = 0;
  std::uint64_t arena = 0;
  // Per row, the looks the node's tracks can show and whether it has any track (the listing's
  // bits), noted while the store links and unlinks no track: `looks_links` is its count then.
  std::vector<std::uint8_t> looks;
  std::uint64_t looks_links = 0;
  bool looks_noted = false;
  // Per row, the intent its entry lists: its own and what the nodes it steps up through hand
  // down. Noted by a walk in which every node stepped up to its parent, which depends on the
  // arena and the rows alone; read while the window is plain and at rest, where nothing else is
  // handed down.
  // The first walk after a noting leaves them to the next, so that a window listed once after
  // each change pays nothing for them.
  std::vector<std::uint32_t> intents;
  bool intents_noted = false;
  bool walked = false;  // a walk has read these rows
  // The listing index's records before its last noting, while they are read.
  std::vector<records::Listing::ListedRecord> spare_records;
  // The runs commit `handed_commit` took over whole from the arena before it, elements unchanged,
  // as it handed them to the listing.
  std::vector<memo_reuse::ReusedSpan> handed;
  std::uint64_t handed_commit = 0;
  // The runs of nodes commit `kept_commit` found unchanged, each new element reading as the
  // element its earlier row was noted from: their rows are taken over with the new elements.
  std::vector<memo_reuse::ReusedSpan> kept;
  std::uint64_t kept_commit = 0;
  // A listing read these rows since they were noted: only then does the next commit note the
  // rows of the arena it makes, so that a window listed once pays nothing for the commits after.
  bool listed = false;

  // The row of node p while the arena and its element are the ones noted, else none.
  const ListedFact* at(const RuntimeCore& rt, std::uint32_t p) const {
    return rows[p].built == listed_element(rt, p) ? &rows[p] : nullptr;
  }
  bool current(const RuntimeCore& rt) const {
    return commit == rt.arena().commit_count && arena == rt.arena().arena_generation && rows.size() == rt.arena().nodes.size();
  }
};

// Tells the listing which runs of nodes the commit under way took over whole from the arena
// before it, elements and all (rows a memo handed back, kept rows of a list), so that the next
// noting takes their rows over instead of reading their elements again. Called while the
// commit's runs are still known; a listing never noted has nothing to take them over from.
void hand_listing_runs(const RuntimeCore& rt, std::span<const memo_reuse::ReusedSpan> runs);

// Tells the listing, from the commit's node pass, that new node `now_at`, element `now`, is old
// node `was_at`, whose element `then` the commit found unchanged in it. When the row noted from
// `then` is the one `now` gives, the next noting takes it over instead of reading `now` again; a
// row that stays at its place takes `now` at once, while the commit holds it.
// Called in arena order; a listing never noted, or noted for another arena, has nothing to keep.
void keep_listed_row(const RuntimeCore& rt, std::uint32_t now_at, std::size_t was_at, const el::El& then, const el::El& now);

// Notes the rows of the arena the commit just made, from the rows it kept as it went, while a
// listing read the rows of the arena it started from: the first listing after it then finds
// them current. Called once the commit has numbered its arena; any other window pays nothing.
void note_committed_facts(const RuntimeCore& rt);

// The counters and values that move with every change an entry reads. Two equal stamps mean
// the listing made at the first answers at the second.
struct ListingStamp {
  std::uint64_t generation = 0;
  std::uint64_t commits = 0;
  std::uint64_t arena = 0;
  std::uint64_t frames = 0;  // the frame passes that moved anything (`moving_frames`)
  std::uint64_t paints = 0;
  std::uint64_t focus_moves = 0;
  std::uint64_t links = 0;
  std::uint64_t departures = 0;
  std::uint64_t presents = 0;      // the scene's presenting passes
  std::uint64_t track_writes = 0;  // the store's writes that may change values and clocks
  std::uint64_t scene_size = 0;
  std::uint64_t nodes = 0;
  const void* arena_data = nullptr;
  double scene_time = 0.0;
  double now = 0.0;
  float width = 0.0F;
  float height = 0.0F;
  float pixel_scale = 0.0F;
  std::uint64_t selection_anchor = 0;
  std::uint64_t selection_focus = 0;
  std::uint64_t tables = 0;  // the sizes of the motion tables an entry reads, mixed
  std::uint64_t moved = 0;   // scroll offsets and flights, mixed
  bool selecting = false;
  bool focus_visible = false;
  bool reduced_motion = false;

  static ListingStamp of(const RuntimeCore& rt);
  friend bool operator==(const ListingStamp&, const ListingStamp&) = default;
};

// What the nodes a node steps up through handed down to it, or what it hands down, as one
// listing's walk worked it out: kept by node so that a later walk can tell whether a subtree
// inherits what it inherited then.
struct ListedHands {
  std::array<float, 2> shift{};
  std::uint32_t intent = 0;
  std::uint32_t bits = 0;
  friend bool operator==(const ListedHands&, const ListedHands&) = default;
};

struct records::Listing::ListingKeep {
  ListingStamp stamp;
  std::optional<std::string> focused_path;
  std::optional<std::string> anchor_path;
  std::optional<std::string> focus_path;
  elements::ElementListing listing;
  // What a later listing needs to write over this one in place, while the paint after it took
  // some memoised subtrees over at their places: each node's entry (`kNoEntry` for none), what
  // it inherited and handed down, and how the walk carried them (`ListingMode`). Patchable only
  // for a plain window without a selected text.
  static constexpr std::uint32_t kNoEntry = 0xffffffffU;
  std::vector<std::uint32_t> entry_of;
  std::vector<ListedHands> above;
  std::vector<ListedHands> handed;
  std::uint8_t mode = 0;
  bool patchable = false;
  bool stepped = false;  // made with no input since the frame step before it
  std::uint32_t patches = 0;  // listings written over this one since it was made afresh

  bool answers(const RuntimeCore& rt) const {
    return stamp == ListingStamp::of(rt) && focused_path == rt.focus().focused_path &&
           anchor_path == rt.selection().selection.anchor_path && focus_path == rt.selection().selection.focus_path;
  }
};

}  // namespace kivra::runtime
