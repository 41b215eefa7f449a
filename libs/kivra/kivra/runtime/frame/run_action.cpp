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
#include "kivra/runtime/selectable/units.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

bool RuntimeCore::run_action(const action::Action& action, el::tx::Tx& frame_tx) {
  const action::Roles& roles = action.roles();
  if (!tooling_.tracker || roles.control == action::Control::untracked) return FrameSteps::dispatch_to_handlers(*this, action, frame_tx);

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
  std::optional<std::string_view> modal_path;
  if (const std::optional<std::uint32_t> scope = KeySteps::focus_scope(*this); scope && arena_.nodes[*scope].path) {
    modal_path = *arena_.nodes[*scope].path;
  }
  // The tracker is told after the handlers ran too, so it gets copies of the paths they may move.
  const std::optional<std::string> control_copy(control_path);
  const std::optional<std::string> route_copy(route_path);
  const std::optional<std::string> modal_copy(modal_path);
  action_tracker::HandledAction handled{route_copy, modal_copy, control_copy, kind, roles.category, input::time::current(), {}, {}};
  tooling_.tracker->handling(handled);
  handled.start = std::chrono::steady_clock::now();
  const bool result = FrameSteps::dispatch_to_handlers(*this, action, frame_tx);
  // An action that changed nothing is no part of any interaction.
  if (result) {
    handled.handler_time = std::chrono::steady_clock::now() - handled.start;
    tooling_.tracker->handled(handled);
  }
  return result;
}

bool FrameSteps::dispatch_to_handlers(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::focus_press:
    case Kind::focus_hover:
    case Kind::focus_release:
    case Kind::dismiss:
    case Kind::window_focus:
      return FrameSteps::dispatch_focus_action(rt, action, frame_tx);
    case Kind::pointer_move:
    case Kind::hover:
    case Kind::hover_change:
    case Kind::press:
    case Kind::double_press:
    case Kind::secondary_press:
    case Kind::link:
    case Kind::link_secondary:
      return FrameSteps::dispatch_pointer_action(rt, action, frame_tx);
    case Kind::text_input_press:
    case Kind::virtual_selection:
    case Kind::clipboard_read:
    case Kind::paste:
    case Kind::ime:
      return FrameSteps::dispatch_text_action(rt, action, frame_tx);
    case Kind::virtual_window:
    case Kind::threshold_watch:
    case Kind::threshold_watch_second:
    case Kind::resting_box:
    case Kind::layout_watch:
    case Kind::drawn_layout_watch:
      return FrameSteps::dispatch_watch_action(rt, action, frame_tx);
    case Kind::key_input:
    case Kind::key_event:
    case Kind::key_up:
      return FrameSteps::dispatch_key_action(rt, action, frame_tx);
    case Kind::file_dialog_answer: {
      const auto& answer = action.get<Kind::file_dialog_answer>();
      el::tx::Tx tx = rt.new_tx();
      const bool delivered = rt.deliver_file_dialog_answer(answer.request, dialog_result(answer), tx);
      return FrameSteps::finish_handler_turn(rt, frame_tx, tx, delivered, false);
    }
    case Kind::drag:
    case Kind::held_press:
    case Kind::drag_end:
    case Kind::file_drag:
      return FrameSteps::dispatch_drag_action(rt, action, frame_tx);
    case Kind::a11y_request: {
      el::tx::Tx tx = rt.new_tx();
      const bool result = TextSteps::run_accessibility(rt, action.get<Kind::a11y_request>(), tx);
      return result && FrameSteps::finish_handler_turn(rt, frame_tx, tx, true, true);
    }
    case Kind::wheel:
      return FrameSteps::run_wheel(rt, action.get<Kind::wheel>(), frame_tx);
    case Kind::gesture:
      return FrameSteps::run_gesture(rt, action.get<Kind::gesture>(), frame_tx);
    default:
      return false;
  }
}

// Elements are looked up by key among the live nodes: one that left, or is leaving, hears
// nothing, and its action merges nothing.
const el::handler_set::Handlers* FrameSteps::live_handlers_at(const RuntimeCore& rt, std::string_view path) {
  const auto at = rt.find_keyed(path);
  if (!at || !rt.arena_.nodes[*at].cold) return nullptr;
  return rt.arena_.nodes[*at].cold->handlers.get();
}

