// Running one action: each action reaches the handler of its kind on the live element its key
// names, in a fresh transaction that is merged into the frame's afterwards; an action whose
// element or handler is gone runs nothing and merges nothing.

#include <algorithm>
#include <compare>
#include <string>

#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/drop.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/input/time.hpp"
#include "kivra/runtime/trace/action_tracker.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

bool RuntimeCore::run_action(const action::Action& action, el::tx::Tx& frame_tx) {
  const action::Roles& roles = action.roles();
  if (!tooling_.tracker || roles.control == action::Control::untracked) return dispatch_to_handlers(action, frame_tx);

  std::optional<std::string_view> control_path;
  switch (roles.control) {
    case action::Control::element:
    case action::Control::first_path:
      control_path = action.element_path();
      break;
    case action::Control::focused:
      if (focus_.focused_path) control_path = *focus_.focused_path;
      break;
    default:
      break;
  }
  const std::optional<std::uint32_t> node = control_path ? find_path(*control_path) : std::nullopt;
  std::string_view kind = roles.interaction;
  if (roles.control == action::Control::focused && node && arena_.nodes[*node].cold && arena_.nodes[*node].cold->text_input) {
    kind = roles.edit_interaction;
  }
  // The route is the nearest keyed ancestor covering at least half the window.
  std::optional<std::string_view> route_path;
  if (node) {
    const float threshold = std::max(0.5F * window_.width * window_.height, 1.0F);
    for (std::uint32_t at = *node;;) {
      const types::Node& n = arena_.nodes[at];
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
    tooling_.tracker->handled(action_tracker::HandledAction{route_copy, control_copy, kind, roles.category, input::time::current(),
                                                   start, std::chrono::steady_clock::now() - start});
  }
  return result;
}

bool RuntimeCore::dispatch_to_handlers(const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::focus_press:
    case Kind::focus_hover:
    case Kind::focus_release:
    case Kind::dismiss:
    case Kind::window_focus:
      return dispatch_focus_action(action, frame_tx);
    case Kind::pointer_move:
    case Kind::hover:
    case Kind::hover_change:
    case Kind::press:
    case Kind::double_press:
    case Kind::secondary_press:
    case Kind::link:
    case Kind::link_secondary:
      return dispatch_pointer_action(action, frame_tx);
    case Kind::text_input_press:
    case Kind::virtual_selection:
    case Kind::clipboard_read:
    case Kind::paste:
    case Kind::ime:
      return dispatch_text_action(action, frame_tx);
    case Kind::virtual_window:
    case Kind::threshold_watch:
    case Kind::threshold_watch_second:
    case Kind::resting_box:
    case Kind::layout_watch:
    case Kind::drawn_layout_watch:
      return dispatch_watch_action(action, frame_tx);
    case Kind::key_input:
    case Kind::key_event:
    case Kind::key_up:
      return dispatch_key_action(action, frame_tx);
    case Kind::file_dialog_answer: {
      const auto& answer = action.get<Kind::file_dialog_answer>();
      el::tx::Tx tx = new_tx();
      const bool delivered = deliver_file_dialog_answer(answer.request, dialog_result(answer), tx);
      return finish_handler_turn(frame_tx, tx, delivered, false);
    }
    case Kind::drag:
    case Kind::held_press:
    case Kind::drag_end:
    case Kind::file_drag:
      return dispatch_drag_action(action, frame_tx);
    case Kind::a11y_request: {
      el::tx::Tx tx = new_tx();
      const bool result = run_accessibility(action.get<Kind::a11y_request>(), tx);
      return result && finish_handler_turn(frame_tx, tx, true, true);
    }
    case Kind::wheel:
      return run_wheel(action.get<Kind::wheel>(), frame_tx);
    case Kind::gesture:
      return run_gesture(action.get<Kind::gesture>(), frame_tx);
    default:
      return false;
  }
}

// Elements are looked up by key among the live nodes: one that left, or is leaving, hears
// nothing, and its action merges nothing.
const el::handler_set::Handlers* RuntimeCore::live_handlers_at(std::string_view path) const {
  const auto at = find_keyed(path);
  if (!at || !arena_.nodes[*at].cold) return nullptr;
  return arena_.nodes[*at].cold->handlers.get();
}

