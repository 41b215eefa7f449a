#include "kivra/tooling/desktop_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kivra/tooling/script_input.hpp"

namespace kivra::desktop {

namespace {

using tooling::Ev;
namespace ev_kind = tooling::ev_kind;

template <typename... T>
bool is_one_of(const tooling::EvKind& kind) {
  return (std::holds_alternative<T>(kind) || ...);
}

bool is_press(const tooling::EvKind& kind) { return tooling::script_input::presses(kind); }

bool is_release(const tooling::EvKind& kind) {
  return is_one_of<ev_kind::PrimaryUp, ev_kind::SecondaryUp, ev_kind::OtherUp>(kind);
}

// Events for the focused element of the key window.
bool is_keyboard(const tooling::EvKind& kind) {
  return is_one_of<ev_kind::Key, ev_kind::KeyWithCode, ev_kind::KeyUp, ev_kind::Physical, ev_kind::Paste,
                   ev_kind::Resize>(kind);
}

}  // namespace

Desk::Desk(DeskWindows windows, std::array<float, 2> origin, float scale)
    : windows_(std::move(windows)), origin_(origin), scale_(scale), logged_(windows_.size()) {
  for (std::size_t i = 0; i < windows_.size(); ++i) order_.push_back(i);
  std::ranges::stable_sort(order_, {}, [this](std::size_t i) { return windows_[i]->floats(); });
  if (const auto first = topmost_key_candidate()) {
    windows_[*first]->set_key(true);
    key_ = first;
  }
}

std::array<float, 2> Desk::pixel_origin(std::size_t index) const {
  const Frame f = windows_.at(index)->frame();
  return {std::round(scale_ * (f.x - origin_[0])), std::round(scale_ * (f.y - origin_[1]))};
}

// A window's origin snapped to whole output pixels, as it is drawn.
std::array<float, 2> Desk::to_output(std::size_t index, std::array<float, 2> local) const {
  const auto px = pixel_origin(index);
  return {local[0] + px[0] / scale_, local[1] + px[1] / scale_};
}

std::array<float, 2> Desk::to_local(std::size_t index, std::array<float, 2> output) const {
  const auto px = pixel_origin(index);
  return {output[0] - px[0] / scale_, output[1] - px[1] / scale_};
}

std::optional<std::size_t> Desk::window_at(float x, float y) const {
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    const DeskWindow& w = *windows_[*it];
    if (!w.is_visible() || w.passes_pointer()) continue;
    const auto px = pixel_origin(*it);
    const Frame f = w.frame();
    const float left = px[0] / scale_;
    const float top = px[1] / scale_;
    if (x >= left && y >= top && x < left + f.width && y < top + f.height) return *it;
  }
  return std::nullopt;
}

void Desk::raise(std::size_t index) {
  std::erase(order_, index);
  order_.push_back(index);
  std::ranges::stable_sort(order_, {}, [this](std::size_t i) { return windows_[i]->floats(); });
}

void Desk::make_key(std::size_t index) {
  if (key_ == index && key_active_) return;
  if (key_active_ && key_ && *key_ != index) windows_[*key_]->set_key(false);
  windows_[index]->set_key(true);
  key_ = index;
  key_active_ = true;
}

void Desk::front(std::size_t index, Front asked) {
  DeskWindow& w = *windows_.at(index);
  if (asked.raise && w.is_visible()) raise(index);
  if (asked.activate && w.is_visible() && !w.passes_pointer()) make_key(index);
}

std::optional<std::size_t> Desk::topmost_key_candidate() const {
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    if (windows_[*it]->is_visible() && !windows_[*it]->passes_pointer()) return *it;
  }
  return std::nullopt;
}

void Desk::update(const displays::VirtualDesktop& desk, double t) {
  for (int pass = 1;; ++pass) {
    for (std::size_t i = 0; i < windows_.size(); ++i) front(i, windows_[i]->desk_step(desk, t));
    // A key window that hid or stopped taking the pointer hands the key to the topmost that can.
    if (!key_ || !windows_[*key_]->is_visible() || windows_[*key_]->passes_pointer()) {
      const auto next = topmost_key_candidate();
      if (key_active_ && key_ != next) {
        if (key_) windows_[*key_]->set_key(false);
        if (next) windows_[*next]->set_key(true);
      }
      key_ = next;
    }
    if (hover_ && !windows_[*hover_]->is_visible()) hover_.reset();
    if (capture_ && !windows_[*capture_]->is_visible()) capture_.reset();
    const bool pending = std::ranges::any_of(windows_, [](const auto& w) { return w->has_pending(); });
    if (!pending) return;
    if (pass == kUpdatePasses) {
      if (warned_at_ != t) {
        std::fprintf(stderr,
                     "kivra: windows still made requests of each other after %d passes at t = %.3f; the rest wait a "
                     "frame\n",
                     kUpdatePasses, t);
        warned_at_ = t;
      }
      return;
    }
  }
}