const el::handler_set::RareHandlers* FrameSteps::live_rare_handlers_at(const RuntimeCore& rt, std::string_view path) {
  const auto* h = FrameSteps::live_handlers_at(rt, path);
  return h != nullptr ? h->rare.get() : nullptr;
}

// The common tail: a handler that marks its transaction local-only changed only its own
// widget state. For the kinds that run an element handler of their own its change requests
// are withdrawn and the window only repaints; the other kinds' results stand.
bool FrameSteps::finish_handler_turn(RuntimeCore& rt, el::tx::Tx& frame_tx, el::tx::Tx& tx, bool result, bool named) {
  const bool local = std::exchange(tx.local_only, false);
  if (local && named) tx.withdraw();
  action::merge(frame_tx, std::move(tx));
  if (local && named && result) {
    ++rt.frame_.local_change_count;
    rt.frame_.repaint_requested = true;
    return false;
  }
  return result;
}

template <class Run>
bool RuntimeCore::run_handler_turn(el::tx::Tx& frame_tx, const Run& run, bool named) {
  el::tx::Tx tx = new_tx();
  run(tx);
  return FrameSteps::finish_handler_turn(*this, frame_tx, tx, true, named);
}

void FrameSteps::log_action_line(RuntimeCore& rt, std::string_view word, std::string_view key) {
  if (!rt.tooling_.event_logging) return;
  std::string line(word);
  line += ' ';
  line += key;
  rt.log_event(std::move(line));
}

// Focus moved by a press, a hover or a release, a dismissed layer and the window's focus.
bool FrameSteps::dispatch_focus_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::focus_press: {
      const auto& focus = action.get<Kind::focus_press>();
      el::tx::Tx tx = rt.new_tx();
      rt.set_focus(focus.key, false);
      rt.focus_.focus_by_press = focus.key.has_value();
      return FrameSteps::finish_handler_turn(rt, frame_tx, tx, true, false);
    }
    case Kind::focus_hover: {
      const auto& focus = action.get<Kind::focus_hover>();
      if (!focus.key) return std::exchange(rt.focus_.focus_by_hover, false);
      el::tx::Tx tx = rt.new_tx();
      rt.set_focus(focus.key, false);
      rt.focus_.focus_by_hover = true;
      tx.changed = true;
      return FrameSteps::finish_handler_turn(rt, frame_tx, tx, true, false);
    }
    case Kind::focus_release: {
      if (!rt.focus_.focused_path) return false;
      el::tx::Tx tx = rt.new_tx();
      rt.set_focus(std::nullopt, rt.focus_.focus_visible);
      return FrameSteps::finish_handler_turn(rt, frame_tx, tx, true, false);
    }
    case Kind::dismiss: {
      const auto& target = action.get<Kind::dismiss>();
      const auto* h = FrameSteps::live_handlers_at(rt, target.path);
      if (h == nullptr || h->dismiss_mode == 2 || !h->rare || !h->rare->on_dismiss) return false;
      const auto handler = h->rare->on_dismiss;
      rt.set_focus(std::nullopt, rt.focus_.focus_visible);
      return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(rt.states(), tx); }, false);
    }
    case Kind::window_focus: {
      const bool focused = action.get<Kind::window_focus>().focused;
      if (!focused) rt.keys_.held_key.reset();
      if (rt.arena_.nodes.empty() || !rt.arena_.nodes.front().cold || !rt.arena_.nodes.front().cold->handlers) return false;
      const auto& rare = rt.arena_.nodes.front().cold->handlers->rare;
      if (!rare || !rare->on_window_focus) return false;
      return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*rare->on_window_focus)(rt.states(), focused, tx); });
    }
    default:
      return false;
  }
}

