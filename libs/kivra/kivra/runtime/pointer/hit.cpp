// Hit testing: which node lies under a window point, read from what the last paint drew. The
// hit regions are the paint's region list; a region is clipped here by the clip its parent
// handed down, so a child sticking out of a clipping parent cannot be hit outside it.

#include <algorithm>
#include <cmath>

#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

const el::handler_set::Handlers* hit_handlers(const types::Node& n) {
  return n.cold && n.cold->handlers ? n.cold->handlers.get() : nullptr;
}

bool has_dismiss(const el::handler_set::Handlers* h) { return h != nullptr && h->dismiss_mode != 2; }

// The handlers that make a node take the pointer by themselves.
bool pointer_taking_handlers(const el::handler_set::Handlers* h) {
  return h != nullptr && (h->on_press || h->on_click || h->on_double_press || h->on_hover || h->on_drag ||
                          (h->rare && h->rare->on_drag_start));
}

bool plain_selectable(const types::Node& n) {
  return !(n.cold && n.cold->text_input) && n.text && n.text->selectable && !n.text->concealed;
}

bool in_rect(const Rect& r, float x, float y) { return r.x0 <= x && x < r.x1 && r.y0 <= y && y < r.y1; }

}  // namespace

const records::Pointer::PointerNodes& RuntimeCore::pointer_nodes() const {
  records::Pointer::PointerNodes& c = pointer_.pointer_nodes_cache;
  const key_index::ArenaIdentity arena{arena_.arena_generation, arena_.nodes.size(), arena_.nodes.data()};
  if (c.valid && c.arena == arena) return c;
  c.valid = true;
  c.arena = arena;
  c.hover_aware = false;
  c.styled.clear();
  c.groups.clear();
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    const el::handler_set::Handlers* h = hit_handlers(arena_.nodes[i]);
    if (h != nullptr && h->on_hover_change) c.hover_aware = true;
    const el::El* e = element_of(i);
    if (e == nullptr || !arena_.nodes[i].path) continue;
    if (e->visual.hover.a > 0.0F || e->visual.hover_source || e->visual.press.a > 0.0F) c.styled.push_back(i);
    if (e->visual.hover_group) c.groups.push_back(i);
  }
  return c;
}

const std::vector<std::uint32_t>& RuntimeCore::regions_at(float x, float y) const {
  records::Pointer::RegionsAt& c = pointer_.regions_at_cache;
  if (c.paint == frame_.paint_builds && c.count == paint_.display.hits.size() && c.x == x && c.y == y) return c.at;
  c.paint = frame_.paint_builds;
  c.count = paint_.display.hits.size();
  c.x = x;
  c.y = y;
  c.at.clear();
  // The four comparisons without branches, over a fixed end: the scan runs over every region
  // each time the pointer moves, and almost every region misses.
  const paint::Region* const first = paint_.display.hits.data();
  const paint::Region* const end = first + paint_.display.hits.size();
  for (const paint::Region* it = first; it != end; ++it) {
    const Rect& r = it->rect;
    if (static_cast<int>(r.x0 <= x) & static_cast<int>(x < r.x1) & static_cast<int>(r.y0 <= y) & static_cast<int>(y < r.y1)) {
      c.at.push_back(static_cast<std::uint32_t>(it - first));
    }
  }
  return c.at;
}

bool RuntimeCore::takes_pointer(std::uint32_t node) const {
  const types::Node& n = arena_.nodes[node];
  const el::handler_set::Handlers* h = hit_handlers(n);
  if (pointer_taking_handlers(h) || has_dismiss(h)) return true;
  if (n.cold && n.cold->text_input) return true;
  if (const el::El* e = element_of(node)) {
    const std::string_view role = e->role != nullptr ? e->role : "";
    if ((role == "button" && e->interactive) || role == "textbox" || e->own_hit) return true;
  }
  if (n.focus && n.focus->focusable) return true;
  // A plain text with links is hit only where paint recorded its link boxes.
  if (n.text && !n.text->selectable && !n.text->links.empty()) return true;
  return plain_selectable(n);
}

bool PointerSteps::hit_contains(const RuntimeCore& rt, std::uint32_t node, float x, float y) {
  const types::Node& n = rt.arena_.nodes[node];
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  Rect box = n.box;
  if (node < rt.paint_.paint_scratch.screen.size() && rt.paint_.paint_scratch.visible.size() > node && rt.paint_.paint_scratch.visible[node] != 0) {
    const render::Vec4& drawn = rt.paint_.paint_scratch.screen[node];
    box = Rect{drawn[0], drawn[1], drawn[0] + drawn[2], drawn[1] + drawn[3]};
  }
  if (n.parented() && n.parent < rt.arena_.inherited.size()) box = types::input_part(box, rt.arena_.inherited[n.parent], s);
  return in_rect(box, x, y);
}