tooling::headless_run::WindowFrame Desk::frame_record(std::size_t index, double t) const {
  const DeskWindow& w = *windows_.at(index);
  const Frame f = w.frame();
  return {w.key(), t, f.x - origin_[0], f.y - origin_[1], f.width, f.height, w.is_visible(), focused(index)};
}

void Desk::log_frames(tooling::headless_run::FrameLog& log, double t) {
  const std::scoped_lock lock(log.mutex);
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    auto now = frame_record(i, t);
    const auto& was = logged_[i];
    if (was && was->x == now.x && was->y == now.y && was->width == now.width && was->height == now.height &&
        was->visible == now.visible && was->key == now.key) {
      continue;
    }
    logged_[i] = now;
    log.frames.push_back(std::move(now));
  }
}

base::json::Value Desk::windows_list() const {
  base::json::Value list = base::json::Value::array();
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    const Frame f = windows_[i]->frame();
    base::json::Value one = base::json::Value::object();
    one["focused"] = focused(i);
    one["frame"] = base::json::Value::array({static_cast<double>(f.x - origin_[0]), static_cast<double>(f.y - origin_[1]),
                                             static_cast<double>(f.width), static_cast<double>(f.height)});
    one["key"] = windows_[i]->key();
    one["visible"] = windows_[i]->is_visible();
    list.push_back(std::move(one));
  }
  return list;
}

// The key window first, then the others from the top.
std::vector<std::size_t> Desk::asking_order() const {
  std::vector<std::size_t> asked;
  if (key_) asked.push_back(*key_);
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    if (*it != key_) asked.push_back(*it);
  }
  return asked;
}

// The window a pop-up menu or file dialog answer is for: the key window when it has one open,
// else the topmost that has, else the key window, else the selected one.
std::optional<std::size_t> Desk::answering(bool (DeskWindow::*has)() const, std::size_t selected) const {
  if (key_ && (windows_[*key_].get()->*has)()) return key_;
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    if ((windows_[*it].get()->*has)()) return *it;
  }
  if (key_) return key_;
  if (selected < windows_.size()) return selected;
  return std::nullopt;
}

std::expected<std::array<float, 2>, tooling::Error> Desk::resolve(const Ev& ev) const {
  if (const auto* key = std::get_if<tooling::at::Key>(&ev.at)) {
    std::vector<std::size_t> asked;
    if (key_ && windows_[*key_]->is_visible()) asked.push_back(*key_);
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      if (*it != key_ && windows_[*it]->is_visible()) asked.push_back(*it);
    }
    for (const std::size_t i : asked) {
      if (const auto p = windows_[i]->element_point(key->key)) return to_output(i, *p);
    }
    return std::unexpected(
        tooling::Error(tooling::ErrorKind::script, "script: no element with key " + key->key + " in a visible window"));
  }
  if (const auto* point = std::get_if<tooling::at::Point>(&ev.at)) return std::array{point->x, point->y};
  const auto& offset = std::get<tooling::at::Offset>(ev.at);
  if (tooling::script_input::acts_at_pointer(ev.kind)) {
    if (hover_) {
      if (const auto p = windows_[*hover_]->pointer_point()) return to_output(*hover_, *p);
    }
    return std::array{0.0F, 0.0F};
  }
  return std::array{last_press_[0] + offset.dx, last_press_[1] + offset.dy};
}

void Desk::reopen(const Route& route, double t) {
  const bool on_screen = std::ranges::any_of(windows_, [](const auto& w) {
    const ReopenState s = w->reopen_state();
    return s.open && s.on_screen;
  });
  bool handled = false;
  for (auto& w : windows_) handled = w->offer_reopen(on_screen) || handled;
  if (handled || route.accessory) return;
  if (route.desk != nullptr) update(*route.desk, t);
  std::vector<ReopenState> states;
  for (const auto& w : windows_) states.push_back(w->reopen_state());
  if (std::ranges::any_of(states, [](const ReopenState& s) { return s.open && s.on_screen; })) return;
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < states.size() && !chosen; ++i) {
    if (states[i].open && states[i].minimised) chosen = i;
  }
  if (!chosen) {
    // The latest focused; on equal instants the later window.
    for (std::size_t i = 0; i < states.size(); ++i) {
      if (!states[i].open || !states[i].last_focus) continue;
      if (!chosen || *states[i].last_focus >= *states[*chosen].last_focus) chosen = i;
    }
  }
  for (std::size_t i = 0; i < states.size() && !chosen; ++i) {
    if (states[i].open && states[i].keeps_alive) chosen = i;
  }
  if (chosen) front(*chosen, windows_[*chosen]->bring_to_front());
}

