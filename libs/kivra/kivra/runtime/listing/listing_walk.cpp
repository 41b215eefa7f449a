// One listing's walk over the committed arena and the last paint: each node's entry, read from
// its noted facts and what the nodes above it hand down, a whole listing or a patch of one.

#include "kivra/runtime/listing/elements.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <unordered_set>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/runtime/paint/turn.hpp"
#include "kivra/runtime/listing/elements_kept.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra_motion/scene_props.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/listing/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

elements::Box listing_box(const types::Rect& r) { return {r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0}; }

// `std::fmax` and `std::fmin`, a number winning over a NaN, worked in line instead of called.
inline float larger(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) || b < a ? a : b); }
inline float smaller(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) || a < b ? a : b); }

// Rectangle r of a landing node, mapped from the flight's landing extent into its current one.
types::Rect carried_into_flight(const types::Rect& r, const flight::TextFlight& f) {
  const float kx = f.current.width / std::max(f.to.width, 0.001F);
  const float ky = f.current.height / std::max(f.to.height, 0.001F);
  const float x = (r.x0 - f.to.x) * kx + f.current.x;
  const float y = (r.y0 - f.to.y) * ky + f.current.y;
  return {x, y, x + (r.x1 - r.x0) * kx, y + (r.y1 - r.y0) * ky};
}


// What a node is and does by itself, asked once per node of a listing: for its own entry and for
// every node that steps up through it.
struct ListedOwnFacts {
  std::uint32_t intent = 0;  // its handlers'
  bool moving = false;       // its own motion runs
  bool growing = false;      // its growth track, or its row track in a growth list, has not settled
  std::uint8_t looks = 0;    // the look properties it has tracks for (the kListedLook bits)
};

// Look properties the listing reads from the store: the fill (64), the text colour (66), hover
// (73) and press (74); and whether a node has any track.
constexpr std::uint8_t kListedLookFill = 1;
constexpr std::uint8_t kListedLookColor = 2;
constexpr std::uint8_t kListedLookHover = 4;
constexpr std::uint8_t kListedLookPress = 8;
constexpr std::uint8_t kListedTracked = 16;

// The listing's look bits of the tracks from `track` on.
std::uint8_t listed_looks(const kivra_motion::store::AnimationStore& store, std::uint32_t track) {
  std::uint8_t looks = 0;
  for (; track != kivra_motion::store::kNone; track = store.meta(track).next_track) {
    looks |= kListedTracked;
    switch (store.meta(track).property.value) {
      case 64: looks |= kListedLookFill; break;
      case 66: looks |= kListedLookColor; break;
      case 73: looks |= kListedLookHover; break;
      case 74: looks |= kListedLookPress; break;
      default: break;
    }
  }
  return looks;
}

// Whether the index's records name this arena's nodes, their heads as they are now: each then
// keeps its node's look bits, which the commit carries over with it, so that only a node whose
// head is new has its tracks walked.
bool records_hold_looks(const RuntimeCore& rt) {
  return rt.listing().listed_links == rt.motion().scene.store.links() && rt.listing().listed_arena == rt.arena().arena_generation &&
         rt.listing().listed_records.size() == rt.arena().nodes.size();
}

// Notes every node's look bits in the listing's facts, unless the records keep them or the store
// has linked or unlinked no track since they were noted: a listing then reads one byte a node
// instead of walking its tracks.
void note_listed_looks(const RuntimeCore& rt) {
  records::Listing::ListedFacts& facts = *rt.listing().listed_facts;
  const kivra_motion::store::AnimationStore& store = rt.motion().scene.store;
  if (records_hold_looks(rt)) return;
  if (facts.looks_noted && facts.looks_links == store.links() && facts.looks.size() == rt.arena().nodes.size()) return;
  const std::size_t count = rt.arena().nodes.size();
  facts.looks.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) facts.looks[i] = listed_looks(store, store.first_track(rt.arena().nodes[i].id));
  facts.looks_links = store.links();
  facts.looks_noted = true;
}

// What the nodes a node steps up through hand down to it: their intent, motion and scrolling.
struct ListedAbove {
  static constexpr std::uint32_t kMoving = 1;
  static constexpr std::uint32_t kGrowing = 2;
  static constexpr std::uint32_t kScrolling = 4;

  std::array<float, 2> shift{};  // their scroll offsets, less what running launches carry of them
  std::uint32_t intent = 0;
  // Whether one of them moves, grows or scrolls, in one word: as separate flags, each handed
  // down took its own loads and stores for every node.
  std::uint32_t bits = 0;

  bool moving() const { return (bits & kMoving) != 0; }
  bool growing() const { return (bits & kGrowing) != 0; }
  bool scrolling() const { return (bits & kScrolling) != 0; }
};

ListedHands packed(const ListedAbove& a) { return ListedHands{a.shift, a.intent, a.bits}; }
ListedAbove unpacked(const ListedHands& h) {
  ListedAbove a;
  a.shift = h.shift;
  a.intent = h.intent;
  a.bits = h.bits;
  return a;
}

// One listing's walk. What does not depend on the node is asked once; what a node hands down is
// carried to the nodes below it, so that each node is looked at a fixed number of times however
// deep it sits. The small questions asked of every node are worked in line: a call and its
// spills for each cost a listing of thousands about as much as the questions.
class ListingWalk {
 public:
  explicit ListingWalk(const RuntimeCore& rt)
      : rt_(rt),
        trap_(KeySteps::focus_scope(rt)),
        facts_(rt.listing().listed_facts && rt.listing().listed_facts->current(rt) ? rt.listing().listed_facts.get() : nullptr),
        looks_(facts_ != nullptr && facts_->looks_noted && facts_->looks_links == rt.motion().scene.store.links() &&
                       facts_->looks.size() == rt.arena().nodes.size()
                   ? facts_->looks.data()
                   : nullptr),
        record_looks_(records_hold_looks(rt) ? rt.listing().listed_records.data() : nullptr),
        links_held_(rt.listing().listed_links == rt.motion().scene.store.links()),
        plain_(rt.growth().stacks.empty() && rt.flight().launches.launched.empty() && rt.scrolling().scrolls.empty()),
        loops_move_(!rt.motion().loops_held && !rt.motion().loops.empty()),
        animating_(rt.motion().scene.store.any_animating()),
        screen_(rt.paint().paint_scratch.screen),
        nodes_(rt.arena().nodes),
        records_(rt.listing().listed_records),
        slots_(rt.motion().scene.shown_slots()),
        inherited_(rt.arena().inherited),
        visible_(rt.paint().paint_scratch.visible),
        rows_(facts_ != nullptr ? facts_->rows.data() : nullptr),
        built_(rt.commit().retained_tree.nodes.size() == rt.arena().nodes.size() ? rt.commit().retained_tree.nodes.data() : nullptr) {
    if (rt.focus().focused_path) focused_ = *rt.focus().focused_path;
    plain_window_ = facts_ != nullptr && (looks_ != nullptr || record_looks_ != nullptr) && plain_ && !trap_ && rt.flight().text_flights.empty() &&
                    rt.virtual_rows().virtual_lists.empty() && rt.motion().loops.empty() && rt.growth().grow_tracks.empty() && rt.growth().row_tracks.empty();
    for (const auto& [owner, stack] : rt.growth().stacks) {
      for (const content_slide::Slide& s : stack.slides.slides) slid_.push_back(s.content_id);
    }
    std::ranges::sort(slid_);
  }

