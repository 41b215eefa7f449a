// The main window host's events: keys, the pointer, drags, drops and the window's own events.

#include "kivra/app/main_window_host.hpp"
#include "kivra/app/main_window_host_native.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "base/unicode_text.hpp"
#include "kivra/edit/ime.hpp"
#include "kivra/gpu/vk/surface.hpp"
#include "kivra/input/time.hpp"
#include "kivra/platform/display_link.hpp"
#include "kivra/platform/drop_x11.hpp"
#include "kivra/platform/preferences.hpp"
#include "kivra/platform/scroll_bars.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/window/chrome.hpp"
#include "kivra/window/clipboard_flush.hpp"
#include "kivra/window/pacing.hpp"
#include "kivra/window/sdl_events.hpp"
#include "kivra/window/keys.hpp"
#include "kivra/window/link_window.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::window::host {

void WindowHost::take_desktop_appearance() {
  // `--theme` overrides the desktop's colour scheme.
  std::optional<std::string_view> theme;
  if (in_.config.theme) theme = *in_.config.theme;
  runtime_.set_appearance(platform::preferences::window_dark(theme) ? theme::Appearance::dark : theme::Appearance::light);
  runtime_.set_reduced_motion(platform::preferences::reduced_motion());
  const auto a = platform::accent::system_accent();
  const auto colour = [](const platform::accent::Rgba& c) { return color::Color{c[0], c[1], c[2], c[3]}; };
  runtime_.set_accent_colors({colour(a.accent_light), colour(a.accent_dark), colour(a.focus_light), colour(a.focus_dark)});
  runtime_.set_scroll_bars(platform::scroll_bars::current());
}

void WindowHost::begin_drag_out(runtime::records::Pointer::DragOutSession session) {
  if (drag_out_) {
    drag_out_->cancel();
    const std::optional<drag_out::DragOutcome> end = drag_out_->take_end();
    runtime_.pointer().drag_out_outcomes->push_back(
        runtime::action::DragOutEnd{std::move(drag_out_key_), end.value_or(drag_out::DragOutcome{})});
    drag_out_.reset();
  }
  drag_out_key_ = std::move(session.key);
  // The element's own pixels follow the pointer, read from the frame the window shows, unless
  // the item brings its own picture.
  std::optional<drag_out::DragImage> snapshot;
  if (win_ && gpu_ && renderer_ && !session.item.image) {
    const color::Color bg = runtime_.background_color();
    const auto& seen = session.image;
    snapshot = drag_out::snapshot(*gpu_, *renderer_, runtime_, win_->config.width, win_->config.height,
                                  {bg.r, bg.g, bg.b, bg.a}, {seen.x0, seen.y0, seen.width(), seen.height()},
                                  win_->scale);
  }
  const runtime::action::Point at = session.pointer_at;
  auto picture = drag_out::pointer_picture(session.item, std::move(snapshot), {session.press_start.x, session.press_start.y},
                                           {at.x, at.y}, win_ ? win_->scale : runtime_.window().pixel_scale);
  drag_out_ = drag_out::begin(session.item, std::move(picture), win_ ? win_->window.native_display() : nullptr,
                              win_ ? win_->window.native_window_number() : 0,
                              [proxy = in_.proxy, slot = in_.slot] { proxy.send(WakeEvent{WakeEvent::Kind::window, slot, 0}); });
}

void WindowHost::take_drag_out_end() {
  if (!drag_out_) return;
  const std::optional<drag_out::DragOutcome> end = drag_out_->take_end();
  if (!end) return;
  runtime_.pointer().drag_out_outcomes->push_back(runtime::action::DragOutEnd{std::move(drag_out_key_), *end});
  drag_out_.reset();
  request_redraw();
}

void WindowHost::deliver(const WakeEvent& event) {
  if (event.kind == WakeEvent::Kind::appearance) {
    // The desktop's settings changed: read again, and a frame with them; a colour-scheme change
    // is the window's theme change.
    if (event.payload == 1) ++theme_changes_;
    take_desktop_appearance();
    runtime_.request_repaint();
    forced_ = true;
    request_redraw();
    redraw_by_turn_ = true;
    return;
  }
  if (event.kind == WakeEvent::Kind::window) take_drag_out_end();
  // The wheel's steps scroll as they come, without waiting for the window's next event.
  if (event.kind == WakeEvent::Kind::window) deliver_wheel_steps();
  if (event.kind == WakeEvent::Kind::window && runtime_.take_clipboard_answers(clipboard_)) {
    request_redraw();
    redraw_by_turn_ = true;
  }
  if (event.kind == WakeEvent::Kind::app || event.kind == WakeEvent::Kind::window) pump(nullptr);
  // A live value published on some thread: the next frame reads it, without building the view.
  if (event.kind == WakeEvent::Kind::window && shown_ && runtime_.live().live_wake && runtime_.live().live_wake->is_pending()) {
    request_redraw();
    redraw_by_turn_ = true;
  }
  if (event.kind == WakeEvent::Kind::display_link && win_ && (shown_ || in_.draws_while_hidden)) {
    request_redraw();
    redraw_by_turn_ = true;
  }
}

