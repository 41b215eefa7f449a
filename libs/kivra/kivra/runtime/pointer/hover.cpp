// Hover and interaction states: the hover target, the hovered set with its delayed changes,
// focus by hover, and which elements show their hover and pressed colours.

#include <algorithm>
#include <cmath>

#include "kivra/el/events.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/motion/timer_wake.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/motion/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra_motion/scene_props.hpp"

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

std::optional<std::uint32_t> PointerSteps::hover_node(const RuntimeCore& rt, std::string_view key) {
  const std::optional<std::uint32_t> n = rt.find_keyed(key);
  if (!n) return std::nullopt;
  const el::El* e = rt.element_of(*n);
  if ((e != nullptr && e->hidden) || !rt.focus_.in_focus_scope(*n, KeySteps::focus_scope(rt))) return std::nullopt;
  return n;
}

std::optional<std::uint32_t> PointerSteps::hovered_group(const RuntimeCore& rt) {
  if (!rt.pointer_.pointer) return std::nullopt;
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
  std::optional<std::uint32_t> best;
  for (const std::uint32_t i : rt.pointer_nodes().groups) {
    const el::El* e = rt.element_of(i);
    if (e == nullptr || e->hidden || NodeSteps::is_exiting(rt, i)) continue;
    // A group that takes no hover itself fades with its styled ancestor's hover, so it must not
    // take that hover away.
    if (!(e->visual.hover.a > 0.0F || e->visual.hover_source)) continue;
    if (!rt.focus_.in_focus_scope(i, scope) || !PointerSteps::hit_contains(rt, i, rt.pointer_.pointer->x, rt.pointer_.pointer->y)) continue;
    if (!best || rt.arena_.nodes[i].path->size() >= rt.arena_.nodes[*best].path->size()) best = i;
  }
  return best;
}

void PointerSteps::report_hover(RuntimeCore& rt, const std::string& key, bool on) {
  std::erase(rt.hover_.delayed_on, key);
  if (on) rt.hover_.delayed_on.push_back(key);
  push_hover_change(rt.frame_.actions, key, on);
}

void PointerSteps::due_flips(RuntimeCore& rt) {
  std::vector<records::Hover::Flip> due;
  std::erase_if(rt.hover_.flips, [&](records::Hover::Flip& f) {
    if (f.due > rt.clock_.now + kDueTolerance) return false;
    due.push_back(std::move(f));
    return true;
  });
  for (const records::Hover::Flip& f : due) PointerSteps::report_hover(rt, f.key, f.on);
}

void PointerSteps::forget_hover(RuntimeCore& rt, const types::Node& n) {
  if (!n.path) return;
  const std::string& key = *n.path;
  const bool was_hovered = listed(rt.hover_.hovered, key);
  const bool was_on = listed(rt.hover_.delayed_on, key);
  std::erase(rt.hover_.hovered, key);
  std::erase(rt.hover_.delayed_on, key);
  std::erase_if(rt.hover_.flips, [&](const records::Hover::Flip& f) { return f.key == key; });
  const el::handler_set::Handlers* h = hover_handlers(n);
  if (h == nullptr || !h->on_hover_change) return;
  const auto [in, out] = delays_of(n);
  if ((in > 0.0 || out > 0.0) ? was_on : was_hovered) {
    rt.hover_.departed.emplace_back(key, h->on_hover_change);
    push_hover_change(rt.frame_.actions, key, false);
  }
}

namespace {

// The hovered set under the pointer: every element with `on_hover_change` whose box holds it.
struct Candidates {
  std::vector<std::string> keys;
  std::vector<std::uint32_t> new_nodes;
};

}  // namespace

void PointerSteps::refresh_hover(RuntimeCore& rt) {
  // A held press, or content moving under a pointer that did not move, finds no new node.
  const std::optional<std::uint32_t> hit =
      rt.pointer_.pointer && !rt.pointer_.press && !rt.hover_.pointer_moved_in_motion ? rt.hit_test(rt.pointer_.pointer->x, rt.pointer_.pointer->y) : std::nullopt;
  rt.hover_.hover_held = PointerSteps::hover_update(rt, hit, false);
}