  // The listing points into the texts the noted facts keep: it holds them with it.
  void share_texts(elements::ElementListing& into) const {
    if (facts_ != nullptr) into.share(facts_->texts);
  }

  // What the listing reads of node p's element: the commit's note while it holds, else `scratch`
  // filled from the element.
  [[gnu::always_inline]] const ListedFact& fact(std::uint32_t p, ListedFact& scratch) const {
    if (rows_ != nullptr) {
      // While the retained tree lists the arena, each node's element is its committed one.
      const ListedFact& row = rows_[p];
      if (row.built == (built_ != nullptr ? &built_[p].element() : listed_element(rt_, p))) return row;
    }
    scratch = ListedFact::of(listed_element(rt_, p));
    return scratch;
  }

  [[gnu::always_inline]] ListedOwnFacts own(std::uint32_t p, const ListedFact& fact) const {
    const types::Node& node = nodes_[p];
    ListedOwnFacts f;
    f.intent = fact.intent;
    f.looks = looks_of(p, node.id);
    // A node without tracks runs none, nor does any node of a window at rest.
    const bool live = animating_ && (f.looks & kListedTracked) != 0 && rt_.motion().scene.store.is_node_animating(node.id);
    // Without a running track, only a loop moves a node: most windows have none.
    f.moving = (live || loops_move_) && rt_.motion().node_moving(node.id, live);
    f.growing = growth_moves(node.id);
    return f;
  }

  // What `own` answers in a window at rest: no track runs, no loop moves a node and no growth
  // list grows, so only intent and the noted look bits are left to read.
  [[gnu::always_inline]] ListedOwnFacts own_at_rest(std::uint32_t p, const ListedFact& fact) const {
    ListedOwnFacts f;
    f.intent = fact.intent;
    f.looks = looks_of(p, nodes_[p].id);
    return f;
  }

  // Node p's look bits: its record's, worked out from its head when first read, while the
  // records keep them; else as the facts noted them, or from its tracks.
  [[gnu::always_inline]] std::uint8_t looks_of(std::uint32_t p, types::NodeId id) const {
    if (record_looks_ != nullptr) {
      records::Listing::ListedRecord& row = record_looks_[p];
      if (row.looks == records::Listing::kListedLooksUnknown) [[unlikely]] row.looks = listed_looks(rt_.motion().scene.store, row.head);
      return row.looks;
    }
    return looks_ != nullptr ? looks_[p] : listed_looks(rt_.motion().scene.store, head(p, id));
  }

  // What the scene shows of node p: read from the slot the commit's notes give it while that slot
  // holds the node (the scene checks), else looked up by id.
  [[gnu::always_inline]] kivra_motion::scene::Scene::Shown shown(std::uint32_t p, types::NodeId id) const {
    if (p < records_.size()) {
      // Taken field by field: a copy of the answer whole read its flag back from memory as part
      // of a wider word, which stalled the walk on every node.
      if (const auto at = rt_.motion().scene.shown_in(slots_, records_[p].slot, id)) return {at->presented, at->leaving};
    }
    return rt_.motion().scene.shown(id);
  }
  std::uint32_t head(std::uint32_t p, types::NodeId id) const {
    if (links_held_ && p < records_.size() && records_[p].id == id) return records_[p].head;
    return rt_.motion().scene.store.first_track(id);
  }

  // What node p inherits. `hands`, by arena position, holds what the first `answered` nodes hand
  // down, where a walk in arena order has them; without them the steps up are walked.
  // `last`, when given, is what the last of them hands down, read from it rather than from
  // `hands`, which it has only just been written to.
  [[gnu::always_inline]] ListedAbove above(std::uint32_t p, const ListedFact& of_p, const ListedHands* hands = nullptr,
                                           std::uint32_t answered = 0, const ListedAbove* last = nullptr) const {
    const std::uint32_t at = step_up(p, of_p);
    if (at >= nodes_.size()) return {};
    if (last != nullptr && at + 1 == answered) return *last;
    if (at < answered) return unpacked(hands[at]);
    return above_walked(at, hands, answered);
  }

  // What node p hands down to the nodes that step up to it, on top of what it inherits itself.
  [[gnu::always_inline]] ListedAbove hands_down(std::uint32_t p, const ListedOwnFacts& own, const ListedAbove& above) const {
    return plain_ ? handed_down_plainly(p, own, above) : handed_down(p, own, above);
  }