const el::handler_set::RareHandlers* RuntimeCore::live_rare_handlers_at(std::string_view path) const {
  const auto* h = live_handlers_at(path);
  return h != nullptr ? h->rare.get() : nullptr;
}

// The common tail: a handler that marks its transaction local-only changed only its own
// widget state. For the kinds that run an element handler of their own its change requests
// are withdrawn and the window only repaints; the other kinds' results stand.
bool RuntimeCore::finish_handler_turn(el::tx::Tx& frame_tx, el::tx::Tx& tx, bool result, bool named) {
  const bool local = std::exchange(tx.local_only, false);
  if (local && named) tx.withdraw();
  action::merge(frame_tx, std::move(tx));
  if (local && named && result) {
    ++frame_.local_change_count;
    frame_.repaint_requested = true;
    return false;
  }
  return result;
}

template <class Run>
bool RuntimeCore::run_handler_turn(el::tx::Tx& frame_tx, const Run& run, bool named) {
  el::tx::Tx tx = new_tx();
  run(tx);
  return finish_handler_turn(frame_tx, tx, true, named);
}

void RuntimeCore::log_action_line(std::string_view word, std::string_view key) {
  if (!tooling_.event_logging) return;
  std::string line(word);
  line += ' ';
  line += key;
  log_event(std::move(line));
}

// Focus moved by a press, a hover or a release, a dismissed layer and the window's focus.
bool RuntimeCore::dispatch_focus_action(const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::focus_press: {
      const auto& focus = action.get<Kind::focus_press>();
      el::tx::Tx tx = new_tx();
      set_focus(focus.key, false);
      focus_.focus_by_press = focus.key.has_value();
      return finish_handler_turn(frame_tx, tx, true, false);
    }
    case Kind::focus_hover: {
      const auto& focus = action.get<Kind::focus_hover>();
      if (!focus.key) return std::exchange(focus_.focus_by_hover, false);
      el::tx::Tx tx = new_tx();
      set_focus(focus.key, false);
      focus_.focus_by_hover = true;
      tx.changed = true;
      return finish_handler_turn(frame_tx, tx, true, false);
    }
    case Kind::focus_release: {
      if (!focus_.focused_path) return false;
      el::tx::Tx tx = new_tx();
      set_focus(std::nullopt, focus_.focus_visible);
      return finish_handler_turn(frame_tx, tx, true, false);
    }
    case Kind::dismiss: {
      const auto& target = action.get<Kind::dismiss>();
      const auto* h = live_handlers_at(target.path);
      if (h == nullptr || h->dismiss_mode == 2 || !h->rare || !h->rare->on_dismiss) return false;
      const auto handler = h->rare->on_dismiss;
      set_focus(std::nullopt, focus_.focus_visible);
      return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(states(), tx); }, false);
    }
    case Kind::window_focus: {
      const bool focused = action.get<Kind::window_focus>().focused;
      if (!focused) keys_.held_key.reset();
      if (arena_.nodes.empty() || !arena_.nodes.front().cold || !arena_.nodes.front().cold->handlers) return false;
      const auto& rare = arena_.nodes.front().cold->handlers->rare;
      if (!rare || !rare->on_window_focus) return false;
      return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*rare->on_window_focus)(states(), focused, tx); });
    }
    default:
      return false;
  }
}

