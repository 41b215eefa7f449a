// The element listing and the bare-leaf set over the committed arena and the last paint.

#include "kivra/runtime/elements.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <span>
#include <unordered_set>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/layout_hooks.hpp"
#include "kivra/runtime/paint/turn.hpp"
#include "kivra/runtime/elements_kept.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra_motion/scene_props.hpp"

namespace kivra::runtime {

namespace elements {

namespace {

// What each kind of handler says an element does, by the kind's number: wheel 0, click 1,
// press 2, hover change 3, double press 4, layout 5, hover 6, secondary press 7, drag 8,
// magnify 9, rotate 10, drop 11, scroll 12, drag out 13.
constexpr std::array<std::uint32_t, 14> kIntentOfKind{4, 1, 3, 0, 3, 0, 0, 0, 5, 12, 11, 11, 4, 14};

}  // namespace

std::uint32_t intent(const el::El& element) {
  if (!element.handlers) return 0;
  const el::handler_set::Handlers& h = *element.handlers;
  const el::handler_set::RareHandlers* rare = h.rare ? &*h.rare : nullptr;
  const std::array<bool, 14> sets{
      rare != nullptr && static_cast<bool>(rare->on_wheel),
      static_cast<bool>(h.on_click),
      static_cast<bool>(h.on_press),
      static_cast<bool>(h.on_hover_change),
      static_cast<bool>(h.on_double_press),
      static_cast<bool>(h.on_layout_tx) || (rare != nullptr && static_cast<bool>(rare->on_layout)),
      static_cast<bool>(h.on_hover),
      static_cast<bool>(h.on_secondary_press),
      static_cast<bool>(h.on_drag),
      rare != nullptr && static_cast<bool>(rare->on_magnify),
      rare != nullptr && static_cast<bool>(rare->on_rotate),
      static_cast<bool>(h.drop),
      rare != nullptr && static_cast<bool>(rare->on_scroll),
      rare != nullptr && static_cast<bool>(rare->on_drag_start),
  };
  std::uint32_t bits = 0;
  for (std::size_t kind = 0; kind < sets.size(); ++kind) {
    if (sets[kind]) bits |= kIntentOfKind[kind];
  }
  return bits;
}

std::ostream& operator<<(std::ostream& out, const ListedText& t) {
  return t ? out << *t : out << "(none)";
}

std::ostream& operator<<(std::ostream& out, const ListedString& t) { return out << t.view(); }

ListedString ListedTexts::keep(std::string_view s) {
  // An empty text is listed, not absent: it points at the static empty text.
  if (s.empty()) return {};
  const std::uint32_t n = static_cast<std::uint32_t>(s.size());
  const std::size_t need = sizeof n + s.size();
  if (need > left_) {
    // Each block is at least twice the last, so a listing takes a few blocks however long.
    constexpr std::size_t kFirstBlock = 4096;
    const std::size_t size = std::max({need, next_block_, kFirstBlock});
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    left_ = size;
    next_block_ = 2 * size;
  }
  char* at = free_;
  std::memcpy(at, &n, sizeof n);
  std::memcpy(at + sizeof n, s.data(), s.size());
  free_ += need;
  left_ -= need;
  return ListedString(at);
}

void ElementListing::reserve(std::size_t n, std::size_t text_bytes) {
  Body& b = built();
  b.entries.reserve(n);
  b.texts.reserve(text_bytes);
}

}  // namespace elements

namespace {

elements::Box listing_box(const types::Rect& r) { return {r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0}; }

// `std::fmax` and `std::fmin`, a number winning over a NaN, worked in line instead of called.
inline float larger(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) || b < a ? a : b); }
inline float smaller(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) || a < b ? a : b); }