  // Whether the window has none of the tables most entries never read: no stacks, launches,
  // scrolls, text flights, virtual lists, loops, growth tracks or focus trap, with the facts and
  // look bits noted. Its nodes without a cold part, tracks that show looks, focus or help are
  // then listed by `list_plain`.
  bool plain_window() const { return plain_window_; }
  // Whether it is plain and no track of it moves: its nodes then hand down nothing but intent.
  bool at_rest() const { return plain_window_ && !animating_; }
  // Whether `f` is node p's noted row, and whether the node, so noted, steps up to its parent,
  // one before it in the arena, or to nothing.
  bool noted_row(std::uint32_t p, const ListedFact& f) const { return rows_ != nullptr && &f == &rows_[p]; }
  bool steps_to_parent(std::uint32_t p, const ListedFact& f) const {
    const types::Node& node = nodes_[p];
    return f.steps_plainly && !node.leaving && (!node.parented() || node.parent < p);
  }
  // Whether node p's entry reads nothing of its element but what its noted row holds, no hover
  // or press track, and no focus, help, input or cold part: what a subtree kept whole asks of
  // each of its nodes. Its fill and colour tracks, which run nowhere in such a subtree, show its
  // style as it is.
  bool quiet_row(std::uint32_t p) const {
    if (rows_ == nullptr || built_ == nullptr) return false;
    const ListedFact& row = rows_[p];
    return row.built == &built_[p].element() && row.noted && row.plain && !row.highlight &&
           (looks_of(p, nodes_[p].id) & (kListedLookHover | kListedLookPress)) == 0 && !nodes_[p].cold;
  }
  bool plain_node(std::uint32_t p, const ListedFact& fact, const ListedOwnFacts& own) const {
    return fact.plain && (own.looks & ~kListedTracked) == 0 && !nodes_[p].cold;
  }

  // What `start_entry` and `fill` give such a node in such a window, with only the questions
  // that are left. `Resting`: the window is at rest, so nothing above the node moves, grows or
  // scrolls, it has no shift and its own track does not run; those fields are then stored as
  // constants.
  template <bool Resting>
  void list_plain(std::uint32_t p, const ListedFact& fact, const ListedOwnFacts& own, const ListedAbove& above,
                  const kivra_motion::scene::Scene::ShownSlot& presented, bool exiting, elements::ElementListing& into,
                  elements::ElementInfo& slot) const;

  // The words of node's entry `e`: its text's, or the label of an element that reads as a text.
  static void list_words(const types::Node& node, elements::ElementListing& into, elements::ElementInfo& e) {
    if (node.text) {
      if (const std::string_view text = node.text->text; !text.empty()) e.text = into.keep_text(text);
    } else if (e.label && e.role == "text") {
      e.text = e.label;
    }
  }

  // A new entry for node p in `slot`, the room of `into`'s next entry, with the fields a commit
  // fixes.
  elements::ElementInfo& start_entry(std::uint32_t p, const ListedFact& fact, elements::ElementListing& into,
                                     elements::ElementInfo& slot) const;

  // Fills the rest of node p's entry, which the scene presents as `presented`.
  void fill(std::uint32_t p, const ListedFact& fact, const ListedOwnFacts& own, const ListedAbove& above,
            const kivra_motion::scene::Scene::ShownSlot& presented, bool exiting, elements::ElementListing& into,
            elements::ElementInfo& e) const;

 private:
  // The tables a listing asks of every node are most often empty: asking that first skips the
  // hashing.
  [[gnu::always_inline]] bool growth_moves(types::NodeId id) const {
    if (!rt_.growth().grow_tracks.empty()) {
      const auto grown = rt_.growth().grow_tracks.find(id);
      if (grown != rt_.growth().grow_tracks.end() && growth_unsettled(grown->second)) return true;
    }
    if (rt_.growth().row_tracks.empty()) return false;
    const auto row = rt_.growth().row_tracks.find(id.value);
    return row != rt_.growth().row_tracks.end() && growth_unsettled(row->second);
  }

  // The text of `role` as `into` keeps it: one copy for the run of elements that share the text,
  // since every element of the walk is alive and two that point at one text hold the same one.
  elements::ListedString kept_role(const char* role, elements::ElementListing& into) const {
    if (role != role_of_ || &into != role_into_) {
      role_ = into.keep(role);
      role_of_ = role;
      role_into_ = &into;
    }
    return role_;
  }

  // Where node p, whose facts are `f`, steps up to: its anchor, else its parent;
  // `types::none_position` for none. A committed node whose noted element has no anchor steps to
  // its parent without its element being read.
  [[gnu::always_inline]] std::uint32_t step_up(std::uint32_t p, const ListedFact& f) const {
    const types::Node& node = nodes_[p];
    if (f.steps_plainly && !node.leaving) {
      return node.parented() ? node.parent : types::none_position;
    }
    return anchor::step_up(rt_, p).value_or(types::none_position);
  }

  // What `RuntimeCore::drawn_rect` answers, worked in line.
  [[gnu::always_inline]] types::Rect drawn_rect(std::uint32_t p) const {
    if (p < screen_.size()) {
      const render::Vec4& s = screen_[p];
      if (s[2] > 0.0F || s[3] > 0.0F) return {s[0], s[1], s[0] + s[2], s[1] + s[3]};
    }
    return nodes_[p].box;
  }

  // What `RuntimeCore::visible_part` answers, worked as it does, with the clip of the node's
  // parent taken into points once for the run of its children. The clips of the last two parents
  // are held: a walk in arena order goes back and forth between a parent and the child whose
  // children it lists, so each is taken into points once, not once per run.
  [[gnu::always_inline]] types::Rect visible_part(std::uint32_t p, const types::Rect& r) const {
    const types::Node& n = nodes_[p];
    if (!n.parented() || n.parent >= inherited_.size()) return TextSteps::visible_part(rt_, p, r);
    return clipped_by_parent(n, r);
  }

  // `visible_part` of drawn rectangle `r` as the listing's box, which is never negative. The
  // parent's clip gives no negative extent (each far edge is at least its near one), so only
  // the runtime's own answer is held at zero.
  [[gnu::always_inline]] elements::Box visible_box(std::uint32_t p, const types::Rect& r) const {
    const types::Node& n = nodes_[p];
    if (n.parented() && n.parent < inherited_.size()) return listing_box(clipped_by_parent(n, r));
    elements::Box b = listing_box(TextSteps::visible_part(rt_, p, r));
    b[2] = std::max(b[2], 0.0F);
    b[3] = std::max(b[3], 0.0F);
    return b;
  }