bool WindowHost::owns_window(WindowId id) { return win_ && win_->window.id() == id; }

namespace {

// The physical record of a key event; physical Control is the Command group, so `primary` goes
// with `command`.
input::physical_input::PhysicalInput physical_of(const WindowEvent& event) {
  namespace pi = input::physical_input;
  const pi::Flags held{event.modifiers.shift, event.modifiers.command, event.modifiers.option, event.modifiers.control,
                       event.modifiers.command};
  return pi::PhysicalInput::key(pi::from_scancode(event.physical), event.pressed, held, event.repeat);
}

}  // namespace

void WindowHost::key_event(const WindowEvent& event) {
  using IK = input::InputEvent::Kind;
  input::InputEvent in;
  auto mapped = event.pressed ? keys::map_key(event.key, event.modifiers) : std::nullopt;
  if (!mapped) {
    // Releases, modifier keys and keys Kivra has no value for reach the runtime as physical
    // input; a release of a key Kivra names is offered to the key-up handlers besides.
    in.kind = IK::physical;
    in.physical = physical_of(event);
    runtime_.apply_input(in, 0, 0);
    if (!event.pressed) {
      if (auto released = keys::map_key(event.key, event.modifiers)) {
        released->pressed = false;
        if (runtime_.queue_key_up(std::make_shared<const edit::keys::KeyEvent>(std::move(*released)))) request_redraw();
      }
    }
    return;
  }
  // The menu bar sees the press first: an item whose key equivalent it is runs, or leaves a
  // fallback for when nothing in the window consumes the press.
  std::optional<runtime::action::KeyAnswer> answer;
  if (event.pressed && menu_key(event, answer)) return;
  // Copy and Select All (Control+C, Control+A) go through the runtime's key routing. Paste
  // (Control+V) has no platform paste command behind it on Linux: the host reads the clipboard for
  // the runtime's paste target at once, past the key handlers.
  if (event.pressed && event.modifiers.command && !event.modifiers.shift && !event.modifiers.option &&
      event.key.kind == keys::LogicalKey::Kind::character && (event.key.value == "v" || event.key.value == "V")) {
    window::paste_into_focus(clipboard_, runtime_);
    return;
  }
  mapped->pressed = event.pressed;
  mapped->repeat = event.repeat;
  in.value = keys::key_base(event.base).value_or(0);
  if (event.key.kind == keys::LogicalKey::Kind::character) in.logical = event.key.value;
  in.key = std::make_shared<const edit::keys::KeyEvent>(std::move(*mapped));
  if (event.physical == 0) {
    // Text an input method committed has no key behind it.
    in.kind = IK::key_down;
    runtime_.apply_input(in, 0, 0);
    return;
  }
  in.physical = physical_of(event);
  runtime_.note_physical_input(in.physical);
  runtime_.queue_physical_key(in.physical, in.key, in.value, std::move(answer), in.logical);
}

namespace {

// The characters of a press without modifiers as the menu bar compares them: lower case, and
// AppKit's function-key characters for the named keys.
std::string menu_characters(const keys::LogicalKey& key) {
  if (key.kind == keys::LogicalKey::Kind::character) return base::unicode::ascii_lower(key.value);
  static constexpr std::pair<std::string_view, char32_t> named[] = {
      {"Backspace", 0x08}, {"Enter", 0x0D}, {"Tab", 0x09}, {"Escape", 0x1B}, {"Delete", 0xF728},
      {"End", 0xF72B}, {"Home", 0xF729}, {"Insert", 0xF727}, {"PageDown", 0xF72D}, {"PageUp", 0xF72C},
      {"ArrowDown", 0xF701}, {"ArrowLeft", 0xF702}, {"ArrowRight", 0xF703}, {"ArrowUp", 0xF700},
  };
  std::string out;
  for (const auto& [name, c] : named) {
    if (key.value == name) base::unicode::append_utf8(out, c);
  }
  if (out.empty() && key.value.size() >= 2 && key.value[0] == 'F') {
    const int number = std::atoi(key.value.c_str() + 1);
    if (number >= 1 && number <= 24) base::unicode::append_utf8(out, char32_t(0xF704 + number - 1));
  }
  return out;
}

}  // namespace