// Whether the element draws anything of its own: a fill, a border or a decoration.
bool draws_own(const el::El& e) {
  const el::VisualBlock& v = e.visual;
  if (v.fill.a > 0.0F || (v.border_width > 0.0F && v.border_color.a > 0.0F)) return true;
  if (!v.cold) return false;
  const el::visual::VisualCold& c = *v.cold;
  return c.border_gradient || !c.shadows.empty() || c.vertical_gradient || c.gradient || c.outline ||
         !c.effects.empty() || c.backdrop_blur > 0.0F || c.material != 2 || c.shape || c.video_surface || c.icon ||
         c.pixels;
}

// Rectangle r of a landing node, mapped from the flight's landing extent into its current one.
types::Rect carried_into_flight(const types::Rect& r, const flight::TextFlight& f) {
  const float kx = f.current.width / std::max(f.to.width, 0.001F);
  const float ky = f.current.height / std::max(f.to.height, 0.001F);
  const float x = (r.x0 - f.to.x) * kx + f.current.x;
  const float y = (r.y0 - f.to.y) * ky + f.current.y;
  return {x, y, x + (r.x1 - r.x0) * kx, y + (r.y1 - r.y0) * ky};
}

}  // namespace

bool RuntimeCore::text_is_cut(std::uint32_t n) const {
  if (n < text_elisions.size() && text_elisions[n]) return true;
  const types::Node& node = nodes[n];
  if (!node.text || !node.text->overflow || (node.text->extras && node.text->extras->run)) return false;
  if (n >= text_layouts.size() || !text_layouts[n]) return false;
  const float s = pixel_scale > 0.0F ? pixel_scale : 1.0F;
  const float insets = n < layouts.size() ? layouts[n].insets[0] + layouts[n].insets[2] : 0.0F;
  return s * std::max(node.box.width() - insets, 0.0F) + 0.5F < text_layouts[n]->width();
}

