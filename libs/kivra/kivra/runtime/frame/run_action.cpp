// Running one action: the least dispatcher. An action reaches the handler of its kind on the
// element its path names and merges that handler's transaction into the frame's; kinds whose
// handlers come with later input work run nothing yet.

#include <algorithm>
#include <string>

#include "kivra/edit/keys.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/input/time.hpp"
#include "kivra/runtime/action_tracker.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

bool RuntimeCore::run_action(const action::Action& action, el::tx::Tx& frame_tx) {
  const action::Roles& roles = action.roles();
  if (!tracker || roles.control == action::Control::untracked) return dispatch_to_handlers(action, frame_tx);

  std::optional<std::string_view> control_path;
  switch (roles.control) {
    case action::Control::element:
    case action::Control::first_path:
      control_path = action.element_path();
      break;
    case action::Control::focused:
      if (focused_path) control_path = *focused_path;
      break;
    default:
      break;
  }
  const std::optional<std::uint32_t> node = control_path ? find_path(*control_path) : std::nullopt;
  std::string_view kind = roles.interaction;
  if (roles.control == action::Control::focused && node && nodes[*node].cold && nodes[*node].cold->text_input) {
    kind = roles.edit_interaction;
  }
  // The route is the nearest keyed ancestor covering at least half the window.
  std::optional<std::string_view> route_path;
  if (node) {
    const float threshold = std::max(0.5F * width * height, 1.0F);
    for (std::uint32_t at = *node;;) {
      const types::Node& n = nodes[at];
      if (n.key && n.box.width() * n.box.height() >= threshold) {
        route_path = *n.path;
        break;
      }
      if (!n.parented()) break;
      at = n.parent;
    }
  }
  // The tracker is told after the handlers ran, so it gets copies of the paths they may move.
  const std::optional<std::string> control_copy(control_path);
  const std::optional<std::string> route_copy(route_path);
  const auto start = std::chrono::steady_clock::now();
  const bool result = dispatch_to_handlers(action, frame_tx);
  // An action that changed nothing is no part of any interaction.
  if (result) {
    tracker->handled(action_tracker::HandledAction{route_copy, control_copy, kind, roles.category, input::time::current(),
                                                   start, std::chrono::steady_clock::now() - start});
  }
  return result;
}