bool WindowHost::menu_key(const WindowEvent& event, std::optional<runtime::action::KeyAnswer>& answer) {
  namespace menu = native_menu::x11;
  using Kind = native_menu::Unhandled::Kind;
  if (event.repeat) return false;
  menu::KeyPress press;
  press.characters = menu_characters(event.base);
  if (press.characters.empty()) return false;
  press.shift = event.modifiers.shift;
  press.command = event.modifiers.command;
  press.option = event.modifiers.option;
  press.control = event.modifiers.control;
  auto caught = menu::take_unhandled(press);
  if (!caught) return false;
  using KA = runtime::action::KeyAnswer;
  switch (caught->kind) {
    case Kind::handled:
      return true;
    case Kind::close:
      answer = KA{KA::Kind::close_window, nullptr};
      break;
    case Kind::miniaturize:
      answer = KA{KA::Kind::callback, std::make_shared<const std::function<void()>>([this] {
                    if (win_) win_->window.minimize();
                  })};
      break;
    case Kind::action:
      answer = KA{KA::Kind::callback, caught->action};
      break;
  }
  return false;
}

void WindowHost::synthesized_key(const native_menu::x11::KeyPress& press, bool pressed) {
  // A standard item's action as the key it stands for: the letter's key with Control (the
  // Command group), and Shift where the row says so.
  if (press.characters.size() != 1) return;
  const char lower = base::unicode::ascii_lower(press.characters[0]);
  if (lower < 'a' || lower > 'z') return;
  WindowEvent event;
  event.kind = WindowEvent::Kind::keyboard_input;
  event.key = keys::LogicalKey{keys::LogicalKey::Kind::character, press.characters};
  event.base = keys::LogicalKey{keys::LogicalKey::Kind::character, std::string(1, lower)};
  event.physical = static_cast<std::uint16_t>(4 + (lower - 'a'));  // the letter's HID usage
  event.pressed = pressed;
  event.modifiers.command = press.command;
  event.modifiers.shift = press.shift;
  key_event(event);
  request_redraw();
}

void WindowHost::pointer_event(const WindowEvent& event) {
  using K = WindowEvent::Kind;
  using IK = input::InputEvent::Kind;
  const float scale = win_->scale > 0 ? win_->scale : 1.0F;
  input::InputEvent in;
  if (event.kind == K::mouse_wheel) {
    // The platform's wheel has these steps already, with their fractions.
    if (wheel_) return;
    // One line scrolls 40 points; X11 has no scroll phases, so every step is a change.
    in.kind = IK::wheel;
    in.dx = event.lines ? event.dx * 40.0F : event.dx / scale;
    in.dy = event.lines ? event.dy * 40.0F : event.dy / scale;
    const auto at = pointer_.value_or(std::pair{static_cast<float>(event.x) / scale, static_cast<float>(event.y) / scale});
    runtime_.apply_input(in, at.first, at.second);
    request_redraw();
    return;
  }
  const float x = static_cast<float>(event.x) / scale;
  const float y = static_cast<float>(event.y) / scale;
  if (event.kind == K::cursor_moved) {
    pointer_ = std::pair{x, y};
    in.kind = IK::pointer_move;
    runtime_.apply_input(in, x, y);
    // A drag out of the window is the platform's from here.
    if (auto session = runtime_.take_drag_out()) begin_drag_out(std::move(*session));
    // A move that changed what shows hover, or queued an action, needs a frame.
    if (!runtime_.frame().actions.empty() || runtime_.frame().repaint_requested) request_redraw();
    return;
  }
  if (event.kind != K::mouse_button) return;
  pointer_ = std::pair{x, y};
  const bool primary = event.button == 1;
  const bool secondary = event.button == 3;
  // The click reaches the runtime with the modifiers it was made with, which the keyboard may not
  // have reported to this window (a key held down before the pointer came in).
  const el::tx::Modifiers was = runtime_.keys().modifiers;
  runtime_.set_modifiers(el::tx::Modifiers{event.modifiers.shift, event.modifiers.command, event.modifiers.option,
                                               event.modifiers.control, was.function});
  runtime_.note_shift_held(event.modifiers.shift);
  // No Linux toolkit takes a modified primary click for the context menu, as macOS does with
  // Control: a Control+click (or a Super+click) is a click with that key held, and the menu is
  // the secondary button's, the Menu key's and Shift+F10's.
  if (primary) {
    in.kind = event.pressed ? IK::pointer_down : IK::pointer_up;
  } else if (secondary && !event.pressed) {
    in.kind = IK::secondary_press;
  } else {
    in.kind = event.pressed ? IK::button_down : IK::button_up;
    in.code = secondary ? 1 : event.button == 2 ? 2 : 5;
    if (in.code == 5) in.number = static_cast<std::uint8_t>(event.button - 3);
  }
  runtime_.apply_input(in, x, y);
  request_redraw();
}