  // `r` inside the clip of node n's parent, which has one: each far edge at least its near one.
  [[gnu::always_inline]] types::Rect clipped_by_parent(const types::Node& n, const types::Rect& r) const {
    if (clips_[clip_last_].parent != n.parent) {
      clip_last_ ^= 1U;
      if (clips_[clip_last_].parent != n.parent) {
        ClipInPoints& held = clips_[clip_last_];
        held.clip = types::input_part(types::unbounded, inherited_[n.parent], rt_.window().pixel_scale);
        held.parent = n.parent;
        const float sum = held.clip.x0 + held.clip.y0 + held.clip.x1 + held.clip.y1;
        held.numbers = sum == sum;
      }
    }
    const types::Rect& clip = clips_[clip_last_].clip;
    // Without a NaN on either side (a sum of numbers is one, unless infinities cancel), the
    // larger and smaller of two are one comparison each.
    if (const float sum = r.x0 + r.y0 + r.x1 + r.y1; clips_[clip_last_].numbers && sum == sum) {
      types::Rect out{clip.x0 < r.x0 ? r.x0 : clip.x0, clip.y0 < r.y0 ? r.y0 : clip.y0, r.x1 < clip.x1 ? r.x1 : clip.x1,
                      r.y1 < clip.y1 ? r.y1 : clip.y1};
      out.x1 = out.x0 < out.x1 ? out.x1 : out.x0;
      out.y1 = out.y0 < out.y1 ? out.y1 : out.y0;
      return out;
    }
    types::Rect out{larger(r.x0, clip.x0), larger(r.y0, clip.y0), smaller(r.x1, clip.x1), smaller(r.y1, clip.y1)};
    out.x1 = larger(out.x1, out.x0);
    out.y1 = larger(out.y1, out.y0);
    return out;
  }

  // What a running launch carries of a scroll is drawn already: it is taken off the shift, at the
  // zoom of the layer node q scrolls in.
  std::array<float, 2> launch_carried(std::uint32_t q) const {
    if (rt_.flight().launches.launched.empty()) return {};
    const types::Node& n = rt_.arena().nodes[q];
    const flights::Pair c = rt_.flight().launches.carried(rt_.motion().scene, n.id);
    const std::uint32_t up = n.parented() ? n.parent : q;
    const float zoom = up < q && up < rt_.arena().inherited.size() ? rt_.arena().inherited[up].zoom : 1.0F;
    return {c[0] * zoom, c[1] * zoom};
  }

  // What node `at`, which a walk in arena order has not answered, hands down: its inheritance
  // is walked up first.
  ListedAbove above_walked(std::uint32_t at, const ListedHands* hands, std::uint32_t answered) const {
    ListedFact scratch;
    const ListedFact& of_at = fact(at, scratch);
    return hands_down(at, own(at, of_at), above(at, of_at, hands, answered));
  }

  // What node `at` hands down of its own intent and motion, on top of what it inherits itself:
  // all it hands down while the window has no stacks, launches or scrolls.
  [[gnu::always_inline]] ListedAbove handed_down_plainly(std::uint32_t at, const ListedOwnFacts& own, const ListedAbove& rest) const {
    ListedAbove out = rest;
    out.intent |= own.intent;
    if ((nodes_[at].flags & types::Node::scroll_box) != 0) out.intent |= elements::kInsideScroller;
    out.bits |= (own.moving ? ListedAbove::kMoving : 0U) | (own.growing ? ListedAbove::kGrowing : 0U);
    return out;
  }

  // What node `at` hands down, on top of what it inherits itself.
  ListedAbove handed_down(std::uint32_t at, const ListedOwnFacts& own, const ListedAbove& rest) const {
    const types::Node& a = rt_.arena().nodes[at];
    ListedAbove out = handed_down_plainly(at, own, rest);
    if (plain_) return out;
    if (!rt_.growth().stacks.empty()) {
      if (const auto stack = rt_.growth().stacks.find(a.id); stack != rt_.growth().stacks.end() && stack->second.moving) out.bits |= ListedAbove::kMoving;
    }
    const std::array<float, 2> carried = launch_carried(at);
    std::array<float, 2> shift{-carried[0], -carried[1]};
    if (const auto scroll = rt_.scrolling().scrolls.empty() ? rt_.scrolling().scrolls.end() : rt_.scrolling().scrolls.find(a.id); scroll != rt_.scrolling().scrolls.end()) {
      const types::ScrollState& s = scroll->second;
      if (s.scrolling) out.bits |= ListedAbove::kScrolling;
      if (scroller_moves(s)) out.bits |= ListedAbove::kMoving;
      const float zoom = at < rt_.paint().paint_scratch.painted_scale.size() ? rt_.paint().paint_scratch.painted_scale[at] : 1.0F;
      const float sx = static_cast<float>(s.x) * zoom;
      const float sy = static_cast<float>(s.y) * zoom;
      // Inside a turned layer the offset is turned with the content it moves.
      const std::uint32_t turned = at < rt_.arena().inherited.size() ? rt_.arena().inherited[at].turn : 0;
      if (turned != 0 && turned <= rt_.paint().paint_scratch.turns.size()) {
        const turn::Turn& t = rt_.paint().paint_scratch.turns[turned - 1];
        shift[0] += t.a * sx + t.c * sy;
        shift[1] += t.b * sx + t.d * sy;
      } else {
        shift[0] += sx;
        shift[1] += sy;
      }
    }
    out.shift = {shift[0] + rest.shift[0], shift[1] + rest.shift[1]};
    return out;
  }

  const RuntimeCore& rt_;
  std::optional<std::uint32_t> trap_;
  std::vector<std::uint64_t> slid_;  // the content ids growth lists' slides hold, sorted
  const records::Listing::ListedFacts* facts_;  // none while the commit's notes are out of date
  const std::uint8_t* looks_;  // each node's noted look bits, none while they are out of date
  // The records, while they keep each node's look bits (`records_hold_looks`), else none.
  records::Listing::ListedRecord* record_looks_;
  bool links_held_;  // the store has linked or unlinked no track since the records were noted
  bool plain_;       // no stacks, launches or scrolls: a node hands down only intent and motion
  bool loops_move_;  // a loop may move a node that runs no track
  bool animating_;   // some track of the store moves or waits to
  std::span<const render::Vec4> screen_;  // the drawn boxes of the last paint
  // The tables every node is read from, asked for once.
  std::span<const types::Node> nodes_;
  std::span<const records::Listing::ListedRecord> records_;
  std::span<const kivra_motion::scene::Scene::ShownSlot> slots_;  // the scene's, whose count is read once
  std::span<const types::Inh> inherited_;
  std::span<const std::uint8_t> visible_;  // paint's entry of each node
  const ListedFact* rows_;  // the facts' rows, none while they are out of date
  // The retained tree's nodes while it lists the arena, else none.
  const BuiltNode* built_;
  bool plain_window_ = false;  // see `plain_window`
  std::optional<std::string_view> focused_;
  // The role text kept last, and for which listing.
  mutable const char* role_of_ = nullptr;
  mutable const elements::ElementListing* role_into_ = nullptr;
  mutable elements::ListedString role_;
  // A parent's clip in points, for `visible_part`; the one used last.
  struct ClipInPoints {
    std::uint32_t parent = types::none_position;
    types::Rect clip;
    bool numbers = false;  // none of `clip` is a NaN
  };
  mutable std::array<ClipInPoints, 2> clips_{};
  mutable std::uint32_t clip_last_ = 0;
};