namespace {

// What a node is and does by itself, asked once per node of a listing: for its own entry and for
// every node that steps up through it.
struct ListedOwnFacts {
  std::uint32_t intent = 0;  // its handlers'
  bool moving = false;       // its own motion runs
  bool growing = false;      // its growth track, or its row track in a growth list, has not settled
  std::uint8_t looks = 0;    // the look properties it has tracks for (the kListedLook bits)
};

// Look properties the listing reads from the store: the fill, the text colour, hover and press.
constexpr std::array<std::uint16_t, 4> kListedLookProps{64, 66, 73, 74};
constexpr std::uint8_t kListedLookFill = 1;
constexpr std::uint8_t kListedLookColor = 2;
constexpr std::uint8_t kListedLookHover = 4;
constexpr std::uint8_t kListedLookPress = 8;

// What the nodes a node steps up through hand down to it: their intent, motion and scrolling.
struct ListedAbove {
  std::array<float, 2> shift{};  // their scroll offsets, less what running launches carry of them
  std::uint32_t intent = 0;
  bool moving = false;
  bool growing = false;
  bool scrolling = false;
};

// One listing's walk. What does not depend on the node is asked once; what a node hands down is
// carried to the nodes below it, so that each node is looked at a fixed number of times however
// deep it sits.
class ListingWalk {
 public:
  explicit ListingWalk(const RuntimeCore& rt)
      : rt_(rt),
        trap_(rt.focus_scope()),
        facts_(rt.listed_facts && rt.listed_facts->current(rt) ? rt.listed_facts.get() : nullptr),
        links_held_(rt.listed_links == rt.scene.store.links()),
        plain_(rt.stacks.empty() && rt.launches.launched.empty() && rt.scrolls.empty()) {
    for (const auto& [owner, stack] : rt.stacks) {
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
  const ListedFact& fact(std::uint32_t p, ListedFact& scratch) const {
    if (facts_ != nullptr) {
      if (const ListedFact* noted = facts_->at(rt_, p)) return *noted;
    }
    scratch = ListedFact::of(listed_element(rt_, p));
    return scratch;
  }

  ListedOwnFacts own(std::uint32_t p, const ListedFact& fact) const {
    const types::Node& node = rt_.nodes[p];
    ListedOwnFacts f;
    f.intent = fact.intent;
    // One walk over the node's few tracks tells whether any runs and which looks it may show.
    const kivra_motion::store::AnimationStore& store = rt_.scene.store;
    bool live = false;
    for (std::uint32_t t = head(p, node.id); t != kivra_motion::store::kNone;) {
      const auto& meta = store.meta(t);
      live = live || store.track_running(store.track_id(t));
      for (std::size_t k = 0; k < kListedLookProps.size(); ++k) {
        if (meta.property.value == kListedLookProps[k]) f.looks |= static_cast<std::uint8_t>(1U << k);
      }
      t = meta.next_track;
    }
    // Without a running track, only a loop moves a node: most windows have none.
    f.moving = (live || (!rt_.loops_held && !rt_.loops.empty())) && rt_.node_moving(node.id, live);
    f.growing = growth_moves(node.id);
    return f;
  }

  // What the scene shows of node p, and the newest of its tracks: read by position from the
  // commit's notes while they name the node, else looked up by id.
  kivra_motion::scene::Scene::Shown shown(std::uint32_t p, types::NodeId id) const {
    if (p < rt_.listed_records.size() && rt_.listed_records[p].id == id) {
      if (const auto at = rt_.scene.shown_in(rt_.listed_records[p].slot, id)) return *at;
    }
    return rt_.scene.shown(id);
  }
  std::uint32_t head(std::uint32_t p, types::NodeId id) const {
    if (links_held_ && p < rt_.listed_records.size() && rt_.listed_records[p].id == id) return rt_.listed_records[p].head;
    return rt_.scene.store.first_track(id);
  }

  // What node p inherits. `known` holds the answers of the nodes before it where a walk in arena
  // order has them; without them the steps up are walked.
  ListedAbove above(std::uint32_t p, const ListedFact& of_p, std::span<const ListedAbove> known,
                    std::span<const ListedOwnFacts> owns) const {
    const std::uint32_t at = step_up(p, of_p);
    if (at >= rt_.nodes.size()) return {};
    if (at < known.size() && at < owns.size()) {
      return plain_ ? handed_down_plainly(at, owns[at], known[at]) : handed_down(at, owns[at], known[at]);
    }
    return above_walked(at, known, owns);
  }

  // Fills the entry of node p, which the scene presents as `presented`.
  void fill(std::uint32_t p, const ListedFact& fact, const ListedOwnFacts& own, const ListedAbove& above,
            const kivra_motion::scene::Presented& presented, bool exiting, elements::ElementListing& into,
            elements::ElementInfo& e) const;

 private:
  // The tables a listing asks of every node are most often empty: asking that first skips the
  // hashing.
  bool growth_moves(types::NodeId id) const {
    if (!rt_.grow_tracks.empty()) {
      const auto grown = rt_.grow_tracks.find(id);
      if (grown != rt_.grow_tracks.end() && growth_unsettled(grown->second)) return true;
    }
    if (rt_.row_tracks.empty()) return false;
    const auto row = rt_.row_tracks.find(id.value);
    return row != rt_.row_tracks.end() && growth_unsettled(row->second);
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
  std::uint32_t step_up(std::uint32_t p, const ListedFact& f) const {
    const types::Node& node = rt_.nodes[p];
    if (f.noted && f.built != nullptr && !f.anchored && !node.leaving) {
      return node.parented() ? node.parent : types::none_position;
    }
    return anchor::step_up(rt_, p).value_or(types::none_position);
  }

  // What `RuntimeCore::visible_part` answers, worked as it does, with the clip of the node's
  // parent taken into points once for the run of its children.
  types::Rect visible_part(std::uint32_t p, const types::Rect& r) const {
    const types::Node& n = rt_.nodes[p];
    if (!n.parented() || n.parent >= rt_.inherited.size()) return rt_.visible_part(p, r);
    if (n.parent != clip_parent_) {
      const float s = rt_.pixel_scale > 0.0F ? rt_.pixel_scale : 1.0F;
      const types::Rect& c = rt_.inherited[n.parent].clip;
      clip_ = types::Rect{c.x0 / s, c.y0 / s, c.x1 / s, c.y1 / s};
      clip_parent_ = n.parent;
    }
    types::Rect out{larger(r.x0, clip_.x0), larger(r.y0, clip_.y0), smaller(r.x1, clip_.x1), smaller(r.y1, clip_.y1)};
    out.x1 = larger(out.x1, out.x0);
    out.y1 = larger(out.y1, out.y0);
    return out;
  }

  // What a running launch carries of a scroll is drawn already: it is taken off the shift, at the
  // zoom of the layer node q scrolls in.
  std::array<float, 2> launch_carried(std::uint32_t q) const {
    if (rt_.launches.launched.empty()) return {};
    const types::Node& n = rt_.nodes[q];
    const flights::Pair c = rt_.launches.carried(rt_.scene, n.id);
    const std::uint32_t up = n.parented() ? n.parent : q;
    const float zoom = up < q && up < rt_.inherited.size() ? rt_.inherited[up].zoom : 1.0F;
    return {c[0] * zoom, c[1] * zoom};
  }

  // What node `at`, which a walk in arena order has not answered, hands down: its inheritance
  // is walked up first.
  ListedAbove above_walked(std::uint32_t at, std::span<const ListedAbove> known, std::span<const ListedOwnFacts> owns) const {
    ListedFact scratch;
    const ListedFact& of_at = fact(at, scratch);
    return handed_down(at, own(at, of_at), above(at, of_at, known, owns));
  }

  // What node `at` hands down of its own intent and motion, on top of what it inherits itself:
  // all it hands down while the window has no stacks, launches or scrolls.
  ListedAbove handed_down_plainly(std::uint32_t at, const ListedOwnFacts& own, const ListedAbove& rest) const {
    ListedAbove out = rest;
    out.intent |= own.intent;
    if ((rt_.nodes[at].flags & types::Node::scroll_box) != 0) out.intent |= elements::kInsideScroller;
    out.moving = out.moving || own.moving;
    out.growing = out.growing || own.growing;
    return out;
  }

  // What node `at` hands down, on top of what it inherits itself.
  ListedAbove handed_down(std::uint32_t at, const ListedOwnFacts& own, const ListedAbove& rest) const {
    const types::Node& a = rt_.nodes[at];
    ListedAbove out = handed_down_plainly(at, own, rest);
    if (plain_) return out;
    if (!rt_.stacks.empty()) {
      if (const auto stack = rt_.stacks.find(a.id); stack != rt_.stacks.end() && stack->second.moving) out.moving = true;
    }
    const std::array<float, 2> carried = launch_carried(at);
    std::array<float, 2> shift{-carried[0], -carried[1]};
    if (const auto scroll = rt_.scrolls.empty() ? rt_.scrolls.end() : rt_.scrolls.find(a.id); scroll != rt_.scrolls.end()) {
      const types::ScrollState& s = scroll->second;
      if (s.scrolling) out.scrolling = true;
      if (scroller_moves(s)) out.moving = true;
      const float zoom = at < rt_.paint_scratch.painted_scale.size() ? rt_.paint_scratch.painted_scale[at] : 1.0F;
      const float sx = static_cast<float>(s.x) * zoom;
      const float sy = static_cast<float>(s.y) * zoom;
      // Inside a turned layer the offset is turned with the content it moves.
      const std::uint32_t turned = at < rt_.inherited.size() ? rt_.inherited[at].turn : 0;
      if (turned != 0 && turned <= rt_.paint_scratch.turns.size()) {
        const turn::Turn& t = rt_.paint_scratch.turns[turned - 1];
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
  const RuntimeCore::ListedFacts* facts_;  // none while the commit's notes are out of date
  bool links_held_;  // the store has linked or unlinked no track since the records were noted
  bool plain_;       // no stacks, launches or scrolls: a node hands down only intent and motion
  // The role text kept last, and for which listing.
  mutable const char* role_of_ = nullptr;
  mutable const elements::ElementListing* role_into_ = nullptr;
  mutable elements::ListedString role_;
  // The parent whose clip, in points, `clip_` holds.
  mutable std::uint32_t clip_parent_ = types::none_position;
  mutable types::Rect clip_;
};

void ListingWalk::fill(std::uint32_t p, const ListedFact& fact, const ListedOwnFacts& own, const ListedAbove& above,
                       const kivra_motion::scene::Presented& presented, bool exiting,
                       elements::ElementListing& into, elements::ElementInfo& e) const {
  const RuntimeCore& rt = rt_;
  const types::Node& node = rt.nodes[p];
  e.presented = presented.phase;
  // The node's path, key, role, label and help come from the facts' copies when they were
  // noted; otherwise the walk copies them from the node and its element.
  if (fact.noted) {
    e.path = fact.path;
    e.key = fact.key;
  } else {
    if (node.path) e.path = into.keep(*node.path);
    e.key = into.keep_text(node.key);
  }
  if (node.parented() && node.parent < p) e.parent = node.parent;
  // The names traces give it, and whether it is an empty box of a row the text selection holds,
  // which traces pass over.
  e.trace_name = fact.static_name;
  if (fact.has_names) e.trace_namespace = fact.names;
  // The entry's flags are worked out first and stored together, in one write of their word.
  bool hidden_in_traces = false;
  if (!rt.virtual_lists.empty() && !node.text && !(node.background.a > 0.0F) && node.path && !fact.draws_box) {
    hidden_in_traces = rt.held_by_selection_row(*node.path);
  }
  // 2. Leaving with itself or an ancestor: `exiting`.
  // 3. A text in flight that lands on the node carries it: it moves, settles and shows inside
  // the flight's clip at the flight's opacity.
  const flight::TextFlight* carried = nullptr;
  if (node.path && !rt.text_flights.empty()) {
    const auto key = node.key ? std::optional<std::string_view>(*node.key) : std::nullopt;
    for (const flight::TextFlight& f : rt.text_flights) {
      if (f.lands(*node.path, key)) {
        carried = &f;
        break;
      }
    }
  }
  // 4. Where it is drawn this frame, and where it was laid out. A carried node shows where the
  // flight draws its landing copy: mapped from the landing's own extent into the flight's
  // current one, as paint maps its glyphs.
  types::Rect drawn = rt.drawn_rect(p);
  if (carried != nullptr) drawn = carried_into_flight(drawn, *carried);
  e.rect = listing_box(drawn);
  e.target = listing_box(node.box);
  // 5. An element flying from a launch is drawn outside every clip.
  const bool launched =
      std::ranges::any_of(rt.launches.launched, [&](const flights::Launched& l) { return l.node == node.id; });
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
  const bool moving = carried != nullptr || own.moving || own.growing || above.moving;
  // Content that a growth list's slide still holds away from its place settles into it.
  const bool settling = carried != nullptr || std::ranges::binary_search(slid_, node.id.value);
  e.intent = own.intent | above.intent;
  const std::array<float, 2> launch = launch_carried(p);
  e.scroll_shift = {-launch[0] + above.shift[0], -launch[1] + above.shift[1]};
  // 8. The loop's phase on the node's clock; reduced motion holds every loop at its start.
  if (const auto loop = rt.loops.empty() ? rt.loops.end() : rt.loops.find(node.id); loop != rt.loops.end()) {
    e.loop_phase = rt.reduced_motion ? 0.0 : loop->second.phase(rt.scene.store.node_time(node.id));
  }
  // 9. Focus.
  const bool focused = rt.focused_path && e.path == *rt.focused_path;
  const bool focus_visible = focused && rt.focus_visible;
  bool inert = exiting || (trap_ && !rt.in_focus_scope(p, trap_));
  // 11. The look the scene gives it, or the flight carrying it. A node without tracks shows its
  // style as it is.
  e.opacity = carried != nullptr ? carried->land_alpha : presented.opacity;
  e.scale = carried != nullptr ? 1.0F : presented.scale_x;
  e.blur = carried != nullptr ? 0.0F : presented.blur;
  e.fill = (own.looks & kListedLookFill) != 0 ? rt.shown_colour(node.id, 64, node.background) : node.background;
  if ((own.looks & kListedLookHover) != 0) e.hover = rt.shown_amount(node.id, 73);
  if ((own.looks & kListedLookPress) != 0) e.press = rt.shown_amount(node.id, 74);
  e.paint_entry = p < rt.paint_scratch.visible.size() ? rt.paint_scratch.visible[p] : 0;
  if (node.cold && node.cold->text_input) {
    if (const auto caret = rt.caret_rect(p)) e.caret = listing_box(*caret);
  }
  // 10. Texts: a concealed or private text lists none of its words, nor its help.
  bool focusable = false;
  const bool secure = node.cold && node.cold->secure_input;
  bool concealed = secure;
  if (fact.built != nullptr) {
    if (fact.noted) {
      e.role = fact.role_text;
      e.label = fact.label_text;
    } else {
      e.role = kept_role(fact.role != nullptr ? fact.role : kListedGroupRole, into);
      if (fact.label != nullptr) e.label = into.keep_text(*fact.label);
    }
    concealed = concealed || fact.concealed;
    inert = inert || fact.disabled;
    e.level = fact.level;
    e.expanded = fact.expanded;
    focusable = fact.takes_focus && !exiting && rt.can_focus_but_exit(p);
    // 12. The focused element with a focus highlight shows it as a full hover while the ring shows.
    if (fact.highlight && focus_visible) e.hover = 1.0F;
    if (fact.has_text) {
      e.color = (own.looks & kListedLookColor) != 0 ? rt.shown_colour(node.id, 66, fact.text_color) : fact.text_color;
    }
    if (fact.help != nullptr && !concealed) {
      // A help shown only on truncation is listed while the text is cut short, as paint shows it.
      if (!fact.help_when_cut || rt.text_is_cut(p)) e.help = fact.noted ? fact.help_text : into.keep_text(*fact.help);
    }
  } else {
    e.role = fact.noted ? fact.role_text : kept_role(kListedGroupRole, into);
  }
  if (!concealed) {
    if (node.text) {
      if (const std::string_view text = node.text->text; !text.empty()) e.text = into.keep_text(text);
    } else if (e.role == "text" && e.label) {
      e.text = e.label;
    }
  }
  e.focusable = focusable;
  e.focused = focused;
  e.focus_visible = focus_visible;
  e.inert = inert;
  e.exiting = exiting;
  e.moving = moving;
  e.settling = settling;
  e.ancestor_scrolling = above.scrolling;
  e.ancestor_moving = above.growing;
  e.hidden_in_traces = hidden_in_traces;
  e.drag_out = fact.drag_out;
  e.item_selected = fact.item_selected;
}

}  // namespace

elements::ListedElement RuntimeCore::element_info(std::uint32_t p, const types::Node& /*node*/) const {
  // 1. Only what the scene presents is listed.
  const auto presented = scene.presented(nodes[p].id);
  if (!presented) return {};
  const ListingWalk listing(*this);
  elements::ElementListing out;
  listing.share_texts(out);
  ListedFact scratch;
  const ListedFact& fact = listing.fact(p, scratch);
  listing.fill(p, fact, listing.own(p, fact), listing.above(p, fact, {}, {}), *presented, is_exiting(p), out, out.emplace_back());
  return elements::ListedElement(std::move(out));
}

elements::ElementListing RuntimeCore::listed_afresh() const {
  elements::ElementListing out;
  // Most paths, keys and roles are short: one block holds a listing's texts more often than not.
  constexpr std::size_t kListedBytesPerNode = 48;
  out.reserve(nodes.size(), nodes.size() * kListedBytesPerNode);
  note_listed_facts();
  index_listed_records();
  const ListingWalk listing(*this);
  listing.share_texts(out);
  // Every node's own facts and inheritance, in arena order: a node steps up to an earlier one,
  // which the walk has answered already.
  std::vector<ListedOwnFacts> owns;
  std::vector<ListedAbove> aboves;
  owns.reserve(nodes.size());
  aboves.reserve(nodes.size());
  // Whether each node leaves, with itself or an ancestor, as the exit mask says: carried down
  // from the parent while the mask is out of date.
  const bool masked = exit_mask.current(commit_count, nodes.size());
  std::vector<std::uint8_t> exits(nodes.size(), 0);
  // Where each node landed: the selection's pieces go to the entries of their texts.
  std::vector<std::uint32_t> listed(nodes.size(), types::none_position);
  ListedFact scratch;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const ListedFact& fact = listing.fact(i, scratch);
    owns.push_back(listing.own(i, fact));
    aboves.push_back(listing.above(i, fact, aboves, owns));
    const types::Node& node = nodes[i];
    const kivra_motion::scene::Scene::Shown shown = listing.shown(i, node.id);
    bool exiting = false;
    if (masked) {
      exiting = is_exiting(i);
    } else {
      if (node.parented()) exiting = node.parent < i ? exits[node.parent] != 0 : is_exiting(node.parent);
      exiting = exiting || shown.leaving;
      exits[i] = exiting ? 1 : 0;
    }
    // 1. Only what the scene presents is listed.
    if (shown.presented == nullptr) continue;
    listed[i] = static_cast<std::uint32_t>(out.size());
    listing.fill(i, fact, owns[i], aboves[i], *shown.presented, exiting, out, out.emplace_back());
  }
  for (const SelectedRange& range : selected_ranges()) {
    if (range.node >= listed.size() || listed[range.node] == types::none_position || range.end <= range.start) continue;
    elements::ElementInfo& e = out.entry(listed[range.node]);
    // A text that lists no text lists none of it.
    if (!e.text || !nodes[range.node].text) continue;
    std::string piece = selected_piece(range.node, range.start, range.end, std::nullopt).text;
    if (!piece.empty()) e.selected = out.keep_text(piece);
  }
  return out;
}

std::unordered_set<std::string> RuntimeCore::bare_leaf_paths() const {
  std::vector<std::uint8_t> parent(nodes.size(), 0);
  for (const types::Node& node : nodes) {
    if (node.parented() && node.parent < nodes.size()) parent[node.parent] = 1;
  }
  std::unordered_set<std::string> out;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const types::Node& node = nodes[i];
    if (parent[i] != 0 || node.text || !node.path) continue;
    if (node.background.a > 0.0F) continue;
    // Read as the listing reads it, so that a node leaving elsewhere hides no leaf's element.
    const el::El* e = listed_element(*this, i);
    if (e != nullptr) {
      const bool focusable = e->focus_part && e->focus_part->focusable;
      const bool valued = e->a11y.has_range || (e->a11y.extended && e->a11y.extended->value_text);
      if (e->input || focusable || valued || draws_own(*e)) continue;
    }
    out.insert(*node.path);
  }
  return out;
}

color::Color RuntimeCore::shown_colour(types::NodeId id, std::uint16_t prop, const color::Color& style) const {
  if (!scene.store.has_live_track(id, kivra_motion::props::PropId{prop})) return style;
  return scene.value<color::Color>(id, kivra_motion::props::PropId{prop}).value_or(style);
}

float RuntimeCore::shown_amount(types::NodeId id, std::uint16_t prop) const {
  return std::clamp(scene.store.current<float>(id, kivra_motion::props::PropId{prop}).value_or(0.0F), 0.0F, 1.0F);
}

}  // namespace kivra::runtime