void WindowHost::set_runtime_visible(bool visible) {
  runtime_.set_visible(visible);
  if (runtime_.live().live_wake) runtime_.live().live_wake->visible(visible);
}

void WindowHost::occlusion(bool covered) {
  // A host that draws while hidden keeps drawing whatever covers it.
  if (in_.draws_while_hidden) return;
  if (covered) finish_frame_animation();
  const bool was_skipped = hidden_after_skip_;
  hidden_after_skip_ = covered;
  retry_at_.reset();
  win_->settled.reset();
  win_->missed.backoff = pacing::kRetryFloor;
  if (covered) {
    if (!shown_) return;
    // Nothing of it shows: no frames, no live-value wakes, no keyboard grab.
    set_runtime_visible(false);
    win_->secure.set(false);
    stop_pacing();
    idle_ = true;
    return;
  }
  if (!win_->link) {
    SdlLinkWindow on_display(win_->window);
    win_->link = platform::display_link::DisplayLink::create(on_display, link_wake(), link_services());
  }
  if (was_skipped) runtime_.request_relayout();
  forced_ = true;
  request_redraw();
}

void WindowHost::finish_frame_animation() {
  auto running = std::exchange(anim_, std::nullopt);
  if (!win_) return;
  if (running) {
    const float scale = win_->scale;
    const frame::Frame& to = running->to;
    win_->window.set_frame(static_cast<std::int32_t>(std::lround(to.x * scale)),
                           static_cast<std::int32_t>(std::lround(to.y * scale)),
                           static_cast<std::int32_t>(std::lround(to.width * scale)),
                           static_cast<std::int32_t>(std::lround(to.height * scale)));
    expected_size_ = {to.width, to.height};
  }
  read_origin();
}

void WindowHost::set_seen(bool seen) {
  if (!seen) {
    // A minimised or zero-sized window shows nothing: no frames until it is seen again.
    set_runtime_visible(false);
    stop_pacing();
    win_->settled.reset();
    return;
  }
  if (!shown_ || hidden_after_skip_ || runtime_.window().visible) return;
  set_runtime_visible(true);
  runtime_.request_relayout();
  runtime_.mark_anchored_rebuild();
  forced_ = true;
  request_redraw();
}

void WindowHost::close_window() {
  runtime_.clear_pending_minimize();
  asked_.minimize = false;
  if (!win_) return;
  win_->secure.set(false);
  // A retired host's close changes nothing more, and one that hides on close is not closed
  // while hidden.
  if (closed_ || (in_.close_hides && !shown_)) return;
  // The app's handler sees the window's last state; what it asks of the window is served by
  // the next round of the requests.
  if (in_.description.on_close) {
    runtime_.run_with_tx(in_.description.on_close);
    take_window_requests();
  }
  window::flush_clipboard(clipboard_, runtime_);
  // Closing ends what the window was showing: the runtime stops seeing it and file drags end.
  set_runtime_visible(false);
  drops_ = {};
  if (file_drag_hovering_) {
    file_drag_hovering_ = false;
    runtime_.file_drag_left();
  }
  hide_window();
  if (!in_.close_hides) closed_ = true;
}