void Desk::pointer(const Ev& ev, std::array<float, 2> at) {
  const bool to_capture = capture_ && (std::holds_alternative<ev_kind::Move>(ev.kind) || is_release(ev.kind));
  const std::optional<std::size_t> target = to_capture ? capture_ : window_at(at[0], at[1]);
  const bool hovers = std::holds_alternative<ev_kind::Move>(ev.kind) || is_press(ev.kind);
  if (!to_capture && hovers && target != hover_) {
    if (hover_) windows_[*hover_]->pointer_left();
    hover_ = target;
  }
  if (is_press(ev.kind)) {
    capture_ = target;
    if (target) {
      raise(*target);
      make_key(*target);
    } else if (key_active_) {
      // A press on the bare desktop makes the app inactive.
      if (key_) windows_[*key_]->set_key(false);
      key_active_ = false;
    }
  }
  if (is_release(ev.kind)) capture_.reset();
  if (target) {
    const auto local = to_local(*target, at);
    windows_[*target]->input(ev, local[0], local[1]);
  }
}

void Desk::file_drag(const Ev& ev, std::array<float, 2> at) {
  const auto& drag = std::get<ev_kind::FileDrag>(ev.kind);
  const auto deliver = [&](std::size_t i, std::uint8_t phase) {
    Ev sent = ev;
    sent.kind = ev_kind::FileDrag{phase, drag.paths};
    const auto local = to_local(i, at);
    windows_[i]->input(sent, local[0], local[1]);
  };
  if (drag.phase == 2) {
    if (drag_target_) deliver(*drag_target_, 2);
    drag_target_.reset();
    return;
  }
  const auto under = window_at(at[0], at[1]);
  if (drag_target_ && drag_target_ != under) deliver(*drag_target_, 2);
  drag_target_ = under;
  if (under) deliver(*under, drag.phase);
  if (drag.phase == 1) drag_target_.reset();
}

std::expected<std::array<float, 2>, tooling::Error> Desk::route(const Ev& ev, double t, const Route& route) {
  if (std::holds_alternative<ev_kind::Mark>(ev.kind)) return std::array{0.0F, 0.0F};
  const auto at = resolve(ev);
  if (!at) return at;
  if (is_press(ev.kind)) last_press_ = *at;
  std::optional<std::string> failed;
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, ev_kind::Focus>) {
          const bool was = key_active_;
          key_active_ = k.focused;
          if (key_ && k.focused && !was) windows_[*key_]->set_key(true);
          if (key_ && !k.focused && was) windows_[*key_]->set_key(false);
        } else if constexpr (std::is_same_v<T, ev_kind::Reopen>) {
          reopen(route, t);
        } else if constexpr (std::is_same_v<T, ev_kind::Menu> || std::is_same_v<T, ev_kind::Shortcut>) {
          constexpr bool menu = std::is_same_v<T, ev_kind::Menu>;
          std::optional<std::string> first_error;
          for (const std::size_t i : asking_order()) {
            std::expected<void, tooling::Error> done;
            if constexpr (menu) {
              done = windows_[i]->menu(k.id);
            } else {
              done = windows_[i]->shortcut(k.chord);
            }
            if (done) return;
            if (!first_error) first_error = done.error().message();
          }
          failed = std::string(menu ? "script menu: " : "script shortcut: ") +
                   first_error.value_or(menu ? "no window has menus" : "no window has shortcuts");
        } else if constexpr (std::is_same_v<T, ev_kind::PopupAnswer>) {
          const auto i = answering(&DeskWindow::has_popup_menu, route.selected);
          auto done = i ? windows_[*i]->answer_popup_menu(k.id)
                        : std::unexpected(tooling::Error(tooling::ErrorKind::script, "no window"));
          if (!done) failed = "script pop-up menu: " + done.error().message();
        } else if constexpr (std::is_same_v<T, ev_kind::FileDialogAnswer>) {
          const auto i = answering(&DeskWindow::has_file_dialog, route.selected);
          auto done = i ? windows_[*i]->answer_file_dialog(k.path)
                        : std::unexpected(tooling::Error(tooling::ErrorKind::script, "no window"));
          if (!done) failed = "script file dialog: " + done.error().message();
        } else if constexpr (std::is_same_v<T, ev_kind::FileDrag>) {
          file_drag(ev, *at);
        } else {
          if (is_keyboard(ev.kind)) {
            if (key_ && key_active_) windows_[*key_]->input(ev, 0, 0);
          } else {
            pointer(ev, *at);
          }
        }
      },
      ev.kind);
  if (failed) return std::unexpected(tooling::Error(tooling::ErrorKind::script, *failed));
  return at;
}

}  // namespace kivra::desktop