elements::ElementInfo& ListingWalk::start_entry(std::uint32_t p, const ListedFact& fact, elements::ElementListing& into,
                                                elements::ElementInfo& slot) const {
  // Most fields are set on some roads only: the entry starts with every field saying nothing.
  elements::ElementInfo& e = *::new (&slot) elements::ElementInfo();
  const types::Node& node = rt_.arena().nodes[p];
  if (node.parented() && node.parent < p) e.parent = node.parent;
  // The names traces give it.
  e.trace_name = fact.static_name;
  if (fact.has_names) e.trace_namespace = fact.noted ? fact.names : into.keep_value(listed_names_of(*fact.built));
  if (fact.built != nullptr) {
    e.level = fact.level;
    e.expanded = fact.expanded;
  }
  if (fact.noted) {
    e.path = fact.path;
    e.key = fact.key;
    e.role = fact.role_text;
    if (fact.built != nullptr) e.label = fact.label_text;
    return e;
  }
  // A fact read from the element alone: its texts are copied from the node and its element.
  if (node.path) e.path = into.keep(*node.path);
  e.key = into.keep_text(node.key);
  if (fact.built != nullptr) {
    e.role = kept_role(fact.role != nullptr ? fact.role : kListedGroupRole, into);
    if (fact.label != nullptr) e.label = into.keep_text(*fact.label);
  } else {
    e.role = kept_role(kListedGroupRole, into);
  }
  return e;
}

template <bool Resting>
void ListingWalk::list_plain(std::uint32_t p, const ListedFact& fact, const ListedOwnFacts& own, const ListedAbove& above,
                             const kivra_motion::scene::Scene::ShownSlot& presented, bool exiting,
                             elements::ElementListing& into, elements::ElementInfo& slot) const {
  const RuntimeCore& rt = rt_;
  const types::Node& node = nodes_[p];
  // Every field is stored once: the entry starts unset. A noted fact without an element holds
  // none of the element's texts, values or flags, so its fields are copied as they are.
  const bool focused = focused_ && fact.path == *focused_;
  const bool focus_visible = focused && rt.focus().focus_visible;
  // The words: its text's, or the label of an element that reads as a text.
  elements::ListedText words;
  if (!fact.concealed) {
    if (node.text) {
      if (const std::string_view text = node.text->text; !text.empty()) words = into.keep_text(text);
    } else if (fact.label_text && fact.role_text == "text") {
      words = fact.label_text;
    }
  }
  elements::ElementInfo& e = *::new (&slot) elements::ElementInfo(elements::ElementInfo::Unfilled{});
  e.path = fact.path;
  e.key = fact.key;
  e.label = fact.label_text;
  e.text = words;
  e.help = std::nullopt;
  e.selected = std::nullopt;
  e.role = fact.role_text;
  e.trace_name = fact.static_name;
  e.trace_namespace = fact.names;
  e.loop_phase = std::nullopt;
  e.color = fact.text_color;
  e.caret = std::nullopt;
  const types::Rect drawn = drawn_rect(p);
  e.rect = listing_box(drawn);
  e.target = listing_box(node.box);
  e.fill = node.background;
  e.visible_rect = visible_box(p, drawn);
  e.scroll_shift = Resting ? std::array<float, 2>{} : above.shift;
  e.opacity = presented.opacity;
  e.scale = presented.scale;
  e.blur = presented.blur;
  e.hover = fact.highlight && focus_visible ? 1.0F : 0.0F;
  e.press = 0.0F;
  e.parent = node.parented() && node.parent < p ? node.parent : elements::ListedPosition::kNone;
  e.level = fact.level;
  e.presented = presented.phase;
  e.paint_entry = p < visible_.size() ? visible_[p] : 0;
  e.intent = own.intent | above.intent;
  e.expanded = fact.expanded;
  // Every flag is read first, so that their word is stored once; the element's own are noted.
  const bool moving = !Resting && (own.moving || above.moving());
  const bool scrolling = !Resting && above.scrolling();
  const bool growing = !Resting && above.growing();
  elements::store_flags(e, fact.entry_flags | elements::flag_bits(false, focused, focus_visible, exiting, exiting, moving,
                                                                  false, scrolling, growing, false, false, false));
}