bool PointerSteps::update_hover(RuntimeCore& rt, float x, float y) {
  // 1. Motion no longer holds hover once nothing moves.
  if (rt.hover_.pointer_moved_in_motion && !rt.frame_.animating) rt.hover_.pointer_moved_in_motion = false;
  return PointerSteps::hover_update(rt, rt.hit_test(x, y), true);
}

bool PointerSteps::hover_update(RuntimeCore& rt, std::optional<std::uint32_t> hit, bool targets) {
  const bool present = rt.pointer_.pointer.has_value();
  const float x = present ? rt.pointer_.pointer->x : 0.0F;
  const float y = present ? rt.pointer_.pointer->y : 0.0F;
  // 3. The hovered set.
  const bool quick = rt.hover_.hovered.empty() && rt.hover_.delayed_on.empty() && rt.hover_.flips.empty() && !rt.pointer_nodes().hover_aware;
  Candidates c{std::move(rt.hover_.hover_keys_scratch), std::move(rt.hover_.hover_new_scratch)};
  c.keys.clear();
  c.new_nodes.clear();
  if (!quick) {
    const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
    if (present) {
      for (const std::uint32_t position : rt.regions_at(x, y)) {
        const paint::Region& r = rt.paint_.display.hits[position];
        const auto f = rt.arena_.id_index.find(r.id);
        if (f == rt.arena_.id_index.end() || f->second >= rt.arena_.nodes.size()) continue;
        const std::uint32_t n = f->second;
        const el::handler_set::Handlers* h = hover_handlers(rt.arena_.nodes[n]);
        if (h == nullptr || !h->on_hover_change || !rt.arena_.nodes[n].path) continue;
        // While the primary button holds an element, nothing else becomes hovered.
        if (rt.pointer_.press && rt.pointer_.press->button == 0 && !hover::holds(*rt.arena_.nodes[n].path, rt.pointer_.press->key)) continue;
        // Paint records no region outside a modal scope or of a leaving node; today's list
        // does, so they are passed over here.
        if (NodeSteps::is_exiting(rt, n) || !rt.focus_.in_focus_scope(n, scope) || !PointerSteps::hit_contains(rt, n, x, y)) continue;
        const std::string& key = *rt.arena_.nodes[n].path;
        if (listed(c.keys, key)) continue;
        if (!listed(rt.hover_.hovered, key)) c.new_nodes.push_back(n);
        c.keys.push_back(key);
      }
    }
    // A primary press keeps the pressed element and its ancestors hovered.
    if (rt.pointer_.press && rt.pointer_.press->button == 0) {
      for (const std::string& key : rt.hover_.hovered) {
        if (!listed(c.keys, key) && hover::holds(key, rt.pointer_.press->key) && PointerSteps::hover_node(rt, key)) c.keys.push_back(key);
      }
    }
  }
  // The motion hold: content moving under a pointer that stays put keeps hover as it is. What
  // moves is asked of the nodes themselves: the window's animating flag is the last frame's, so
  // it would let the first frame of a fling or a wheel step move hover.
  bool held = false;
  if (present && !(rt.pointer_.press && rt.pointer_.press->button == 0) && !rt.hover_.pointer_moved_in_motion) {
    const bool target_moves = hit ? (!rt.hover_.hover_target || *rt.arena_.nodes[*hit].path != *rt.hover_.hover_target) : rt.hover_.hover_target.has_value();
    const bool set_moves = !c.new_nodes.empty() || std::ranges::any_of(rt.hover_.hovered, [&](const std::string& k) { return !listed(c.keys, k); });
    // Only motion of the element under the pointer or of the hovered one holds the hover.
    const auto hovered_node = rt.hover_.hover_target ? rt.find_path(*rt.hover_.hover_target) : std::nullopt;
    const bool moving = (hit && MotionSteps::moves_with_ancestors(rt, *hit)) || (hovered_node && MotionSteps::moves_with_ancestors(rt, *hovered_node));
    held = moving && (target_moves || set_moves);
  }
  rt.hover_.hover_held = held;
  // 4. The hovered set is applied.
  if (!quick) {
    std::vector<std::string> keys = std::move(c.keys);
    if (held) {
      keys.clear();
      for (const std::string& k : rt.hover_.hovered) {
        if (PointerSteps::hover_node(rt, k)) keys.push_back(k);
      }
    }
    const auto delayed = [&](std::string_view key) {
      std::optional<std::uint32_t> at = rt.find_path(key);
      for (std::uint32_t i = 0; !at && i < rt.arena_.nodes.size(); ++i) {
        if (rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == key) at = i;
      }
      if (!at) return false;
      const auto [in, out] = delays_of(rt.arena_.nodes[*at]);
      return in > 0.0 || out > 0.0;
    };
    for (const std::string& k : rt.hover_.hovered) {
      if (!listed(keys, k) && !delayed(k)) push_hover_change(rt.frame_.actions, k, false);
    }
    for (const std::string& k : keys) {
      if (!listed(rt.hover_.hovered, k) && !delayed(k)) push_hover_change(rt.frame_.actions, k, true);
    }
    std::swap(rt.hover_.hovered, keys);
    c.keys = std::move(keys);
    std::vector<std::string>& list = rt.hover_.hover_list_scratch;
    list.clear();
    list.insert(list.end(), rt.hover_.delayed_on.begin(), rt.hover_.delayed_on.end());
    for (const records::Hover::Flip& f : rt.hover_.flips) list.push_back(f.key);
    for (const std::string& k : rt.hover_.hovered) {
      const std::optional<std::uint32_t> n = rt.find_keyed(k);
      if (!n) continue;
      const auto [in, out] = delays_of(rt.arena_.nodes[*n]);
      if (in > 0.0 || out > 0.0) list.push_back(k);
    }
    std::ranges::sort(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
    const double at = rt.clock_.clock_seconds();
    for (const std::string& key : list) {
      const std::optional<std::uint32_t> n = rt.find_keyed(key);
      if (!n) {
        std::erase_if(rt.hover_.flips, [&](const records::Hover::Flip& f) { return f.key == key; });
        if (listed(rt.hover_.delayed_on, key)) {
          std::erase(rt.hover_.delayed_on, key);
          push_hover_change(rt.frame_.actions, key, false);
        }
        continue;
      }
      const bool was_on = listed(rt.hover_.delayed_on, key);
      bool want = false;
      if (listed(rt.hover_.hovered, key)) want = was_on || (!(rt.pointer_.press && rt.pointer_.press->button == 0) && !rt.hover_.hover_on_hold);
      const auto flip = std::ranges::find_if(rt.hover_.flips, [&](const records::Hover::Flip& f) { return f.key == key; });
      if (flip != rt.hover_.flips.end()) {
        if (want == was_on) {
          rt.hover_.flips.erase(flip);
          continue;
        }
        if (flip->on == want) continue;
        rt.hover_.flips.erase(flip);
      }
      if (want == was_on) continue;
      const auto [in, out] = delays_of(rt.arena_.nodes[*n]);
      const double delay = want ? in : out;
      if (delay <= 0.0) {
        PointerSteps::report_hover(rt, key, want);
        continue;
      }
      rt.hover_.flips.push_back(records::Hover::Flip{key, want, at + delay});
      timer_wake::insert_wake(rt.clock_.wakes, at + delay);
    }
  }
  rt.hover_.hover_keys_scratch = std::move(c.keys);
  rt.hover_.hover_new_scratch = std::move(c.new_nodes);
  // 5 and 6. The hover target.
  if (!targets) return held;
  // The deepest hoverable element under the pointer, whatever the paint order.
  std::optional<std::uint32_t> target = PointerSteps::hover_target_pick(rt);
  if (held) {
    if (!rt.hover_.hover_target) return held;
    target = PointerSteps::hover_node(rt, *rt.hover_.hover_target);
  }
  if (target ? (rt.hover_.hover_target && *rt.arena_.nodes[*target].path == *rt.hover_.hover_target) : !rt.hover_.hover_target) return held;
  rt.hover_.hover_target = target ? std::optional<std::string>(*rt.arena_.nodes[*target].path) : std::nullopt;
  if (rt.hover_.hover_target) {
    rt.frame_.actions.push(action::Action::make<action::Kind::hover>(action::Target{*rt.hover_.hover_target}));
  }
  // 7. Focus by hover: the nearest focusable element with a focus highlight takes focus, unless
  // a text input has it; hover gives back the focus it took.
  std::optional<std::uint32_t> focusable;
  for (std::optional<std::uint32_t> a = target; a;) {
    if (rt.arena_.nodes[*a].focus && rt.arena_.nodes[*a].focus->focusable) {
      focusable = a;
      break;
    }
    a = rt.arena_.nodes[*a].parented() ? std::optional<std::uint32_t>(rt.arena_.nodes[*a].parent) : std::nullopt;
  }
  if (focusable && rt.arena_.nodes[*focusable].focus->highlight && KeySteps::can_focus(rt, *focusable) && rt.focused_input() == nullptr) {
    if (!(rt.focus_.focused_path && *rt.focus_.focused_path == *rt.arena_.nodes[*focusable].path && rt.focus_.focus_by_hover)) {
      rt.frame_.actions.push(action::Action::make<action::Kind::focus_hover>(action::FocusKey{*rt.arena_.nodes[*focusable].path}));
    }
  } else if (rt.focus_.focus_by_hover) {
    rt.frame_.actions.push(action::Action::make<action::Kind::focus_hover>(action::FocusKey{}));
  }
  return held;
}

namespace {

// The scene's hover and press amounts (0 to 1), which paint, the listing and the paint probe read.
constexpr std::uint16_t kHoverAmount = 73;
constexpr std::uint16_t kPressAmount = 74;
constexpr std::uint8_t kAmountUnit = 3;

kivra_motion::curve::Anim tween(float seconds) {
  kivra_motion::curve::Anim a;
  a.layer = kivra_motion::layer::Eased{seconds, kivra_motion::easing::CubicBezier{0.0F, 0.0F, 0.58F, 1.0F}};
  return a;
}

// How an amount moves to its new target. Hover takes the element's own transition when it has
// one (its entering spring on, its leaving spring off); without one it fades over 0.1 s both
// ways, so that a hover group's members and their resting siblings cross-fade instead of
// blinking. Press turns on over 0.1 s and off over 0.25 s. Reduced motion shows both at once.
kivra_motion::curve::Anim amount_motion(bool reduced, const el::El& e, std::uint16_t property, bool on) {
  if (reduced) {
    kivra_motion::curve::Anim a;
    a.layer = kivra_motion::layer::Instant{};
    return a;
  }
  if (property == kPressAmount) return tween(on ? 0.1F : 0.25F);
  if (e.rare && e.rare->presence) {
    const kivra_motion::spring::Spring& s = on ? e.rare->presence->enter : e.rare->presence->exit;
    return kivra_motion::scene::spring_spec(s.duration, s.bounce);
  }
  return tween(0.1F);
}

}  // namespace

bool PointerSteps::retarget_amount(RuntimeCore& rt, std::uint32_t node, std::uint16_t property, bool on) {
  const types::NodeId id = rt.arena_.nodes[node].id;
  const float target = on ? 1.0F : 0.0F;
  kivra_motion::scene::Scene& scene = rt.motion_.scene;
  // A node the scene does not present has nothing to show the amount on.
  if (!scene.contains(id)) return false;
  const kivra_motion::props::PropId prop{property};
  const std::optional<float> latest = scene.store.latest<float>(id, prop);
  if (latest.value_or(0.0F) == target) return false;
  // An amount that never moved starts from rest.
  if (!latest) scene.store.set(id, prop, kAmountUnit, 0.0F);
  scene.animate(id, prop, kAmountUnit, amount_motion(rt.window_.reduced_motion, *rt.element_of(node), property, on), target);
  return true;
}

bool PointerSteps::interaction_states_now(RuntimeCore& rt) {
  const std::optional<std::string_view> active =
      rt.pointer_.press ? std::optional<std::string_view>(rt.pointer_.press->key) : std::nullopt;
  const std::optional<std::uint32_t> group = PointerSteps::hovered_group(rt);
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
  std::vector<std::string>& lit = rt.hover_.hover_list_scratch;
  lit.clear();
  std::optional<std::string_view> pressed;
  bool moved = false;
  for (const std::uint32_t i : rt.pointer_nodes().styled) {
    const types::Node& n = rt.arena_.nodes[i];
    const el::El* e = rt.element_of(i);
    const bool styled = e->visual.hover.a > 0.0F || e->visual.hover_source;
    if (!styled && !(e->visual.press.a > 0.0F)) continue;
    if (NodeSteps::is_exiting(rt, i)) continue;
    const bool visible = !e->hidden && rt.focus_.in_focus_scope(i, scope);
    const bool down = active && *n.path == *active && rt.pointer_.pointer_inside;
    if (e->visual.press.a > 0.0F) {
      if (visible && down) pressed = std::string_view(*n.path);
      moved = PointerSteps::retarget_amount(rt, i, kPressAmount, visible && down) || moved;
    }
    if (!styled) continue;
    const bool over = rt.pointer_.pointer && PointerSteps::hit_contains(rt, i, rt.pointer_.pointer->x, rt.pointer_.pointer->y);
    bool on = visible && (over || down) && (!active || hover::holds(*n.path, *active));
    if (on && group && *group != i && hover::holds(*n.path, *rt.arena_.nodes[*group].path)) on = false;
    // While motion holds hover back, only elements that became invisible change.
    if (rt.hover_.hover_held && visible) on = listed(rt.hover_.hovered_paths, *n.path);
    if (on) lit.push_back(*n.path);
    moved = PointerSteps::retarget_amount(rt, i, kHoverAmount, on) || moved;
  }
  bool changed = moved || lit != rt.hover_.hovered_paths || pressed != std::optional<std::string_view>(rt.pointer_.pressed_path);
  if (lit != rt.hover_.hovered_paths || pressed != std::optional<std::string_view>(rt.pointer_.pressed_path)) {
    std::swap(rt.hover_.hovered_paths, lit);
    rt.pointer_.pressed_path = pressed ? std::optional<std::string>(*pressed) : std::nullopt;
  }
  changed = PointerSteps::note_link_states(rt) || changed;
  if (changed) rt.frame_.repaint_requested = true;
  return changed;
}

bool PointerSteps::note_link_states(RuntimeCore& rt) {
  // Only the text under the pointer can show a hovered or pressed link.
  std::optional<std::pair<std::string, links::LinkStates>> now;
  if (rt.pointer_.pointer) {
    const std::optional<std::uint32_t> n = rt.hit_test(rt.pointer_.pointer->x, rt.pointer_.pointer->y);
    if (n && rt.arena_.nodes[*n].text && !rt.arena_.nodes[*n].text->links.empty() && rt.arena_.nodes[*n].path) now.emplace(*rt.arena_.nodes[*n].path, TextSteps::link_states(rt, *n));
  }
  if (now == rt.hover_.shown_link_states) return false;
  rt.hover_.shown_link_states = std::move(now);
  return true;
}

}  // namespace kivra::runtime
