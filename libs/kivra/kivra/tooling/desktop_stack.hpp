#pragma once
// The window server of the --desktop run: the windows' stacking order (floating windows above
// the rest), the key window and whether the app is active, hit testing, and the routing of each
// script event to the window it belongs to: a press to the window under it and the following
// moves and release to the window that took the press, keys to the key window, menus and
// answers to the window that can take them, a reopen to the window that should come back.

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "kivra/gpu/types.hpp"
#include "kivra/app/desk_host.hpp"
#include "kivra/tooling/desktop.hpp"
#include "kivra/tooling/error.hpp"
#include "kivra/tooling/ev.hpp"
#include "kivra/tooling/headless_run.hpp"

namespace kivra::desktop {

// What a window asks of the desk: to come to the top of its group, to become the key window.
struct Front {
  bool raise = false;
  bool activate = false;
  friend bool operator==(const Front&, const Front&) = default;
};

// What a reopen of the app looks at, per window.
struct ReopenState {
  std::optional<double> last_focus;  // when it last became key, seconds of any steady clock
  bool open = true;
  bool on_screen = true;
  bool minimised = false;
  bool keeps_alive = true;  // the app ends when no such window is left
};

// One window of the run as the desk drives it. Errors carry their display texts.
class DeskWindow {
 public:
  virtual ~DeskWindow() = default;
  virtual std::string key() const = 0;
  // In desktop points.
  virtual Frame frame() const = 0;
  virtual bool is_visible() const = 0;
  // Pointer events pass through it: never hit, never key.
  virtual bool passes_pointer() const { return false; }
  // Stays above every window that does not float.
  virtual bool floats() const { return false; }
  virtual float corner_radius() const { return 0.0F; }
  virtual bool casts_shadow() const { return true; }
  // The GPU features its app's own drawing needs; none without custom drawing.
  virtual gpu::Features gpu_needs() const { return {}; }
  // Serves what the window's app asked since the last look, at time t on the desktop.
  virtual Front desk_step(const displays::VirtualDesktop& desk, double t) = 0;
  // The app still has requests waiting.
  virtual bool has_pending() const { return false; }
  // Layout or a change still wants another step.
  virtual bool needs_step() const { return false; }
  virtual void step(double seconds) = 0;
  virtual void set_key(bool key) = 0;
  // One script event at (x, y) window points.
  virtual void input(const tooling::Ev& ev, float x, float y) = 0;
  virtual void pointer_left() {}
  // Where the element with the key is, window points.
  virtual std::optional<std::array<float, 2>> element_point(std::string_view key) const = 0;
  // Where the pointer last was inside the window, window points.
  virtual std::optional<std::array<float, 2>> pointer_point() const { return std::nullopt; }
  virtual std::expected<void, tooling::Error> shortcut(const tooling::Shortcut& chord) = 0;
  virtual ReopenState reopen_state() const { return {}; }
  // The app's reopen handler; true when it handled the reopen.
  virtual bool offer_reopen(bool some_on_screen) {
    (void)some_on_screen;
    return false;
  }
  // Shows the window after a reopen nobody handled.
  virtual Front bring_to_front() = 0;
  virtual std::expected<void, tooling::Error> menu(std::string_view id) = 0;
  virtual bool has_popup_menu() const { return false; }
  virtual std::expected<void, tooling::Error> answer_popup_menu(std::optional<std::string> id) = 0;
  virtual bool has_file_dialog() const { return false; }
  virtual std::expected<void, tooling::Error> answer_file_dialog(std::optional<std::string> path) = 0;
  // 0 light, 1 dark, 2 not known.
  virtual int appearance() const { return 2; }
  // The window's element tree at t, as --tree writes it.
  virtual base::json::Value tree(double t) const { (void)t; return base::json::Value::object(); }
  // A message to report at the end of the run.
  virtual std::optional<std::string> finish() { return std::nullopt; }
};

using DeskWindows = std::vector<std::unique_ptr<DeskWindow>>;

// The passes `Desk::update` runs before the rest of the windows' requests wait a frame.
inline constexpr int kUpdatePasses = 8;

class Desk {
 public:
  // The windows in the app's order; `origin` is the output's top-left corner in desktop points.
  // The topmost visible window that takes the pointer becomes key, and the app starts active.
  Desk(DeskWindows windows, std::array<float, 2> origin, float scale);

  // The window a pointer event at (x, y) output points goes to.
  std::optional<std::size_t> window_at(float x, float y) const;
  void front(std::size_t index, Front asked);
  // Serves the windows' requests at t until none is left, for at most `kUpdatePasses` passes.
  void update(const displays::VirtualDesktop& desk, double t);
  tooling::headless_run::WindowFrame frame_record(std::size_t index, double t) const;

  // What routing a script event needs of the run.
  struct Route {
    const displays::VirtualDesktop* desk = nullptr;
    std::size_t selected = 0;  // the window --window names
    bool accessory = false;    // the app has no Dock icon: a reopen does nothing
  };
  // Delivers one script event at t; answers the output point it acted at, or the message that
  // stops the run.
  std::expected<std::array<float, 2>, tooling::Error> route(const tooling::Ev& ev, double t, const Route& route);

  // Appends to the log the windows whose frame, visibility or key state changed since they were
  // last logged; every window on the first call.
  void log_frames(tooling::headless_run::FrameLog& log, double t);
  // The --tree output's "windows" list.
  base::json::Value windows_list() const;

  std::size_t size() const { return windows_.size(); }
  DeskWindow& window(std::size_t index) { return *windows_.at(index); }
  const DeskWindow& window(std::size_t index) const { return *windows_.at(index); }
  // Bottom first.
  const std::vector<std::size_t>& order() const { return order_; }
  std::optional<std::size_t> key() const { return key_; }
  bool active() const { return key_active_; }
  // The key window of an active app: it draws as focused.
  bool focused(std::size_t index) const { return key_active_ && key_ == index; }
  // The window's top-left corner in output pixels, halves away from zero.
  std::array<float, 2> pixel_origin(std::size_t index) const;

 private:
  void raise(std::size_t index);
  void make_key(std::size_t index);
  std::optional<std::size_t> topmost_key_candidate() const;
  std::array<float, 2> to_output(std::size_t index, std::array<float, 2> local) const;
  std::array<float, 2> to_local(std::size_t index, std::array<float, 2> output) const;
  std::expected<std::array<float, 2>, tooling::Error> resolve(const tooling::Ev& ev) const;
  std::vector<std::size_t> asking_order() const;
  std::optional<std::size_t> answering(bool (DeskWindow::*has)() const, std::size_t selected) const;
  void reopen(const Route& route, double t);
  void pointer(const tooling::Ev& ev, std::array<float, 2> at);
  void file_drag(const tooling::Ev& ev, std::array<float, 2> at);

  DeskWindows windows_;
  std::vector<std::size_t> order_;
  std::array<float, 2> origin_{};
  float scale_ = 2.0F;
  std::optional<std::size_t> key_;
  std::optional<std::size_t> hover_;
  std::optional<std::size_t> capture_;
  std::optional<std::size_t> drag_target_;
  bool key_active_ = true;
  std::array<float, 2> last_press_{};
  std::optional<double> warned_at_;  // the eight-pass warning, once a frame
  std::vector<std::optional<tooling::headless_run::WindowFrame>> logged_;
};

}  // namespace kivra::desktop