// The pointer: its moves and hover over elements, presses and link activations.
bool RuntimeCore::dispatch_pointer_action(const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::pointer_move: {
      const auto& move = action.get<Kind::pointer_move>();
      const auto* rare = live_rare_handlers_at(move.path);
      if (rare == nullptr || !rare->on_pointer_move_local) return false;
      const el::PointerEvent event{move.local.x, move.local.y, move.window.x, move.window.y};
      return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*rare->on_pointer_move_local)(states(), event, tx); });
    }
    case Kind::hover: {
      const auto& target = action.get<Kind::hover>();
      const auto* h = live_handlers_at(target.path);
      if (h == nullptr || !h->on_hover) return false;
      const action::Point at = pointer_.pointer.value_or(action::Point{});
      const auto n = find_keyed(target.path);
      const action::Point local = n ? local_point(*n, at.x, at.y) : at;
      const el::PointerEvent event{local.x, local.y, at.x, at.y};
      return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*h->on_hover)(states(), event, tx); });
    }
    case Kind::hover_change: {
      const auto& change = action.get<Kind::hover_change>();
      // A hovered element that left the tree kept its handler for its hover end.
      el::handler_kinds::FlagTx fallback;
      if (const auto kept = std::ranges::find_if(hover_.departed, [&](const auto& d) { return d.first == change.path; });
          kept != hover_.departed.end()) {
        fallback = std::move(kept->second);
        hover_.departed.erase(kept);
      }
      el::handler_kinds::FlagTx handler;
      if (const auto* h = live_handlers_at(change.path); h != nullptr && h->on_hover_change) {
        handler = h->on_hover_change;
      } else if (fallback) {
        handler = std::move(fallback);
      } else if (!change.entered) {
        // A leaving node still hears its hover end.
        for (const types::Node& n : arena_.nodes) {
          if (!n.path || *n.path != change.path) continue;
          if (n.cold && n.cold->handlers && n.cold->handlers->on_hover_change) handler = n.cold->handlers->on_hover_change;
          break;
        }
      }
      if (!handler) return false;
      return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(states(), change.entered, tx); });
    }
    case Kind::press: {
      const auto& press_action = action.get<Kind::press>();
      const auto* h = live_handlers_at(press_action.path);
      const auto& handler = h == nullptr ? nullptr : h->on_press ? h->on_press : h->on_click;
      if (!handler) return false;
      log_action_line("press", press_action.path);
      return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) {
        tx.press_button = press_action.word;
        (*handler)(states(), tx);
      });
    }
    case Kind::double_press: {
      const auto& press_action = action.get<Kind::double_press>();
      const auto* h = live_handlers_at(press_action.path);
      if (h == nullptr || !h->on_double_press) return false;
      const auto handler = h->on_double_press;
      log_action_line("double press", press_action.path);
      return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(states(), tx); });
    }
    case Kind::secondary_press: {
      // A node in its exit phase is never found, so a leaving element hears nothing.
      const auto& at = action.get<Kind::secondary_press>();
      const auto* h = live_handlers_at(at.path);
      if (h == nullptr || !h->on_secondary_press) return false;
      const auto handler = h->on_secondary_press;
      log_action_line("secondary press", at.path);
      const el::PointerEvent event{at.local.x, at.local.y, at.window.x, at.window.y};
      return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(states(), event, tx); });
    }
    case Kind::link:
    case Kind::link_secondary: {
      // Link activation: the text's link handler (or its secondary one) with the link's target.
      const bool secondary = action.kind() == Kind::link_secondary;
      const auto& link = secondary ? action.get<Kind::link_secondary>() : action.get<Kind::link>();
      el::tx::Tx tx = new_tx();
      const bool ran = secondary ? activate_link_secondary(link.path, link.index, tx, link.at.x, link.at.y)
                                 : activate_link(link.path, link.index, tx);
      return ran && finish_handler_turn(frame_tx, tx, true, true);
    }
    default:
      return false;
  }
}

