// Running one action: the least dispatcher. An action reaches the handler of its kind on the
// element its path names and merges that handler's transaction into the frame's; kinds whose
// handlers come with later input work run nothing yet.

#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

bool RuntimeCore::run_action(const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  const auto handlers_at = [&](std::string_view path) -> const el::handler_set::Handlers* {
    const auto at = node_at_path(path);
    if (!at || !nodes[*at].cold) return nullptr;
    return nodes[*at].cold->handlers.get();
  };
  const auto turn = [&](const auto& run) {
    el::tx::Tx tx = new_tx();
    run(tx);
    action::merge(frame_tx, std::move(tx));
    return true;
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
    case Kind::window_focus: {
      if (nodes.empty() || !nodes.front().cold || !nodes.front().cold->handlers) return false;
      const auto& rare = nodes.front().cold->handlers->rare;
      if (!rare || !rare->on_window_focus) return false;
      const bool focused = action.get<Kind::window_focus>().focused;
      return turn([&](el::tx::Tx& tx) { (*rare->on_window_focus)(states(), focused, tx); });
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
    default:
      return false;
  }
}

}  // namespace kivra::runtime
