// The element listing and the bare-leaf set over the committed arena and the last paint.

#include "kivra/runtime/elements.hpp"

#include <algorithm>
#include <unordered_set>

#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/layout_hooks.hpp"
#include "kivra/runtime/paint/turn.hpp"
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

}  // namespace elements

namespace {

elements::Box listing_box(const types::Rect& r) { return {r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0}; }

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

std::optional<elements::ElementInfo> RuntimeCore::element_info(std::uint32_t p, const types::Node& node) const {
  // 1. Only what the scene presents is listed.
  const auto presented = scene.presented(node.id);
  if (!presented) return std::nullopt;
  elements::ElementInfo e;
  e.presented = presented->phase;
  e.path = node.path ? *node.path : std::string();
  e.key = node.key;
  if (node.parented() && node.parent < p) e.parent = node.parent;
  const el::El* built = element_of(p);
  trace_facts(node, built, e);
  // 2. Leaving with itself or an ancestor.
  e.exiting = is_exiting(p);
  // 3 and 4. Where it is drawn this frame, and where it was laid out.
  const types::Rect drawn = drawn_rect(p);
  e.rect = listing_box(drawn);
  e.target = listing_box(node.box);
  // 3. A text in flight that lands on the node carries it: it moves, settles and shows inside
  // the flight's clip at the flight's opacity.
  const flight::TextFlight* carried = nullptr;
  if (node.path) {
    const auto key = node.key ? std::optional<std::string_view>(*node.key) : std::nullopt;
    for (const flight::TextFlight& f : text_flights) {
      if (f.lands(*node.path, key)) {
        carried = &f;
        break;
      }
    }
  }
  // 5. An element flying from a launch is drawn outside every clip.
  const bool launched =
      std::ranges::any_of(launches.launched, [&](const flights::Launched& l) { return l.node == node.id; });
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
  // A growing element's own track, or its row track in a growth list.
  const auto growth_moves = [&](types::NodeId id) {
    const auto grown = grow_tracks.find(id);
    if (grown != grow_tracks.end() && growth_unsettled(grown->second)) return true;
    const auto row = row_tracks.find(id.value);
    return row != row_tracks.end() && growth_unsettled(row->second);
  };
  e.moving = carried != nullptr || node_moving(node.id) || growth_moves(node.id);
  // Content that a growth list's slide still holds away from its place settles into it.
  e.settling = carried != nullptr || std::ranges::any_of(stacks, [&](const auto& entry) {
                 return std::ranges::any_of(entry.second.slides.slides,
                                            [&](const content_slide::Slide& s) { return s.content_id == node.id.value; });
               });
  if (built != nullptr) e.intent = elements::intent(*built);
  // An anchored element steps up to its anchor, so that a pop-over moves and scrolls with what it
  // is anchored to; every step lands on an earlier node. What a running launch carries of a
  // scroll is drawn already: it is taken off the shift, at the zoom of the layer it scrolls in.
  const auto take_off_launch = [&](std::uint32_t q) {
    if (launches.launched.empty()) return;
    const flights::Pair c = launches.carried(scene, nodes[q].id);
    const std::uint32_t up = nodes[q].parented() ? nodes[q].parent : q;
    const float zoom = up < q && up < inherited.size() ? inherited[up].zoom : 1.0F;
    e.scroll_shift[0] -= c[0] * zoom;
    e.scroll_shift[1] -= c[1] * zoom;
  };
  take_off_launch(p);
  for (std::optional<std::uint32_t> up = anchor::step_up(*this, p); up && *up < nodes.size(); up = anchor::step_up(*this, *up)) {
    const std::uint32_t at = *up;
    const types::Node& a = nodes[at];
    take_off_launch(at);
    if (const el::El* above = element_of(at)) e.intent |= elements::intent(*above);
    if ((a.flags & types::Node::scroll_box) != 0) e.intent |= elements::kInsideScroller;
    if (node_moving(a.id)) e.moving = true;
    if (const auto stack = stacks.find(a.id); stack != stacks.end() && stack->second.moving) e.moving = true;
    if (growth_moves(a.id)) e.ancestor_moving = true;
    const auto scroll = scrolls.find(a.id);
    if (scroll == scrolls.end()) continue;
    const types::ScrollState& s = scroll->second;
    if (s.scrolling) e.ancestor_scrolling = true;
    if (scroller_moves(s)) e.moving = true;
    const float zoom = at < paint_scratch.painted_scale.size() ? paint_scratch.painted_scale[at] : 1.0F;
    const float sx = static_cast<float>(s.x) * zoom;
    const float sy = static_cast<float>(s.y) * zoom;
    // Inside a turned layer the offset is turned with the content it moves.
    const std::uint32_t turned = at < inherited.size() ? inherited[at].turn : 0;
    if (turned != 0 && turned <= paint_scratch.turns.size()) {
      const turn::Turn& t = paint_scratch.turns[turned - 1];
      e.scroll_shift[0] += t.a * sx + t.c * sy;
      e.scroll_shift[1] += t.b * sx + t.d * sy;
    } else {
      e.scroll_shift[0] += sx;
      e.scroll_shift[1] += sy;
    }
  }
  // 8. The loop's phase on the node's clock; reduced motion holds every loop at its start.
  if (const auto loop = loops.find(node.id); loop != loops.end()) {
    e.loop_phase = reduced_motion ? 0.0 : loop->second.phase(scene.store.node_time(node.id));
  }
  // 9. Focus.
  e.focused = focused_path && e.path == *focused_path;
  e.focus_visible = e.focused && focus_visible;
  const std::optional<std::uint32_t> trap = focus_scope();
  e.inert = e.exiting || (trap && !in_focus_scope(p, trap));
  // 11. The look the scene gives it, or the flight carrying it.
  e.opacity = carried != nullptr ? carried->land_alpha : presented->opacity;
  e.scale = carried != nullptr ? 1.0F : presented->scale_x;
  e.blur = carried != nullptr ? 0.0F : presented->blur;
  e.fill = shown_colour(node.id, 64, node.background);
  e.hover = shown_amount(node.id, 73);
  e.press = shown_amount(node.id, 74);
  e.paint_entry = p < paint_scratch.visible.size() ? paint_scratch.visible[p] : 0;
  if (const auto caret = caret_rect(p)) e.caret = listing_box(*caret);
  // 10. Texts: a concealed or private text lists none of its words, nor its help.
  const bool secure = node.cold && node.cold->secure_input;
  bool concealed = secure;
  if (built != nullptr) {
    e.role = built->role != nullptr ? built->role : "group";
    e.label = built->label_text;
    concealed = concealed || built->a11y.is_private || (built->text_part && built->text_part->concealed);
    e.inert = e.inert || built->a11y.disabled;
    e.level = built->a11y.level;
    e.expanded = built->a11y.expanded;
    e.drag_out = built->handlers && built->handlers->rare && static_cast<bool>(built->handlers->rare->on_drag_start);
    e.focusable = ((built->focus_part && built->focus_part->focusable) || built->input) && can_focus(p);
    if (built->focus_part) {
      e.item_selected = built->focus_part->selected;
      // 12. The focused element with a focus highlight shows it as a full hover while the ring shows.
      if (built->focus_part->highlight && e.focus_visible) e.hover = 1.0F;
    }
    if (built->text_part) {
      e.color = shown_colour(node.id, 66, built->text_part->color.value_or(color::Color{0, 0, 0, 1}));
    }
    if (built->rare && built->rare->help_text && !concealed) {
      // A help shown only on truncation is listed while the text is cut short, as paint shows it.
      if (!built->rare->help_when_cut || text_is_cut(p)) e.help = built->rare->help_text;
    }
  } else {
    e.role = "group";
  }
  if (!concealed) {
    if (node.text) {
      if (const std::string_view text = node_text(p); !text.empty()) e.text = std::string(text);
    } else if (e.role == "text" && e.label) {
      e.text = e.label;
    }
  }
  return e;
}

std::vector<elements::ElementInfo> RuntimeCore::elements() const {
  std::vector<elements::ElementInfo> out;
  out.reserve(nodes.size());
  // Where each node landed: the selection's pieces go to the entries of their texts.
  std::vector<std::uint32_t> listed(nodes.size(), types::none_position);
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    auto info = element_info(i, nodes[i]);
    if (!info) continue;
    listed[i] = static_cast<std::uint32_t>(out.size());
    out.push_back(std::move(*info));
  }
  for (const SelectedRange& range : selected_ranges()) {
    if (range.node >= listed.size() || listed[range.node] == types::none_position || range.end <= range.start) continue;
    elements::ElementInfo& e = out[listed[range.node]];
    // A text that lists no text lists none of it.
    if (!e.text || !nodes[range.node].text) continue;
    std::string piece = selected_piece(range.node, range.start, range.end, std::nullopt).text;
    if (!piece.empty()) e.selected = std::move(piece);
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
    const el::El* e = element_of(i);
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