std::optional<std::uint32_t> PointerSteps::hit_target(const RuntimeCore& rt, float x, float y) {
  if (rt.arena_.id_index.empty()) return std::nullopt;
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
  const std::vector<std::uint32_t>& at = rt.regions_at(x, y);
  for (auto position = at.rbegin(); position != at.rend(); ++position) {
    const paint::Region* it = &rt.paint_.display.hits[*position];
    const auto found = rt.arena_.id_index.find(it->id);
    if (found == rt.arena_.id_index.end() || found->second >= rt.arena_.nodes.size()) continue;
    const std::uint32_t n = found->second;
    // The region is drawn unclipped; the clips its parent handed down bound it.
    if (rt.arena_.nodes[n].parented() && rt.arena_.nodes[n].parent < rt.arena_.inherited.size() &&
        !in_rect(types::input_part(types::unbounded, rt.arena_.inherited[rt.arena_.nodes[n].parent], s), x, y)) {
      continue;
    }
    // A turned node's region is its turned box's bounds; the point must lie on the box itself.
    if (n < rt.arena_.inherited.size() && rt.arena_.inherited[n].turn != 0 && n < rt.paint_.paint_scratch.unturned.size() &&
        !PointerSteps::hit_contains_turned(rt, it->id, rt.paint_.paint_scratch.unturned[n], x, y)) {
      continue;
    }
    if (NodeSteps::is_exiting(rt, n) || !rt.focus_.in_focus_scope(n, scope)) continue;
    const el::El* e = rt.element_of(n);
    if (e != nullptr && e->hidden) continue;
    if (rt.takes_pointer(n)) return n;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> RuntimeCore::hit_test(float x, float y) const {
  const std::optional<std::uint32_t> hit = PointerSteps::hit_target(*this, x, y);
  if (!hit || !plain_selectable(arena_.nodes[*hit])) return hit;
  // Plain selectable text hands the press to its interactive ancestor; a dismiss handler bounds
  // the climb. A press on a link of the text stays with the text.
  if (pointer_taking_handlers(hit_handlers(arena_.nodes[*hit])) || TextSteps::link_at(*this, *hit, x, y)) return hit;
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(*this);
  for (std::uint32_t at = *hit; arena_.nodes[at].parented();) {
    at = arena_.nodes[at].parent;
    const el::El* e = element_of(at);
    const el::handler_set::Handlers* h = hit_handlers(arena_.nodes[at]);
    if (NodeSteps::is_exiting(*this, at) || (e != nullptr && e->hidden) || !focus_.in_focus_scope(at, scope) || has_dismiss(h)) return hit;
    if (pointer_taking_handlers(h) || (arena_.nodes[at].focus && arena_.nodes[at].focus->focusable)) return at;
  }
  return hit;
}

std::optional<std::uint32_t> PointerSteps::text_input_target(const RuntimeCore& rt, std::uint32_t node, bool& found) {
  found = false;
  if (rt.arena_.nodes[node].cold && rt.arena_.nodes[node].cold->text_input) {
    found = PointerSteps::input_takes_focus(rt, node);
    return node;
  }
  const el::El* e = rt.element_of(node);
  if (e == nullptr || e->role == nullptr || std::string_view(e->role) != "textbox") return node;
  std::optional<std::uint32_t> first;
  for (std::uint32_t k = node + 1; k < rt.arena_.nodes.size(); ++k) {
    bool under = false;
    for (std::uint32_t at = k; rt.arena_.nodes[at].parented();) {
      at = rt.arena_.nodes[at].parent;
      if (at == node) {
        under = true;
        break;
      }
      if (at < node) break;
    }
    if (!under) {
      if (first || k > node + 1) break;
      continue;
    }
    if (!PointerSteps::textbox_candidate(rt, k, node)) continue;
    if (first) return k;  // a second input: the wrapper routes to none
    first = k;
  }
  found = first.has_value();
  return first;
}

std::optional<std::pair<action::Point, action::Point>> RuntimeCore::drop_point(std::string_view key,
                                                                              std::optional<action::Point> point) const {
  if (!point || arena_.nodes.empty()) return std::nullopt;
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    if (!arena_.nodes[i].path || *arena_.nodes[i].path != key || NodeSteps::is_exiting(*this, i)) continue;
    return std::pair{NodeSteps::local_point(*this, i, point->x, point->y), *point};
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::string_view>> PointerSteps::help_at(const RuntimeCore& rt, float x, float y) {
  const auto resolve = [&](types::NodeId id) -> std::optional<std::uint32_t> {
    const auto found = rt.arena_.id_index.find(id);
    if (found == rt.arena_.id_index.end() || found->second >= rt.arena_.nodes.size()) return std::nullopt;
    return found->second;
  };
  const auto region = std::find_if(rt.paint_.display.help.rbegin(), rt.paint_.display.help.rend(),
                                   [&](const paint::HelpRegion& r) { return in_rect(r.rect, x, y); });
  if (region == rt.paint_.display.help.rend()) return std::nullopt;
  const std::optional<std::uint32_t> owner = resolve(region->id);
  if (!owner || NodeSteps::is_exiting(rt, *owner) || !rt.focus_.in_focus_scope(*owner, KeySteps::focus_scope(rt))) return std::nullopt;
  const el::El* e = rt.element_of(*owner);
  if (e != nullptr && e->hidden) return std::nullopt;
  // Something drawn over the region's owner, and not inside it, hides its tip. Today's lists
  // record no hit count beside a tip, so the topmost hit region decides alone.
  const std::optional<std::uint32_t> top = PointerSteps::hit_target(rt, x, y);
  if (top && *top != *owner) {
    bool within = false;
    for (std::uint32_t at = *top;;) {
      if (at == *owner) {
        within = true;
        break;
      }
      if (!rt.arena_.nodes[at].parented()) break;
      at = rt.arena_.nodes[at].parent;
    }
    if (!within && *top > *owner) return std::nullopt;
  }
  return std::pair<std::uint32_t, std::string_view>{*owner, region->text};
}

std::optional<std::uint32_t> RuntimeCore::find_keyed(std::string_view key) const {
  const auto live = [&](std::uint32_t i) {
    if (NodeSteps::is_exiting(*this, i)) return false;
    for (std::uint32_t at = i;;) {
      if (!motion_.scene.contains(arena_.nodes[at].id)) return false;
      if (!arena_.nodes[at].parented()) return true;
      at = arena_.nodes[at].parent;
    }
  };
  // The path index names the node that now carries the key; a leaving node with the same key
  // is passed over for a later one.
  if (const std::optional<std::uint32_t> at = find_path(key); at && live(*at)) return at;
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    if (arena_.nodes[i].path && *arena_.nodes[i].path == key && live(i)) return i;
  }
  return std::nullopt;
}

cursor::Cursor RuntimeCore::pointer_cursor() const {
  if (!pointer_.pointer || pointer_.pointer->x < 0.0F || pointer_.pointer->y < 0.0F || pointer_.pointer->x >= window_.width || pointer_.pointer->y >= window_.height) return {};
  std::optional<std::uint32_t> c;
  if (!pointer_.press) {
    const auto target = PointerSteps::hit_target(*this, pointer_.pointer->x, pointer_.pointer->y);
    c = target && SelectionSteps::is_selectable_text(*this, *target) ? target : hit_test(pointer_.pointer->x, pointer_.pointer->y);
  } else if (selection_.selection.selecting) {
    c = selection_.selection.anchor_path ? node_by_key(*selection_.selection.anchor_path) : std::nullopt;
    // An anchor in a row out of its list's window: the focus's text, else the anchor's root,
    // else its list.
    if (const auto a = !c && selection_.selection.anchor_path ? SelectionSteps::resolve_point(*this, *selection_.selection.anchor_path, selection_.selection.anchor_end) : std::nullopt;
        a && !a->node) {
      if (selection_.selection.focus_path) c = node_by_key(*selection_.selection.focus_path);
      const selectable::virtual_selection::OffscreenText& piece = held_piece(*a);
      if (!c && piece.root) c = node_by_key(*piece.root);
      if (!c) c = node_by_key(piece.list);
    }
  } else {
    for (std::uint32_t i = 0; i < arena_.nodes.size() && !c; ++i) {
      if (arena_.nodes[i].path && *arena_.nodes[i].path == pointer_.press->key && !NodeSteps::is_exiting(*this, i)) c = i;
    }
    const el::El* e = c ? element_of(*c) : nullptr;
    if (c && ((e != nullptr && e->hidden) || !focus_.in_focus_scope(*c, KeySteps::focus_scope(*this)))) c.reset();
  }
  if (!c) return {};
  const auto own = [&](std::uint32_t n) -> const std::optional<cursor::Cursor>* {
    const auto& cold = arena_.nodes[n].cold;
    return cold && cold->handlers && cold->handlers->cursor ? &cold->handlers->cursor : nullptr;
  };
  const el::El* e = element_of(*c);
  const bool field = (arena_.nodes[*c].cold && arena_.nodes[*c].cold->text_input) || (e != nullptr && e->role != nullptr && std::string_view(e->role) == "textbox");
  if (own(*c) == nullptr && field) return {cursor::CursorKind::Text, {}};
  // A link in selectable text shows the pointing hand, except while a drag selects over it.
  if (!selection_.selection.selecting && SelectionSteps::is_selectable_text(*this, *c) && TextSteps::link_at(*this, *c, pointer_.pointer->x, pointer_.pointer->y)) return {cursor::CursorKind::Pointer, {}};
  for (std::uint32_t at = *c;;) {
    if (const auto* found = own(at)) return **found;
    if (!arena_.nodes[at].parented()) return {};
    at = arena_.nodes[at].parent;
  }
}

}  // namespace kivra::runtime