// Selection and text: a press in a text input, a virtual list's selection, clipboard reads,
// pastes and the input method.
bool RuntimeCore::dispatch_text_action(const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::text_input_press: {
      // A press in a text input focuses it and places the caret, or selects the unit its click
      // count asks, where its laid-out text lies under the point.
      const auto& at = action.get<Kind::text_input_press>();
      const std::optional<std::uint32_t> n = find_keyed(at.path);
      if (!n) return false;
      el::tx::Tx tx = new_tx();
      set_focus(at.path, focus_.focus_visible);
      const std::optional<input_click::ClickRecord> click = pointer_.input_click.take(at.path);
      if (const el::El* e = element_of(*n); e != nullptr && e->input && e->input->edit) {
        edit::TextEdit& editor = (*e->input->edit)(states());
        // A press during a composition leaves the caret to the input method.
        if (editor.preedit()) {
          pointer_.input_click.clear();
          return finish_handler_turn(frame_tx, tx, true, false);
        }
        const std::uint8_t clicks = click ? click->clicks : std::uint8_t{1};
        // A press ends the typing group: what is typed next is its own undo step.
        editor.break_history_group();
        if (const std::optional<TextPlace> place = text_place(*n, drawn_rect(*n))) {
          const auto [anchor, focus] = input_click::hit(editor, *place->layout, at.window.x * place->scale - place->x,
                                                        at.window.y * place->scale - place->y, clicks, editor.revealed());
          editor.set_selection(anchor, focus);
        } else {
          input_click::apply_click(editor, clicks);
        }
      }
      return finish_handler_turn(frame_tx, tx, true, false);
    }
    case Kind::virtual_selection: {
      const auto& changed = action.get<Kind::virtual_selection>();
      const auto* rare = live_rare_handlers_at(changed.path);
      if (rare == nullptr || !rare->on_selection_change || !changed.change) return false;
      const auto handler = rare->on_selection_change;
      return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(states(), *changed.change, tx); });
    }
    case Kind::clipboard_read: {
      // The callback registered under the id runs once; an id whose callback is gone drops the
      // content.
      const auto& read = action.get<Kind::clipboard_read>();
      const auto at = std::ranges::find_if(requests_.read_callbacks, [&](const auto& entry) { return entry.first == read.id; });
      if (at == requests_.read_callbacks.end() || !read.content) return false;
      el::handler_kinds::ClipboardAnswer callback = std::move(at->second);
      requests_.read_callbacks.erase(at);
      return run_handler_turn(
          frame_tx, [&](el::tx::Tx& tx) { callback.deliver(states(), clipboard::ClipboardContent(*read.content), tx); },
          false);
    }
    case Kind::paste: {
      el::tx::Tx tx = new_tx();
      const bool result = run_paste(action.get<Kind::paste>(), tx);
      return result && finish_handler_turn(frame_tx, tx, true, true);
    }
    case Kind::ime: {
      const auto& ime = action.get<Kind::ime>();
      if (!ime.event) return false;
      el::tx::Tx tx = new_tx();
      const bool result = run_ime(*ime.event, tx);
      return result && finish_handler_turn(frame_tx, tx, true, true);
    }
    default:
      return false;
  }
}

// Keys: physical inputs, presses and releases.
bool RuntimeCore::dispatch_key_action(const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::key_input: {
      el::tx::Tx tx = new_tx();
      const bool handled = run_physical_input(action.get<Kind::key_input>(), tx);
      return finish_handler_turn(frame_tx, tx, handled, true);
    }
    case Kind::key_event: {
      const auto& key = action.get<Kind::key_event>();
      if (!key.event) return false;
      if (key.event->value.kind != edit::keys::Key::Kind::modifier) note_key_down(key.first != 0);
      el::tx::Tx tx = new_tx();
      const bool handled = route_key_in_playground(*key.event, key.first != 0, tx);
      return finish_handler_turn(frame_tx, tx, handled, true);
    }
    case Kind::key_up: {
      const auto& key = action.get<Kind::key_up>();
      if (!key.event) return false;
      el::tx::Tx tx = new_tx();
      const bool handled = route_key_up(*key.event, tx);
      return finish_handler_turn(frame_tx, tx, handled, true);
    }
    default:
      return false;
  }
}

