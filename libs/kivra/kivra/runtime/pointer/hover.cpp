// Hover and interaction states: the hover target, the hovered set with its delayed changes,
// focus by hover, and which elements show their hover and pressed colours.

#include <algorithm>
#include <cmath>

#include "kivra/el/events.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/motion/timer_wake.hpp"

namespace kivra::runtime {

namespace hover {

bool holds(std::string_view held, std::string_view pressed) {
  return held == pressed || (pressed.size() > held.size() && pressed.starts_with(held) && pressed[held.size()] == '/');
}

double delay_seconds(float delay) {
  // A delay that is not a finite positive number reports at once, and a day is the longest
  // wait: one bad style value must not stop the window.
  constexpr double kLongest = 86'400.0;
  if (!std::isfinite(delay) || !(delay > 0.0F)) return 0.0;
  return std::min(static_cast<double>(delay), kLongest);
}

}  // namespace hover

namespace {

constexpr double kDueTolerance = 0.000001;

const el::handler_set::Handlers* hover_handlers(const types::Node& n) {
  return n.cold && n.cold->handlers ? n.cold->handlers.get() : nullptr;
}

std::pair<double, double> delays_of(const types::Node& n) {
  const el::handler_set::Handlers* h = hover_handlers(n);
  if (h == nullptr || !h->rare) return {0.0, 0.0};
  return {hover::delay_seconds(h->rare->hover_in_delay), hover::delay_seconds(h->rare->hover_out_delay)};
}

bool listed(const std::vector<std::string>& keys, std::string_view key) { return std::ranges::find(keys, key) != keys.end(); }

void push_hover_change(action::ActionQueue& actions, std::string key, bool on) {
  actions.push(action::Action::make<action::Kind::hover_change>(action::HoverChange{std::move(key), on}));
}

}  // namespace

std::optional<std::uint32_t> RuntimeCore::hover_node(std::string_view key) const {
  const std::optional<std::uint32_t> n = find_keyed(key);
  if (!n) return std::nullopt;
  const el::El* e = element_of(*n);
  if ((e != nullptr && e->hidden) || !focus_.in_focus_scope(*n, focus_scope())) return std::nullopt;
  return n;
}

std::optional<std::uint32_t> RuntimeCore::hovered_group() const {
  if (!pointer_.pointer) return std::nullopt;
  const std::optional<std::uint32_t> scope = focus_scope();
  std::optional<std::uint32_t> best;
  for (const std::uint32_t i : pointer_nodes().groups) {
    const el::El* e = element_of(i);
    if (e == nullptr || e->hidden || is_exiting(i)) continue;
    // A group that takes no hover itself fades with its styled ancestor's hover, so it must not
    // take that hover away.
    if (!(e->visual.hover.a > 0.0F || e->visual.hover_source)) continue;
    if (!focus_.in_focus_scope(i, scope) || !hit_contains(i, pointer_.pointer->x, pointer_.pointer->y)) continue;
    if (!best || arena_.nodes[i].path->size() >= arena_.nodes[*best].path->size()) best = i;
  }
  return best;
}

void RuntimeCore::report_hover(const std::string& key, bool on) {
  std::erase(hover_.delayed_on, key);
  if (on) hover_.delayed_on.push_back(key);
  push_hover_change(frame_.actions, key, on);
}

void RuntimeCore::due_flips() {
  std::vector<Flip> due;
  std::erase_if(hover_.flips, [&](Flip& f) {
    if (f.due > clock_.now + kDueTolerance) return false;
    due.push_back(std::move(f));
    return true;
  });
  for (const Flip& f : due) report_hover(f.key, f.on);
}

void RuntimeCore::forget_hover(const types::Node& n) {
  if (!n.path) return;
  const std::string& key = *n.path;
  const bool was_hovered = listed(hover_.hovered, key);
  const bool was_on = listed(hover_.delayed_on, key);
  std::erase(hover_.hovered, key);
  std::erase(hover_.delayed_on, key);
  std::erase_if(hover_.flips, [&](const Flip& f) { return f.key == key; });
  const el::handler_set::Handlers* h = hover_handlers(n);
  if (h == nullptr || !h->on_hover_change) return;
  const auto [in, out] = delays_of(n);
  if ((in > 0.0 || out > 0.0) ? was_on : was_hovered) {
    hover_.departed.emplace_back(key, h->on_hover_change);
    push_hover_change(frame_.actions, key, false);
  }
}

namespace {

// The hovered set under the pointer: every element with `on_hover_change` whose box holds it.
struct Candidates {
  std::vector<std::string> keys;
  std::vector<std::uint32_t> new_nodes;
};

}  // namespace

void RuntimeCore::refresh_hover() {
  // A held press, or content moving under a pointer that did not move, finds no new node.
  const std::optional<std::uint32_t> hit =
      pointer_.pointer && !pointer_.press && !hover_.pointer_moved_in_motion ? hit_test(pointer_.pointer->x, pointer_.pointer->y) : std::nullopt;
  hover_.hover_held = hover_update(hit, false);
}

bool RuntimeCore::update_hover(float x, float y) {
  // 1. Motion no longer holds hover once nothing moves.
  if (hover_.pointer_moved_in_motion && !frame_.animating) hover_.pointer_moved_in_motion = false;
  return hover_update(hit_test(x, y), true);
}

bool RuntimeCore::hover_update(std::optional<std::uint32_t> hit, bool targets) {
  const bool present = pointer_.pointer.has_value();
  const float x = present ? pointer_.pointer->x : 0.0F;
  const float y = present ? pointer_.pointer->y : 0.0F;
  // 3. The hovered set.
  const bool quick = hover_.hovered.empty() && hover_.delayed_on.empty() && hover_.flips.empty() && !pointer_nodes().hover_aware;
  Candidates c{std::move(hover_.hover_keys_scratch), std::move(hover_.hover_new_scratch)};
  c.keys.clear();
  c.new_nodes.clear();
  if (!quick) {
    const std::optional<std::uint32_t> scope = focus_scope();
    if (present) {
      for (const std::uint32_t position : regions_at(x, y)) {
        const paint::Region& r = paint_.display.hits[position];
        const auto f = arena_.id_index.find(r.id);
        if (f == arena_.id_index.end() || f->second >= arena_.nodes.size()) continue;
        const std::uint32_t n = f->second;
        const el::handler_set::Handlers* h = hover_handlers(arena_.nodes[n]);
        if (h == nullptr || !h->on_hover_change || !arena_.nodes[n].path) continue;
        // While the primary button holds an element, nothing else becomes hovered.
        if (pointer_.press && pointer_.press->button == 0 && !hover::holds(*arena_.nodes[n].path, pointer_.press->key)) continue;
        // Paint records no region outside a modal scope or of a leaving node; today's list
        // does, so they are passed over here.
        if (is_exiting(n) || !focus_.in_focus_scope(n, scope) || !hit_contains(n, x, y)) continue;
        const std::string& key = *arena_.nodes[n].path;
        if (listed(c.keys, key)) continue;
        if (!listed(hover_.hovered, key)) c.new_nodes.push_back(n);
        c.keys.push_back(key);
      }
    }
    // A primary press keeps the pressed element and its ancestors hovered.
    if (pointer_.press && pointer_.press->button == 0) {
      for (const std::string& key : hover_.hovered) {
        if (!listed(c.keys, key) && hover::holds(key, pointer_.press->key) && hover_node(key)) c.keys.push_back(key);
      }
    }
  }
  // The motion hold: content moving under a pointer that stays put keeps hover as it is. What
  // moves is asked of the nodes themselves: the window's animating flag is the last frame's, so
  // it would let the first frame of a fling or a wheel step move hover.
  bool held = false;
  if (present && !(pointer_.press && pointer_.press->button == 0) && !hover_.pointer_moved_in_motion) {
    const bool target_moves = hit ? (!hover_.hover_target || *arena_.nodes[*hit].path != *hover_.hover_target) : hover_.hover_target.has_value();
    const bool set_moves = !c.new_nodes.empty() || std::ranges::any_of(hover_.hovered, [&](const std::string& k) { return !listed(c.keys, k); });
    // Only motion of the element under the pointer or of the hovered one holds the hover.
    const auto hovered_node = hover_.hover_target ? find_path(*hover_.hover_target) : std::nullopt;
    const bool moving = (hit && moves_with_ancestors(*hit)) || (hovered_node && moves_with_ancestors(*hovered_node));
    held = moving && (target_moves || set_moves);
  }
  hover_.hover_held = held;
  // 4. The hovered set is applied.
  if (!quick) {
    std::vector<std::string> keys = std::move(c.keys);
    if (held) {
      keys.clear();
      for (const std::string& k : hover_.hovered) {
        if (hover_node(k)) keys.push_back(k);
      }
    }
    const auto delayed = [&](std::string_view key) {
      std::optional<std::uint32_t> at = find_path(key);
      for (std::uint32_t i = 0; !at && i < arena_.nodes.size(); ++i) {
        if (arena_.nodes[i].path && *arena_.nodes[i].path == key) at = i;
      }
      if (!at) return false;
      const auto [in, out] = delays_of(arena_.nodes[*at]);
      return in > 0.0 || out > 0.0;
    };
    for (const std::string& k : hover_.hovered) {
      if (!listed(keys, k) && !delayed(k)) push_hover_change(frame_.actions, k, false);
    }
    for (const std::string& k : keys) {
      if (!listed(hover_.hovered, k) && !delayed(k)) push_hover_change(frame_.actions, k, true);
    }
    std::swap(hover_.hovered, keys);
    c.keys = std::move(keys);
    std::vector<std::string>& list = hover_.hover_list_scratch;
    list.clear();
    list.insert(list.end(), hover_.delayed_on.begin(), hover_.delayed_on.end());
    for (const Flip& f : hover_.flips) list.push_back(f.key);
    for (const std::string& k : hover_.hovered) {
      const std::optional<std::uint32_t> n = find_keyed(k);
      if (!n) continue;
      const auto [in, out] = delays_of(arena_.nodes[*n]);
      if (in > 0.0 || out > 0.0) list.push_back(k);
    }
    std::ranges::sort(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
    const double at = clock_.clock_seconds();
    for (const std::string& key : list) {
      const std::optional<std::uint32_t> n = find_keyed(key);
      if (!n) {
        std::erase_if(hover_.flips, [&](const Flip& f) { return f.key == key; });
        if (listed(hover_.delayed_on, key)) {
          std::erase(hover_.delayed_on, key);
          push_hover_change(frame_.actions, key, false);
        }
        continue;
      }
      const bool was_on = listed(hover_.delayed_on, key);
      bool want = false;
      if (listed(hover_.hovered, key)) want = was_on || (!(pointer_.press && pointer_.press->button == 0) && !hover_.hover_on_hold);
      const auto flip = std::ranges::find_if(hover_.flips, [&](const Flip& f) { return f.key == key; });
      if (flip != hover_.flips.end()) {
        if (want == was_on) {
          hover_.flips.erase(flip);
          continue;
        }
        if (flip->on == want) continue;
        hover_.flips.erase(flip);
      }
      if (want == was_on) continue;
      const auto [in, out] = delays_of(arena_.nodes[*n]);
      const double delay = want ? in : out;
      if (delay <= 0.0) {
        report_hover(key, want);
        continue;
      }
      hover_.flips.push_back(Flip{key, want, at + delay});
      timer_wake::insert_wake(clock_.wakes, at + delay);
    }
  }
  hover_.hover_keys_scratch = std::move(c.keys);
  hover_.hover_new_scratch = std::move(c.new_nodes);
  // 5 and 6. The hover target.
  if (!targets) return held;
  // The deepest hoverable element under the pointer, whatever the paint order.
  std::optional<std::uint32_t> target = hover_target_pick();
  if (held) {
    if (!hover_.hover_target) return held;
    target = hover_node(*hover_.hover_target);
  }
  if (target ? (hover_.hover_target && *arena_.nodes[*target].path == *hover_.hover_target) : !hover_.hover_target) return held;
  hover_.hover_target = target ? std::optional<std::string>(*arena_.nodes[*target].path) : std::nullopt;
  if (hover_.hover_target) {
    frame_.actions.push(action::Action::make<action::Kind::hover>(action::Target{*hover_.hover_target}));
  }
  // 7. Focus by hover: the nearest focusable element with a focus highlight takes focus, unless
  // a text input has it; hover gives back the focus it took.
  std::optional<std::uint32_t> focusable;
  for (std::optional<std::uint32_t> a = target; a;) {
    if (arena_.nodes[*a].focus && arena_.nodes[*a].focus->focusable) {
      focusable = a;
      break;
    }
    a = arena_.nodes[*a].parented() ? std::optional<std::uint32_t>(arena_.nodes[*a].parent) : std::nullopt;
  }
  if (focusable && arena_.nodes[*focusable].focus->highlight && can_focus(*focusable) && focused_input() == nullptr) {
    if (!(focus_.focused_path && *focus_.focused_path == *arena_.nodes[*focusable].path && focus_.focus_by_hover)) {
      frame_.actions.push(action::Action::make<action::Kind::focus_hover>(action::FocusKey{*arena_.nodes[*focusable].path}));
    }
  } else if (focus_.focus_by_hover) {
    frame_.actions.push(action::Action::make<action::Kind::focus_hover>(action::FocusKey{}));
  }
  return held;
}

bool RuntimeCore::interaction_states_now() {
  // Hover and press amounts are shown at once: the scene's hover and press properties do not
  // animate them yet.
  const std::optional<std::string_view> active =
      pointer_.press ? std::optional<std::string_view>(pointer_.press->key) : std::nullopt;
  const std::optional<std::uint32_t> group = hovered_group();
  const std::optional<std::uint32_t> scope = focus_scope();
  std::vector<std::string>& lit = hover_.hover_list_scratch;
  lit.clear();
  std::optional<std::string_view> pressed;
  for (const std::uint32_t i : pointer_nodes().styled) {
    const types::Node& n = arena_.nodes[i];
    const el::El* e = element_of(i);
    const bool styled = e->visual.hover.a > 0.0F || e->visual.hover_source;
    if (!styled && !(e->visual.press.a > 0.0F)) continue;
    if (is_exiting(i)) continue;
    const bool visible = !e->hidden && focus_.in_focus_scope(i, scope);
    const bool down = active && *n.path == *active && pointer_.pointer_inside;
    if (e->visual.press.a > 0.0F && visible && down) pressed = std::string_view(*n.path);
    if (!styled) continue;
    const bool over = pointer_.pointer && hit_contains(i, pointer_.pointer->x, pointer_.pointer->y);
    bool on = visible && (over || down) && (!active || hover::holds(*n.path, *active));
    if (on && group && *group != i && hover::holds(*n.path, *arena_.nodes[*group].path)) on = false;
    // While motion holds hover back, only elements that became invisible change.
    if (hover_.hover_held && visible) on = listed(hover_.hovered_paths, *n.path);
    if (on) lit.push_back(*n.path);
  }
  bool changed = lit != hover_.hovered_paths || pressed != std::optional<std::string_view>(pointer_.pressed_path);
  if (changed) {
    std::swap(hover_.hovered_paths, lit);
    pointer_.pressed_path = pressed ? std::optional<std::string>(*pressed) : std::nullopt;
  }
  changed = note_link_states() || changed;
  if (changed) frame_.repaint_requested = true;
  return changed;
}

bool RuntimeCore::note_link_states() {
  // Only the text under the pointer can show a hovered or pressed link.
  std::optional<std::pair<std::string, links::LinkStates>> now;
  if (pointer_.pointer) {
    const std::optional<std::uint32_t> n = hit_test(pointer_.pointer->x, pointer_.pointer->y);
    if (n && arena_.nodes[*n].text && !arena_.nodes[*n].text->links.empty() && arena_.nodes[*n].path) now.emplace(*arena_.nodes[*n].path, link_states(*n));
  }
  if (now == hover_.shown_link_states) return false;
  hover_.shown_link_states = std::move(now);
  return true;
}

}  // namespace kivra::runtime