bool RuntimeCore::dispatch_to_handlers(const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  const auto handlers_at = [&](std::string_view path) -> const el::handler_set::Handlers* {
    const auto at = node_at_path(path);
    if (!at || !nodes[*at].cold) return nullptr;
    return nodes[*at].cold->handlers.get();
  };
  // The common tail: a handler that marks its transaction local-only changed only its own
  // widget state, so its change requests are withdrawn and the window only repaints.
  const auto finish = [&](el::tx::Tx& tx, bool result) {
    const bool local = std::exchange(tx.local_only, false);
    if (local) tx.withdraw();
    action::merge(frame_tx, std::move(tx));
    if (local && result) {
      ++local_change_count;
      repaint_requested = true;
      return false;
    }
    return result;
  };
  const auto turn = [&](const auto& run) {
    el::tx::Tx tx = new_tx();
    run(tx);
    return finish(tx, true);
  };
  switch (action.kind()) {
    case Kind::press:
    case Kind::double_press: {
      const std::string& path =
          action.kind() == Kind::press ? action.get<Kind::press>().path : action.get<Kind::double_press>().path;
      const auto* h = handlers_at(path);
      const auto& handler = !h ? nullptr : action.kind() == Kind::press ? (h->on_press ? h->on_press : h->on_click) : h->on_double_press;
      if (!handler) return false;
      if (event_logging) log_event("press " + path);
      return turn([&](el::tx::Tx& tx) { (*handler)(states(), tx); });
    }
    case Kind::hover_change: {
      const auto& change = action.get<Kind::hover_change>();
      const auto* h = handlers_at(change.path);
      if (!h || !h->on_hover_change) return false;
      return turn([&](el::tx::Tx& tx) { (*h->on_hover_change)(states(), change.entered, tx); });
    }
    case Kind::key_input:
    case Kind::key_event: {
      // The focused element has the key first, then its ancestors; with nothing focused the
      // window's root. The modifier keys follow every physical input.
      const bool physical = action.kind() == Kind::key_input;
      if (physical) (void)modifier_keys.apply(action.get<Kind::key_input>().input, false);
      const auto& key = physical ? action.get<Kind::key_input>() : action::KeyInput{{}, action.get<Kind::key_event>().event};
      if (!key.event || nodes.empty()) return false;
      std::optional<std::uint32_t> at = focused_path ? find_path(*focused_path) : std::nullopt;
      if (focused_path && !at) return false;
      for (std::uint32_t i = at.value_or(0);;) {
        const types::Node& n = nodes[i];
        if (n.focus && n.focus->on_key) {
          const auto handler = n.focus->on_key;
          el::tx::Tx tx = new_tx();
          const bool handled = (*handler)(states(), *key.event, tx);
          if (!handled) {
            action::merge(frame_tx, std::move(tx));
          } else {
            return finish(tx, true);
          }
        }
        if (!n.parented()) return false;
        i = n.parent;
      }
    }
    case Kind::window_focus: {
      if (nodes.empty() || !nodes.front().cold || !nodes.front().cold->handlers) return false;
      const auto& rare = nodes.front().cold->handlers->rare;
      if (!rare || !rare->on_window_focus) return false;
      const bool focused = action.get<Kind::window_focus>().focused;
      return turn([&](el::tx::Tx& tx) { (*rare->on_window_focus)(states(), focused, tx); });
    }
    case Kind::threshold_watch:
    case Kind::threshold_watch_second: {
      const bool at_end = action.kind() == Kind::threshold_watch;
      const action::Target& report = at_end ? action.get<Kind::threshold_watch>() : action.get<Kind::threshold_watch_second>();
      const auto* h = handlers_at(report.path);
      if (!h || !h->rare) return false;
      const auto& handler = at_end ? h->rare->on_scroll_end : h->rare->on_scroll_distance;
      if (!handler) return false;
      return turn([&](el::tx::Tx& tx) { (*handler)(states(), report.flag, tx); });
    }
    case Kind::resting_box: {
      const action::RestingBox& rest = action.get<Kind::resting_box>();
      const auto* h = handlers_at(rest.path);
      if (!h || !h->rare || !h->rare->on_resting_box) return false;
      const action::Rect& b = rest.box;
      (*h->rare->on_resting_box)(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, rest.moved_alone != 0);
      return true;
    }
    case Kind::layout_watch:
    case Kind::drawn_layout_watch: {
      const auto& watch =
          action.kind() == Kind::layout_watch ? action.get<Kind::layout_watch>() : action.get<Kind::drawn_layout_watch>();
      const auto* h = handlers_at(watch.path);
      if (!h) return false;
      const auto& b = watch.box;
      if (action.kind() == Kind::drawn_layout_watch) {
        if (!h->rare || !h->rare->on_drawn_layout_tx) return false;
        return turn([&](el::tx::Tx& tx) { (*h->rare->on_drawn_layout_tx)(states(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, tx); });
      }
      if (h->on_layout_tx) {
        return turn([&](el::tx::Tx& tx) { (*h->on_layout_tx)(states(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, tx); });
      }
      if (h->rare && h->rare->on_layout) {
        (*h->rare->on_layout)(states(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        return true;
      }
      return false;
    }
    case Kind::wheel:
      return run_wheel(action.get<Kind::wheel>(), frame_tx);
    case Kind::gesture:
      return run_gesture(action.get<Kind::gesture>(), frame_tx);
    default:
      return false;
  }
}

}  // namespace kivra::runtime