// The watches of scrolling and layout: a virtual list's window, scroll thresholds and boxes.
bool RuntimeCore::dispatch_watch_action(const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::virtual_window: {
      const auto& range = action.get<Kind::virtual_window>();
      const auto* rare = live_rare_handlers_at(range.path);
      if (rare == nullptr || !rare->on_visible_range) return false;
      el::tx::Tx tx = new_tx();
      const bool result = (*rare->on_visible_range)(states(), {range.first, range.end});
      return finish_handler_turn(frame_tx, tx, result, false);
    }
    case Kind::threshold_watch:
    case Kind::threshold_watch_second: {
      const bool at_end = action.kind() == Kind::threshold_watch;
      const action::Target& report = at_end ? action.get<Kind::threshold_watch>() : action.get<Kind::threshold_watch_second>();
      const auto* h = live_handlers_at(report.path);
      if (!h || !h->rare) return false;
      const auto& handler = at_end ? h->rare->on_scroll_end : h->rare->on_scroll_distance;
      if (!handler) return false;
      return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(states(), report.flag, tx); }, false);
    }
    case Kind::resting_box: {
      const action::RestingBox& rest = action.get<Kind::resting_box>();
      const auto* h = live_handlers_at(rest.path);
      if (!h || !h->rare || !h->rare->on_resting_box) return false;
      const action::Rect& b = rest.box;
      (*h->rare->on_resting_box)(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, rest.moved_alone != 0);
      return true;
    }
    case Kind::layout_watch:
    case Kind::drawn_layout_watch: {
      const auto& watch =
          action.kind() == Kind::layout_watch ? action.get<Kind::layout_watch>() : action.get<Kind::drawn_layout_watch>();
      const auto* h = live_handlers_at(watch.path);
      if (!h) return false;
      const auto& b = watch.box;
      if (action.kind() == Kind::drawn_layout_watch) {
        if (!h->rare || !h->rare->on_drawn_layout_tx) return false;
        return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) {
          (*h->rare->on_drawn_layout_tx)(states(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, tx);
        });
      }
      if (h->on_layout_tx) {
        return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) {
          (*h->on_layout_tx)(states(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, tx);
        });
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

// Drags of an element and their ends, held presses and files dragged in.
bool RuntimeCore::dispatch_drag_action(const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::drag:
    case Kind::held_press: {
      const bool repeat = action.kind() == Kind::held_press;
      const action::Drag& d = repeat ? action.get<Kind::held_press>() : action.get<Kind::drag>();
      const auto* h = live_handlers_at(d.path);
      if (h == nullptr || !h->on_drag) return false;
      const auto handler = h->on_drag;
      el::Drag record{d.pointer.x, d.pointer.y, d.size.x, d.size.y, d.press_point.x, d.press_point.y,
                      d.delta.x, d.delta.y, d.phase == el::Drag::Down ? 0.0F : pointer_.drag_carry, d.clicks, d.phase, d.flag};
      el::tx::Tx tx = new_tx();
      tx.press_button = d.word;
      tx.hold_tick = repeat;
      (*handler)(states(), record, tx);
      pointer_.drag_carry = record.carry;
      if (const std::optional<el::tx::Duration> hold = std::exchange(tx.hold_request, std::nullopt)) {
        schedule_drag_repeat(d.path, hold->seconds, hold->nanos);
      }
      // Moves are too many to log.
      if (d.phase != el::Drag::Move) log_action_line(d.phase == el::Drag::Down ? "drag Down" : "drag Up", d.path);
      return finish_handler_turn(frame_tx, tx, true, true);
    }
    case Kind::drag_end: {
      const auto& end = action.get<Kind::drag_end>();
      static constexpr std::string_view outcomes[] = {"Copied", "Moved", "Linked", "Cancelled"};
      if (tooling_.event_logging) {
        log_event("drag-end " + std::string(outcomes[static_cast<std::size_t>(end.outcome.kind) & 3U]) + " " + end.path);
      }
      const auto* rare = live_rare_handlers_at(end.path);
      if (rare == nullptr || !rare->on_drag_end) return false;
      const auto handler = rare->on_drag_end;
      const drag_out::DragOutcome outcome = end.outcome;
      return run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(states(), outcome, tx); });
    }
    case Kind::file_drag: {
      el::tx::Tx tx = new_tx();
      const bool result = run_file_drag(action.get<Kind::file_drag>(), tx);
      return finish_handler_turn(frame_tx, tx, result, false);
    }
    default:
      return false;
  }
}

}  // namespace kivra::runtime

namespace kivra::runtime {

void RuntimeCore::schedule_drag_repeat(std::string_view key, std::uint64_t seconds, std::uint32_t nanos) {
  if (!pointer_.press || pointer_.press->key != key) return;
  const double due = static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9 + clock_.now;
  pointer_.held_press = HeldPress{std::string(key), due};
  // The wake list stays sorted in total order and holds each time once.
  const auto less = [](double a, double b) { return std::strong_order(a, b) < 0; };
  const auto at = std::lower_bound(clock_.wakes.begin(), clock_.wakes.end(), due, less);
  if (at == clock_.wakes.end() || std::strong_order(*at, due) != 0) clock_.wakes.insert(at, due);
}

}  // namespace kivra::runtime