void ListingWalk::fill(std::uint32_t p, const ListedFact& fact, const ListedOwnFacts& own, const ListedAbove& above,
                       const kivra_motion::scene::Scene::ShownSlot& presented, bool exiting,
                       elements::ElementListing& into, elements::ElementInfo& e) const {
  const RuntimeCore& rt = rt_;
  const types::Node& node = rt.arena().nodes[p];
  e.presented = presented.phase;
  // Whether it is an empty box of a row the text selection holds, which traces pass over.
  // The entry's flags are worked out first and stored together, in one write of their word.
  bool hidden_in_traces = false;
  if (!rt.virtual_rows().virtual_lists.empty() && !node.text && !(node.background.a > 0.0F) && node.path && !fact.draws_box) {
    hidden_in_traces = ListingSteps::held_by_selection_row(rt, *node.path);
  }
  // 2. Leaving with itself or an ancestor: `exiting`.
  // 3. A text in flight that lands on the node carries it: it moves, settles and shows inside
  // the flight's clip at the flight's opacity.
  const flight::TextFlight* carried = nullptr;
  if (node.path && !rt.flight().text_flights.empty()) {
    const auto key = node.key ? std::optional<std::string_view>(*node.key) : std::nullopt;
    for (const flight::TextFlight& f : rt.flight().text_flights) {
      if (f.lands(*node.path, key)) {
        carried = &f;
        break;
      }
    }
  }
  // 4. Where it is drawn this frame, and where it was laid out. A carried node shows where the
  // flight draws its landing copy: mapped from the landing's own extent into the flight's
  // current one, as paint maps its glyphs.
  types::Rect drawn = drawn_rect(p);
  if (carried != nullptr) drawn = carried_into_flight(drawn, *carried);
  e.rect = listing_box(drawn);
  e.target = listing_box(node.box);
  // 5. An element flying from a launch is drawn outside every clip.
  const bool launched =
      std::ranges::any_of(rt.flight().launches.launched, [&](const flights::Launched& l) { return l.node == node.id; });
  if (launched) {
    e.visible_rect = e.rect;
  } else if (carried != nullptr) {
    const flight::Bounds& clip = carried->current_clip;
    const types::Rect inside{std::max(drawn.x0, clip.min_x), std::max(drawn.y0, clip.min_y), std::min(drawn.x1, clip.max_x),
                             std::min(drawn.y1, clip.max_y)};
    e.visible_rect = listing_box(inside);
  } else {
    e.visible_rect = listing_box(visible_part(p, drawn));
  }
  e.visible_rect[2] = std::max(e.visible_rect[2], 0.0F);
  e.visible_rect[3] = std::max(e.visible_rect[3], 0.0F);
  // 6 and 7. What it does, its own and its ancestors', and the motion and scrolling above it.
  // An anchored element steps up to its anchor, so that a pop-over moves and scrolls with what
  // it is anchored to.
  const bool moving = carried != nullptr || own.moving || own.growing || above.moving();
  // Content that a growth list's slide still holds away from its place settles into it.
  const bool settling = carried != nullptr || std::ranges::binary_search(slid_, node.id.value);
  e.intent = own.intent | above.intent;
  const std::array<float, 2> launch = launch_carried(p);
  e.scroll_shift = {-launch[0] + above.shift[0], -launch[1] + above.shift[1]};
  // 8. The loop's phase on the node's clock; reduced motion holds every loop at its start.
  if (const auto loop = rt.motion().loops.empty() ? rt.motion().loops.end() : rt.motion().loops.find(node.id); loop != rt.motion().loops.end()) {
    e.loop_phase = into.keep_value(rt.window().reduced_motion ? 0.0 : loop->second.phase(rt.motion().scene.store.node_time(node.id)));
  }
  // 9. Focus.
  const bool focused = rt.focus().focused_path && e.path == *rt.focus().focused_path;
  const bool focus_visible = focused && rt.focus().focus_visible;
  bool inert = exiting || (trap_ && !rt.focus().in_focus_scope(p, trap_));
  // 11. The look the scene gives it, or the flight carrying it. A node without tracks shows its
  // style as it is.
  e.opacity = carried != nullptr ? carried->land_alpha : presented.opacity;
  e.scale = carried != nullptr ? 1.0F : presented.scale;
  e.blur = carried != nullptr ? 0.0F : presented.blur;
  e.fill = (own.looks & kListedLookFill) != 0 ? rt.motion().shown_colour(node.id, 64, node.background) : node.background;
  e.hover = (own.looks & kListedLookHover) != 0 ? rt.motion().shown_amount(node.id, 73) : 0.0F;
  e.press = (own.looks & kListedLookPress) != 0 ? rt.motion().shown_amount(node.id, 74) : 0.0F;
  e.paint_entry = p < rt.paint().paint_scratch.visible.size() ? rt.paint().paint_scratch.visible[p] : 0;
  if (node.cold && node.cold->text_input) {
    if (const auto caret = SelectionSteps::caret_rect(rt, p)) e.caret = into.keep_value(listing_box(*caret));
  }
  // 10. Texts: a concealed or private text lists none of its words, nor its help.
  bool focusable = false;
  const bool secure = node.cold && node.cold->secure_input;
  bool concealed = secure;
  if (fact.built != nullptr) {
    concealed = concealed || fact.concealed;
    inert = inert || fact.disabled;
    focusable = fact.takes_focus && !exiting && KeySteps::can_focus_but_exit(rt, p);
    // 12. The focused element with a focus highlight shows it as a full hover while the ring shows.
    if (fact.highlight && focus_visible) e.hover = 1.0F;
    if (fact.has_text) {
      // A noted fact keeps its style colour, which an entry without a colour track points at.
      const color::Color style = fact.noted ? *fact.text_color : listed_text_color_of(*fact.built);
      if ((own.looks & kListedLookColor) != 0) {
        e.color = into.keep_value(rt.motion().shown_colour(node.id, 66, style));
      } else {
        e.color = fact.noted ? fact.text_color : into.keep_value(style);
      }
    }
    if (fact.help != nullptr && !concealed) {
      // A help shown only on truncation is listed while the text is cut short, as paint shows it.
      if (!fact.help_when_cut || TextSteps::text_is_cut(rt, p)) e.help = fact.noted ? fact.help_text : into.keep_text(*fact.help);
    }
  }
  if (!concealed) list_words(node, into, e);
  // Every flag is read first, so that their word is stored once.
  const bool scrolling = above.scrolling();
  const bool growing = above.growing();
  elements::store_flags(e, elements::flag_bits(focusable, focused, focus_visible, inert, exiting, moving, settling,
                                               scrolling, growing, hidden_in_traces, fact.drag_out, fact.item_selected));
}

}  // namespace

elements::ListedElement ListingSteps::element_info(const RuntimeCore& rt, std::uint32_t p, const types::Node& /*node*/) {
  // 1. Only what the scene presents is listed.
  const auto* presented = rt.motion_.scene.shown(rt.arena_.nodes[p].id).presented;
  if (presented == nullptr) return {};
  const ListingWalk listing(rt);
  elements::ElementListing out;
  listing.share_texts(out);
  ListedFact scratch;
  const ListedFact& fact = listing.fact(p, scratch);
  elements::ElementInfo& slot = *out.room(1);
  listing.fill(p, fact, listing.own(p, fact), listing.above(p, fact), *presented, NodeSteps::is_exiting(rt, p), out,
               listing.start_entry(p, fact, out, slot));
  out.added(1);
  return elements::ListedElement(std::move(out));
}