// The pointer: its moves and hover over elements, presses and link activations.
bool FrameSteps::dispatch_pointer_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::pointer_move: {
      const auto& move = action.get<Kind::pointer_move>();
      const auto* rare = FrameSteps::live_rare_handlers_at(rt, move.path);
      if (rare == nullptr || !rare->on_pointer_move_local) return false;
      const el::PointerEvent event{move.local.x, move.local.y, move.window.x, move.window.y};
      return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*rare->on_pointer_move_local)(rt.states(), event, tx); });
    }
    case Kind::hover: {
      const auto& target = action.get<Kind::hover>();
      const auto* h = FrameSteps::live_handlers_at(rt, target.path);
      if (h == nullptr || !h->on_hover) return false;
      const action::Point at = rt.pointer_.pointer.value_or(action::Point{});
      const auto n = rt.find_keyed(target.path);
      const action::Point local = n ? NodeSteps::local_point(rt, *n, at.x, at.y) : at;
      const el::PointerEvent event{local.x, local.y, at.x, at.y};
      return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*h->on_hover)(rt.states(), event, tx); });
    }
    case Kind::hover_change: {
      const auto& change = action.get<Kind::hover_change>();
      // A hovered element that left the tree kept its handler for its hover end.
      el::handler_kinds::FlagTx fallback;
      if (const auto kept = std::ranges::find_if(rt.hover_.departed, [&](const auto& d) { return d.first == change.path; });
          kept != rt.hover_.departed.end()) {
        fallback = std::move(kept->second);
        rt.hover_.departed.erase(kept);
      }
      el::handler_kinds::FlagTx handler;
      if (const auto* h = FrameSteps::live_handlers_at(rt, change.path); h != nullptr && h->on_hover_change) {
        handler = h->on_hover_change;
      } else if (fallback) {
        handler = std::move(fallback);
      } else if (!change.entered) {
        // A leaving node still hears its hover end.
        for (const types::Node& n : rt.arena_.nodes) {
          if (!n.path || *n.path != change.path) continue;
          if (n.cold && n.cold->handlers && n.cold->handlers->on_hover_change) handler = n.cold->handlers->on_hover_change;
          break;
        }
      }
      if (!handler) return false;
      return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(rt.states(), change.entered, tx); });
    }
    case Kind::press: {
      const auto& press_action = action.get<Kind::press>();
      const auto* h = FrameSteps::live_handlers_at(rt, press_action.path);
      const auto& handler = h == nullptr ? nullptr : h->on_press ? h->on_press : h->on_click;
      if (!handler) return false;
      FrameSteps::log_action_line(rt, "press", press_action.path);
      return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) {
        tx.press_button = press_action.word;
        (*handler)(rt.states(), tx);
      });
    }
    case Kind::double_press: {
      const auto& press_action = action.get<Kind::double_press>();
      const auto* h = FrameSteps::live_handlers_at(rt, press_action.path);
      if (h == nullptr || !h->on_double_press) return false;
      const auto handler = h->on_double_press;
      FrameSteps::log_action_line(rt, "double press", press_action.path);
      return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(rt.states(), tx); });
    }
    case Kind::secondary_press: {
      // A node in its exit phase is never found, so a leaving element hears nothing.
      const auto& at = action.get<Kind::secondary_press>();
      const auto* h = FrameSteps::live_handlers_at(rt, at.path);
      if (h == nullptr || !h->on_secondary_press) return false;
      const auto handler = h->on_secondary_press;
      FrameSteps::log_action_line(rt, "secondary press", at.path);
      const el::PointerEvent event{at.local.x, at.local.y, at.window.x, at.window.y};
      return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(rt.states(), event, tx); });
    }
    case Kind::link:
    case Kind::link_secondary: {
      // Link activation: the text's link handler (or its secondary one) with the link's target.
      const bool secondary = action.kind() == Kind::link_secondary;
      const auto& link = secondary ? action.get<Kind::link_secondary>() : action.get<Kind::link>();
      el::tx::Tx tx = rt.new_tx();
      const bool ran = secondary ? TextSteps::activate_link_secondary(rt, link.path, link.index, tx, link.at.x, link.at.y)
                                 : TextSteps::activate_link(rt, link.path, link.index, tx);
      return ran && FrameSteps::finish_handler_turn(rt, frame_tx, tx, true, true);
    }
    default:
      return false;
  }
}