void WindowHost::window_event(ActiveLoop& loop, WindowId, const WindowEvent& event) {
  using K = WindowEvent::Kind;
  if (event.kind != K::redraw_requested) redraw_by_turn_ = false;
  // Events for a host without a window, or a retired one, change nothing.
  if (!win_ || closed_) return;
  // The chrome is placed again when the window entered or left full screen.
  if (win_->fullscreen) {
    win_->fullscreen->on_window_event();
    if (std::exchange(*win_->fullscreen->flag(), 0) != 0) {
      ++fullscreen_changes_;
      (void)place_chrome(win_->window, in_.traffic_lights);
    }
  }
  switch (event.kind) {
    case K::redraw_requested:
      // The host-present surface puts its last frame back at once; the window library's own
      // surface keeps its contents.
      if (win_->host_surface) {
        win_->host_surface->put_again();
      } else {
        // The exposed window lost its picture: the next frame is drawn even when nothing changed,
        // also when the display link holds this one back for its next tick.
        forced_ = true;
      }
      draw(false);
      break;
    case K::moved:
      // Another output may show the window now, with another refresh.
      if (win_->link) {
        SdlLinkWindow on_display(win_->window);
        win_->link->update_display(on_display);
      }
      // The drawn-box watches follow the window over the screen, and the overlays keep clear of it.
      read_origin();
      publish_shown();
      break;
    case K::scale_changed: {
      if (win_->link) {
        SdlLinkWindow on_display(win_->window);
        win_->link->update_display(on_display);
      }
      if (placement_) {
        win_->window.place_on(placement_->display, placement_->x, placement_->y, win_->scale);
        read_origin();
      }
      const auto scale = static_cast<float>(window::display_scale());
      if (std::fabs(scale - win_->scale) <= std::numeric_limits<float>::epsilon()) break;
      // The next frame sizes the surface and the viewport at the new scale.
      win_->scale = scale;
      forced_ = true;
      request_redraw();
      break;
    }
    case K::resized:
      if (event.x == 0 || event.y == 0) {
        set_seen(false);
        break;
      }
      {
        // The size the host gave the window itself keeps the height the content locked; any
        // other size is the user's, and releases it.
        const float w = static_cast<float>(event.x) / win_->scale;
        const float h = static_cast<float>(event.y) / win_->scale;
        const auto expected = std::exchange(expected_size_, std::nullopt);
        bool changed = false;
        if (expected && std::fabs(w - expected->first) < 1.0F && std::fabs(h - expected->second) < 1.0F) {
          changed = runtime::set_viewport(runtime_, w, h, win_->scale, in_.options.content_fit);
        } else {
          changed = runtime::resize_from_window(runtime_, w, h, win_->scale, in_.options.content_fit);
        }
        // Rows that rewrap above the view must not move what the user is reading.
        if (changed) runtime_.mark_anchored_rebuild();
      }
      forced_ = true;
      draw(true);
      publish_shown();
      break;
    // The window library's visibility changes: the host's own show and hide, and another
    // client's map, unmap or iconify, all stop or restart the frames and the live-value wakes.
    // A host that draws while hidden keeps its hidden pace after its own hide.
    case K::hidden:
      if (!in_.draws_while_hidden) set_seen(false);
      break;
    case K::minimized:
      set_seen(false);
      publish_shown();
      break;
    case K::shown:
    case K::restored:
      set_seen(true);
      publish_shown();
      break;
    case K::focused:
      focus_stamp_ = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
      native_menu::x11::set_key_window(native_menu::x11::KeyWindow{
          [this](const native_menu::x11::KeyPress& press, bool pressed) { synthesized_key(press, pressed); },
          win_->window.native_window_number(), false, this});
      runtime_.window_focus_changed(true);
      if (a11y_adapter_) a11y_adapter_->focus(true);
      ime_allowed_ = true;
      runtime_.queue_ime(edit::ime::Ime{edit::ime::Ime::Kind::Enabled, {}, std::nullopt});
      break;
    case K::unfocused:
      native_menu::x11::clear_key_window(this);
      runtime_.window_focus_changed(false);
      if (a11y_adapter_) a11y_adapter_->focus(false);
      win_->secure.set(false);
      // The input method ends with the focus (SDL commits its composition); what it still sends
      // belongs to no field of this window.
      ime_allowed_ = false;
      runtime_.queue_ime(edit::ime::Ime{edit::ime::Ime::Kind::Disabled, {}, std::nullopt});
      request_redraw();
      break;
    case K::close_requested:
      close_window();
      break;
    case K::occluded:
      occlusion(event.pressed);
      break;
    case K::keyboard_input:
      key_event(event);
      request_redraw();
      break;
    case K::input_method: {
      if (!ime_allowed_) break;
      // Compositions and the text the input method commits go to the focused field's editor;
      // the window layer counts the pre-edit's cursor in characters, the editor in bytes.
      using edit::ime::Ime;
      if (event.committed) {
        runtime_.queue_ime(Ime::commit(event.text));
      } else {
        const std::size_t at = base::unicode::first_chars(event.text, static_cast<std::size_t>(std::max(event.cursor, 0))).size();
        runtime_.queue_ime(Ime::preedit(event.text, std::pair{at, at}));
      }
      request_redraw();
      break;
    }
    case K::cursor_moved:
    case K::mouse_button:
    case K::mouse_wheel:
      pointer_event(event);
      break;
    case K::touch: {
      // A finger, in points, timed by when it touched: its speed at lift makes the fling.
      const float scale = win_->scale > 0 ? win_->scale : 1.0F;
      const auto at = input::time::current().value_or(std::chrono::steady_clock::now());
      runtime_.touch_input(event.finger, event.phase, static_cast<float>(event.x) / scale,
                           static_cast<float>(event.y) / scale, std::chrono::duration<double>(at.time_since_epoch()).count());
      request_redraw();
      break;
    }
    case K::cursor_left:
      pointer_.reset();
      runtime_.pointer_left();
      request_redraw();
      break;
    case K::file_hovered:
    case K::file_dropped:
      drops_.file(event.text, event.kind == K::file_dropped);
      break;
    case K::file_hover_cancelled:
      drops_.cancel();
      break;
    default:
      break;
  }
  serve_requests(&loop);
}