namespace {

// How a walk carries what nodes hand down: by the noted intents, by one intent word a node in
// a window at rest, or by the whole record.
constexpr std::uint8_t kModeIntents = 0;
constexpr std::uint8_t kModeResting = 1;
constexpr std::uint8_t kModeHands = 2;

// Each node's intent as the facts noted it: a plain window at rest reads it instead of walking
// the steps up, and a later walk over the same facts that has not noted it yet notes it, while
// every node steps up to its parent.
struct NotedIntents {
  records::Listing::ListedFacts* facts = nullptr;
  const std::uint32_t* intents = nullptr;
  bool note_intents = false;
};

NotedIntents noted_intents(const RuntimeCore& rt, const ListingWalk& listing, bool patch) {
  NotedIntents out;
  out.facts = rt.listing().listed_facts && rt.listing().listed_facts->current(rt) ? rt.listing().listed_facts.get() : nullptr;
  records::Listing::ListedFacts* const facts = out.facts;
  if (facts != nullptr && facts->intents_noted && facts->intents.size() == rt.arena().nodes.size()) {
    if (listing.at_rest()) out.intents = facts->intents.data();
  } else if (facts != nullptr && facts->walked && !patch) {
    facts->intents.resize(rt.arena().nodes.size());
    out.note_intents = true;
  }
  if (facts != nullptr) facts->walked = true;
  return out;
}

// The kept listing's tables before a walk: a walk written over the kept entries answers false
// where it cannot be (a window not plain, a selection, another mode or another arena), and a
// fresh walk that keeps its listing sets them up for `node_count` nodes.
bool begin_keep(records::Listing::ListingKeep* keep, bool patch, bool patchable, std::uint8_t mode, std::uint32_t node_count) {
  if (patch && (!patchable || keep->mode != mode || keep->entry_of.size() != node_count ||
                keep->above.size() != node_count || keep->handed.size() != node_count)) {
      return false;
  }
  if (keep != nullptr && !patch) {
    keep->patchable = patchable;
    keep->mode = mode;
    keep->entry_of.assign(node_count, records::Listing::ListingKeep::kNoEntry);
    keep->above.resize(node_count);
    keep->handed.resize(node_count);
  }
  return true;
}

// The selection's pieces, each to the entry of the text it lies in, by where each node landed.
void list_selected_pieces(const RuntimeCore& rt, const std::vector<records::Selection::SelectedRange>& ranges,
                          const std::vector<std::uint32_t>& listed, elements::ElementListing& out) {
  for (const records::Selection::SelectedRange& range : ranges) {
    if (range.node >= listed.size() || listed[range.node] == types::none_position || range.end <= range.start) continue;
    elements::ElementInfo& e = out.entry(listed[range.node]);
    // A text that lists no text lists none of it.
    if (!e.text || !rt.arena().nodes[range.node].text) continue;
    std::string piece = SelectionSteps::selected_piece(rt, range.node, range.start, range.end, std::nullopt).text;
    if (!piece.empty()) e.selected = out.keep_text(piece);
  }
}

}  // namespace

elements::ElementListing RuntimeCore::listed_afresh() const {
  elements::ElementListing out;
  // Paths, keys, roles, labels and helps are the noted facts' texts: the listing's own hold only
  // the texts' words and the selection's pieces, in blocks that grow as they fill.
  out.reserve(arena_.nodes.size(), 0);
  (void)listing_walk<false>(out, nullptr, false);
  return out;
}