// Selection and text: a press in a text input, a virtual list's selection, clipboard reads,
// pastes and the input method.
bool FrameSteps::dispatch_text_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::text_input_press: {
      // A press in a text input focuses it and places the caret, or selects the unit its click
      // count asks, where its laid-out text lies under the point.
      const auto& at = action.get<Kind::text_input_press>();
      const std::optional<std::uint32_t> n = rt.find_keyed(at.path);
      if (!n) return false;
      el::tx::Tx tx = rt.new_tx();
      const std::optional<input_click::ClickRecord> click = rt.pointer_.input_click.take(at.path);
      const std::uint8_t state = click ? click->state : std::uint8_t{0};
      if (state != 2) rt.set_focus(at.path, rt.focus_.focus_visible);
      if (const el::El* e = rt.element_of(*n); e != nullptr && e->input && e->input->edit) {
        edit::TextEdit& editor = (*e->input->edit)(rt.states());
        // A press during a composition leaves the caret to the input method.
        if (editor.preedit()) {
          rt.pointer_.input_click.clear();
          return FrameSteps::finish_handler_turn(rt, frame_tx, tx, true, false);
        }
        const std::uint8_t clicks = click ? click->clicks : std::uint8_t{1};
        input_click::InputClick& record = rt.pointer_.input_click;
        // A press ends the typing group: what is typed next is its own undo step.
        if (state != 2) editor.break_history_group();
        if (const std::optional<RuntimeCore::TextPlace> place = SelectionSteps::text_place(rt, *n, rt.drawn_rect(*n))) {
          const float x = at.window.x * place->scale - place->x;
          const float y = at.window.y * place->scale - place->y;
          const input_click::Hit point = input_click::hit_point(editor, *place->layout, x, y, editor.revealed());
          if (state == 2) {
            // A drag step: from the unit chosen at the press to the one under the pointer.
            const auto [s, f] = input_click::unit_at(editor, point.caret, point.lookup, record.unit);
            const auto [anchor, focus] = selectable::extend(record.anchor_start, record.anchor_end, s, f);
            if (anchor != editor.anchor() || focus != editor.focus()) editor.set_selection(anchor, focus);
          } else if (state == 1) {
            // Shift+press: the anchor stays, the caret goes to the point, and a drag goes on from there.
            const std::size_t anchor = editor.anchor();
            const std::size_t caret = input_click::unit_at(editor, point.caret, point.lookup, 0).first;
            editor.set_selection(anchor, caret);
            record.anchor_start = record.anchor_end = anchor;
            record.unit = 0;
          } else {
            record.unit = input_click::unit_of_clicks(clicks);
            const auto [s, f] = input_click::unit_at(editor, point.caret, point.lookup, record.unit);
            editor.set_selection(s, f);
            record.anchor_start = s;
            record.anchor_end = f;
          }
        } else if (state != 2) {
          input_click::apply_click(editor, clicks);
        }
      }
      return FrameSteps::finish_handler_turn(rt, frame_tx, tx, true, false);
    }
    case Kind::virtual_selection: {
      const auto& changed = action.get<Kind::virtual_selection>();
      const auto* rare = FrameSteps::live_rare_handlers_at(rt, changed.path);
      if (rare == nullptr || !rare->on_selection_change || !changed.change) return false;
      const auto handler = rare->on_selection_change;
      return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(rt.states(), *changed.change, tx); });
    }
    case Kind::clipboard_read: {
      // The callback registered under the id runs once; an id whose callback is gone drops the
      // content.
      const auto& read = action.get<Kind::clipboard_read>();
      const auto at = std::ranges::find_if(rt.requests_.read_callbacks, [&](const auto& entry) { return entry.first == read.id; });
      if (at == rt.requests_.read_callbacks.end() || !read.content) return false;
      el::handler_kinds::ClipboardAnswer callback = std::move(at->second);
      rt.requests_.read_callbacks.erase(at);
      return rt.run_handler_turn(
          frame_tx, [&](el::tx::Tx& tx) { callback.deliver(rt.states(), clipboard::ClipboardContent(*read.content), tx); },
          false);
    }
    case Kind::paste: {
      el::tx::Tx tx = rt.new_tx();
      const bool result = TextSteps::run_paste(rt, action.get<Kind::paste>(), tx);
      return result && FrameSteps::finish_handler_turn(rt, frame_tx, tx, true, true);
    }
    case Kind::ime: {
      const auto& ime = action.get<Kind::ime>();
      if (!ime.event) return false;
      el::tx::Tx tx = rt.new_tx();
      const bool result = TextSteps::run_ime(rt, *ime.event, tx);
      return result && FrameSteps::finish_handler_turn(rt, frame_tx, tx, true, true);
    }
    default:
      return false;
  }
}