void WindowHost::deliver_dropped_steps() {
  if (!win_) return;
  std::vector<platform::drop::Step> steps = platform::drop::take(win_->window.native_window_number());
  if (steps.empty() || !shown_) return;
  using S = platform::drop::Step::Kind;
  const float scale = win_->scale > 0 ? win_->scale : 1.0F;
  for (auto& step : steps) {
    input::InputEvent in;
    in.kind = input::InputEvent::Kind::file_drag;
    if (step.kind == S::Enter) {
      in.phase = 0;
      dropped_labels_ = step.paths;
      in.paths = std::move(step.paths);
      file_drag_hovering_ = true;
    } else if (step.kind == S::Hover) {
      // A move of the drag that entered, with the paths it showed then.
      if (!file_drag_hovering_) continue;
      in.phase = 0;
      in.paths = dropped_labels_;
    } else if (step.kind == S::Drop) {
      if (!std::exchange(file_drag_hovering_, false)) continue;
      in.phase = 1;
      in.paths = std::move(step.paths);
    } else {
      if (!std::exchange(file_drag_hovering_, false)) continue;
      in.phase = 2;
    }
    last_drop_point_ = {step.x / scale, step.y / scale};
    runtime_.apply_input(in, last_drop_point_.first, last_drop_point_.second);
  }
  request_redraw();
}

void WindowHost::deliver_wheel_steps() {
  if (!wheel_) return;
  const std::vector<platform::wheel::Steps> taken = wheel_->take();
  if (taken.empty() || !win_) return;
  const float scale = win_->scale > 0 ? win_->scale : 1.0F;
  for (const platform::wheel::Steps& steps : taken) {
    runtime_.apply_input(platform::wheel::input_of(steps), steps.x / scale, steps.y / scale);
  }
  request_redraw();
}

void WindowHost::deliver_file_drags() {
  deliver_dropped_steps();
  if (drops_.steps.empty()) return;
  auto steps = drops_.take();
  // While the window is not shown the steps are discarded.
  if (!win_ || !shown_) return;
  using S = file_drop::FileStep::Kind;
  // A drag from another application brings no pointer moves: without a known pointer, where the
  // pointer is now.
  std::optional<std::pair<float, float>> sampled;
  if (!pointer_) sampled = drop_pointer();
  const auto point = pointer_.value_or(sampled.value_or(last_drop_point_));
  last_drop_point_ = point;
  for (auto& step : steps) {
    input::InputEvent in;
    in.kind = input::InputEvent::Kind::file_drag;
    in.paths = std::move(step.paths);
    if (step.kind == S::hover) {
      // A hover of files already hovering only moves them; SDL reports every file once.
      if (file_drag_hovering_) continue;
      file_drag_hovering_ = true;
      in.phase = 0;
    } else if (step.kind == S::drop) {
      file_drag_hovering_ = false;
      in.phase = 1;
    } else {
      if (!std::exchange(file_drag_hovering_, false)) continue;
      in.phase = 2;
    }
    runtime_.apply_input(in, point.first, point.second);
  }
  if (hidden_after_skip_) {
    on_hidden();
    serve_requests(nullptr);
  } else {
    request_redraw();
  }
}

}  // namespace kivra::window::host