template <bool Keeps>
bool RuntimeCore::listing_walk(elements::ElementListing& out, records::Listing::ListingKeep* keep, bool patch) const {
  if constexpr (!Keeps) {
    keep = nullptr;
    patch = false;
  }
  note_listed_facts();
  index_listed_records();
  note_listed_looks(*this);
  const ListingWalk listing(*this);
  listing.share_texts(out);
  // Whether each node leaves, with itself or an ancestor, as the exit mask says: carried down
  // from the parent while the mask is out of date.
  const bool masked = paint_.exit_mask.current(arena_.commit_count, arena_.nodes.size());
  std::vector<std::uint8_t> exits(masked ? 0 : arena_.nodes.size(), 0);
  // Where each node landed, while a selection has pieces to go to the entries of their texts.
  const std::vector<records::Selection::SelectedRange> ranges = SelectionSteps::selected_ranges(*this);
  std::vector<std::uint32_t> listed(ranges.empty() ? 0 : arena_.nodes.size(), types::none_position);
  const bool plain = listing.plain_window();
  const NotedIntents noted = noted_intents(*this, listing, patch);
  records::Listing::ListedFacts* const facts = noted.facts;
  const std::uint32_t* intents = noted.intents;
  bool walk_up = false;
  bool note_intents = noted.note_intents;
  // What every node hands down, in arena order: a node steps up to an earlier one, which the
  // walk has answered already. A window at rest hands down nothing but intent, which is kept by
  // position in one word a node: the whole record, pushed and copied for every node, cost a
  // listing of thousands a sixth of its time.
  const bool still = listing.at_rest();
  const bool resting = intents == nullptr && still;
  const auto node_count = static_cast<std::uint32_t>(arena_.nodes.size());
  const std::uint8_t mode = intents != nullptr ? kModeIntents : (resting ? kModeResting : kModeHands);
  std::vector<std::uint32_t> handed;
  if (resting) handed.resize(node_count);
  // Otherwise what each node hands down is kept whole, by position: in the kept listing's own
  // table when the walk keeps one, so that a walk written over it finds what the nodes it passes
  // over handed down where they left it.
  std::vector<ListedHands> own_hands;
  if (mode == kModeHands && keep == nullptr) own_hands.resize(node_count);
  // Written over in place, the listing keeps its entries count; the runs the paint took over at
  // their places are met in arena order.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& same_place = paint_.subtrees.same_place;
  std::size_t next_same = 0;
  const std::size_t kept_entries = patch ? out.size() : 0;
  if (!begin_keep(keep, patch, plain && ranges.empty(), mode, node_count)) return false;
  ListedHands* const hands = mode != kModeHands ? nullptr : (keep != nullptr ? keep->handed.data() : own_hands.data());
  ListedFact scratch;
  ListedAbove last;
  // Each entry is written in place, in room for one a node, and counted here.
  elements::ElementInfo* const room = patch ? out.written_over() : out.room(arena_.nodes.size());
  std::uint32_t count = 0;
  // What node i inherits, as the walk works it out in arena order.
  const auto above_of = [&](std::uint32_t i, const ListedFact& fact) {
    ListedAbove above;
    if (intents != nullptr && listing.noted_row(i, fact)) {
      above.intent = intents[i];
    } else if (intents != nullptr || walk_up) {
      above = listing.above(i, fact);
    } else if (resting) {
      if (listing.steps_to_parent(i, fact)) {
        const types::Node& node = arena_.nodes[i];
        above.intent = node.parented() ? handed[node.parent] : 0;
      } else {
        above = listing.above(i, fact);
      }
    } else {
      above = listing.above(i, fact, hands, i, &last);
    }
    return above;
  };
  // Whether node i leaves, with itself or an ancestor.
  const auto exiting_of = [&](std::uint32_t i, bool leaving) {
    if (masked) return (paint_.exit_mask.mask[i] & 1U) != 0;
    const types::Node& node = arena_.nodes[i];
    bool exiting = false;
    if (node.parented()) exiting = node.parent < i ? exits[node.parent] != 0 : NodeSteps::is_exiting(*this, node.parent);
    return exiting || leaving;
  };
  // A subtree the paint took over at its place, whose nodes are listed as they were, in the
  // same entries, and which inherits what it inherited then, keeps its entries: what they read
  // of the paint and of their nodes is the same, and nothing else reaches them.
  const auto keeps_entries = [&](std::uint32_t root, std::uint32_t end) {
    if (end > node_count || keep->entry_of[root] != count) return false;
    for (std::uint32_t j = root; j < end; ++j) {
      if (keep->entry_of[j] != count + (j - root) || !listing.quiet_row(j)) return false;
    }
    if (!(packed(above_of(root, listing.fact(root, scratch))) == keep->above[root])) return false;
    const bool exiting = exiting_of(root, listing.shown(root, arena_.nodes[root].id).leaving);
    if (exiting != static_cast<bool>(room[count].exiting)) return false;
    if (!masked) std::fill(exits.begin() + root, exits.begin() + end, exiting ? 1 : 0);
    if (mode == kModeResting) {
      for (std::uint32_t j = root; j < end; ++j) handed[j] = keep->handed[j].intent;
    } else if (mode == kModeHands) {
      // What the run's nodes handed down stays in the table; the last of them is read from here.
      last = unpacked(keep->handed[end - 1]);
    }
    return true;
  };
  for (std::uint32_t i = 0; i < node_count; ++i) {
    if (patch) {
      while (next_same < same_place.size() && same_place[next_same].first < i) ++next_same;
      if (next_same < same_place.size() && same_place[next_same].first == i) {
        const std::uint32_t end = same_place[next_same].second;
        if (keeps_entries(i, end)) {
          count += end - i;
          i = end - 1;
          continue;
        }
      }
    }
    const ListedFact& fact = listing.fact(i, scratch);
    const ListedOwnFacts own = resting ? listing.own_at_rest(i, fact) : listing.own(i, fact);
    ListedAbove above;
    if (intents != nullptr && listing.noted_row(i, fact)) {
      // Nothing is handed down but intent, and no later node reads what this one hands down.
      above.intent = intents[i];
    } else if (intents != nullptr || walk_up) {
      // A node whose element is not the noted one may hand down another intent than the notes
      // say: it and the nodes after it walk their steps up.
      intents = nullptr;
      walk_up = true;
      above = listing.above(i, fact);
    } else if (resting) {
      // A node that steps up to its parent, before it in the arena, inherits what the parent
      // handed down; any other walks its steps up.
      const bool to_parent = listing.steps_to_parent(i, fact);
      if (to_parent) {
        const types::Node& node = arena_.nodes[i];
        above.intent = node.parented() ? handed[node.parent] : 0;
      } else {
        above = listing.above(i, fact);
      }
      const bool scroller = (arena_.nodes[i].flags & types::Node::scroll_box) != 0;
      handed[i] = above.intent | own.intent | (scroller ? elements::kInsideScroller : 0U);
      if (note_intents) {
        note_intents = to_parent && listing.noted_row(i, fact);
        if (note_intents) facts->intents[i] = own.intent | above.intent;
      }
    } else {
      above = listing.above(i, fact, hands, i, &last);
      last = listing.hands_down(i, own, above);
      hands[i] = packed(last);
      if (note_intents) {
        note_intents = listing.noted_row(i, fact) && listing.steps_to_parent(i, fact);
        if (note_intents) facts->intents[i] = own.intent | above.intent;
      }
    }
    if (keep != nullptr) {
      keep->above[i] = packed(above);
      // Written whole by the walk above while it carries the whole record.
      if (mode != kModeHands) keep->handed[i] = mode == kModeResting ? ListedHands{{}, handed[i], 0} : ListedHands{};
      keep->entry_of[i] = records::Listing::ListingKeep::kNoEntry;
    }
    const types::Node& node = arena_.nodes[i];
    const kivra_motion::scene::Scene::Shown shown = listing.shown(i, node.id);
    const bool exiting = exiting_of(i, shown.leaving);
    if (!masked) exits[i] = exiting ? 1 : 0;
    // 1. Only what the scene presents is listed.
    if (shown.presented == nullptr) continue;
    if (!listed.empty()) listed[i] = count;
    if (patch && count >= kept_entries) return false;
    if (keep != nullptr) keep->entry_of[i] = count;
    elements::ElementInfo& slot = room[count++];
    if (plain && listing.plain_node(i, fact, own)) {
      if (still) {
        listing.list_plain<true>(i, fact, own, above, *shown.presented, exiting, out, slot);
      } else {
        listing.list_plain<false>(i, fact, own, above, *shown.presented, exiting, out, slot);
      }
    } else {
      listing.fill(i, fact, own, above, *shown.presented, exiting, out, listing.start_entry(i, fact, out, slot));
    }
  }
  if (patch) return count == kept_entries;
  out.added(count);
  list_selected_pieces(*this, ranges, listed, out);
  if (note_intents) facts->intents_noted = true;
  return true;
}

template bool RuntimeCore::listing_walk<true>(elements::ElementListing&, records::Listing::ListingKeep*, bool) const;

}  // namespace kivra::runtime