// Keys: physical inputs, presses and releases.
bool FrameSteps::dispatch_key_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::key_input: {
      el::tx::Tx tx = rt.new_tx();
      const bool handled = KeySteps::run_physical_input(rt, action.get<Kind::key_input>(), tx);
      return FrameSteps::finish_handler_turn(rt, frame_tx, tx, handled, true);
    }
    case Kind::key_event: {
      const auto& key = action.get<Kind::key_event>();
      if (!key.event) return false;
      if (key.event->value.kind != edit::keys::Key::Kind::modifier) KeySteps::note_key_down(rt, key.first != 0);
      el::tx::Tx tx = rt.new_tx();
      // A key a stage's script pressed (`second` 1) goes into the stage; any other key meets the
      // playground's key map first.
      const bool handled = key.second == 1 ? KeySteps::route_key_in_playground(rt, *key.event, key.first != 0, tx)
                                           : rt.route_key(*key.event, key.first != 0, tx);
      return FrameSteps::finish_handler_turn(rt, frame_tx, tx, handled, true);
    }
    case Kind::key_up: {
      const auto& key = action.get<Kind::key_up>();
      if (!key.event) return false;
      el::tx::Tx tx = rt.new_tx();
      const bool handled = KeySteps::route_key_up(rt, *key.event, tx);
      return FrameSteps::finish_handler_turn(rt, frame_tx, tx, handled, true);
    }
    default:
      return false;
  }
}

// The watches of scrolling and layout: a virtual list's window, scroll thresholds and boxes.
bool FrameSteps::dispatch_watch_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::virtual_window: {
      const auto& range = action.get<Kind::virtual_window>();
      const auto* rare = FrameSteps::live_rare_handlers_at(rt, range.path);
      if (rare == nullptr || !rare->on_visible_range) return false;
      el::tx::Tx tx = rt.new_tx();
      const bool result = (*rare->on_visible_range)(rt.states(), {range.first, range.end});
      return FrameSteps::finish_handler_turn(rt, frame_tx, tx, result, false);
    }
    case Kind::threshold_watch:
    case Kind::threshold_watch_second: {
      const bool at_end = action.kind() == Kind::threshold_watch;
      const action::Target& report = at_end ? action.get<Kind::threshold_watch>() : action.get<Kind::threshold_watch_second>();
      const auto* h = FrameSteps::live_handlers_at(rt, report.path);
      if (!h || !h->rare) return false;
      const auto& handler = at_end ? h->rare->on_scroll_end : h->rare->on_scroll_distance;
      if (!handler) return false;
      return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(rt.states(), report.flag, tx); }, false);
    }
    case Kind::resting_box: {
      const action::RestingBox& rest = action.get<Kind::resting_box>();
      const auto* h = FrameSteps::live_handlers_at(rt, rest.path);
      if (!h || !h->rare || !h->rare->on_resting_box) return false;
      const action::Rect& b = rest.box;
      (*h->rare->on_resting_box)(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, rest.moved_alone != 0);
      return true;
    }
    case Kind::layout_watch:
    case Kind::drawn_layout_watch: {
      const auto& watch =
          action.kind() == Kind::layout_watch ? action.get<Kind::layout_watch>() : action.get<Kind::drawn_layout_watch>();
      const auto* h = FrameSteps::live_handlers_at(rt, watch.path);
      if (!h) return false;
      const auto& b = watch.box;
      if (action.kind() == Kind::drawn_layout_watch) {
        if (!h->rare || !h->rare->on_drawn_layout_tx) return false;
        return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) {
          (*h->rare->on_drawn_layout_tx)(rt.states(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, tx);
        });
      }
      if (h->on_layout_tx) {
        return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) {
          (*h->on_layout_tx)(rt.states(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, tx);
        });
      }
      if (h->rare && h->rare->on_layout) {
        (*h->rare->on_layout)(rt.states(), b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// Drags of an element and their ends, held presses and files dragged in.
bool FrameSteps::dispatch_drag_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx) {
  using action::Kind;
  switch (action.kind()) {
    case Kind::drag:
    case Kind::held_press: {
      const bool repeat = action.kind() == Kind::held_press;
      const action::Drag& d = repeat ? action.get<Kind::held_press>() : action.get<Kind::drag>();
      const auto* h = FrameSteps::live_handlers_at(rt, d.path);
      if (h == nullptr || !h->on_drag) return false;
      const auto handler = h->on_drag;
      el::Drag record{d.pointer.x, d.pointer.y, d.size.x, d.size.y, d.press_point.x, d.press_point.y,
                      d.delta.x, d.delta.y, d.phase == el::Drag::Down ? 0.0F : rt.pointer_.drag_carry, d.clicks, d.phase, d.flag};
      el::tx::Tx tx = rt.new_tx();
      tx.press_button = d.word;
      tx.hold_tick = repeat;
      (*handler)(rt.states(), record, tx);
      rt.pointer_.drag_carry = record.carry;
      if (const std::optional<el::tx::Duration> hold = std::exchange(tx.hold_request, std::nullopt)) {
        FrameSteps::schedule_drag_repeat(rt, d.path, hold->seconds, hold->nanos);
      }
      // Moves are too many to log.
      if (d.phase != el::Drag::Move) FrameSteps::log_action_line(rt, d.phase == el::Drag::Down ? "drag Down" : "drag Up", d.path);
      return FrameSteps::finish_handler_turn(rt, frame_tx, tx, true, true);
    }
    case Kind::drag_end: {
      const auto& end = action.get<Kind::drag_end>();
      static constexpr std::string_view outcomes[] = {"Copied", "Moved", "Linked", "Cancelled"};
      if (rt.tooling_.event_logging) {
        rt.log_event("drag-end " + std::string(outcomes[static_cast<std::size_t>(end.outcome.kind) & 3U]) + " " + end.path);
      }
      const auto* rare = FrameSteps::live_rare_handlers_at(rt, end.path);
      if (rare == nullptr || !rare->on_drag_end) return false;
      const auto handler = rare->on_drag_end;
      const drag_out::DragOutcome outcome = end.outcome;
      return rt.run_handler_turn(frame_tx, [&](el::tx::Tx& tx) { (*handler)(rt.states(), outcome, tx); });
    }
    case Kind::file_drag: {
      el::tx::Tx tx = rt.new_tx();
      const bool result = PointerSteps::run_file_drag(rt, action.get<Kind::file_drag>(), tx);
      return FrameSteps::finish_handler_turn(rt, frame_tx, tx, result, false);
    }
    default:
      return false;
  }
}

}  // namespace kivra::runtime

namespace kivra::runtime {

void FrameSteps::schedule_drag_repeat(RuntimeCore& rt, std::string_view key, std::uint64_t seconds, std::uint32_t nanos) {
  if (!rt.pointer_.press || rt.pointer_.press->key != key) return;
  const double due = static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9 + rt.clock_.now;
  rt.pointer_.held_press = records::Pointer::HeldPress{std::string(key), due};
  // The wake list stays sorted in total order and holds each time once.
  const auto less = [](double a, double b) { return std::strong_order(a, b) < 0; };
  const auto at = std::lower_bound(rt.clock_.wakes.begin(), rt.clock_.wakes.end(), due, less);
  if (at == rt.clock_.wakes.end() || std::strong_order(*at, due) != 0) rt.clock_.wakes.insert(at, due);
}

}  // namespace kivra::runtime
