#pragma once
// A window's pop-up menus on screen: the presenter shows the runtime's next request through the
// platform, keeps the one shown menu's session and hands its answer back to the runtime; a
// window that goes away cancels what it still has queued.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kivra/popup_menu/request.hpp"

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::popup_menu {

using Wake = std::shared_ptr<const std::function<void()>>;

// One shown menu, shared between the presenter and the platform code on the main thread.
struct Session {
  enum class State : std::uint8_t { pending, cancelled, picked };
  State state = State::pending;
  std::string picked;
  // While the platform tracks the menu: how it closes the menu without an answer.
  std::function<void()> cancel_tracking;
  bool stopped = false;

  // Stores the answer once (a stopped session keeps none) and wakes the window.
  void answer(std::optional<std::string> id, const Wake& wake);
};

// The platform's presentation: whether the menu will be shown; once shown it answers the
// session exactly once, later, and calls the wake callable.
using PlatformShow = std::function<bool(std::optional<std::uint64_t> window, const Show& show,
                                        const std::shared_ptr<Session>& session, const Wake& wake)>;

namespace x11 {
// The menu's least width on screen: the show's, or 0 when it is negative or not a number.
float min_width(const Show& show);
// Shows nothing and answers false, so that the request is cancelled: the presentation for a window
// without menu windows. The app layer's menu windows (kivra/overlay_host/popup_window.hpp) show
// menus for the main window.
bool show(std::optional<std::uint64_t> window, const Show& show, const std::shared_ptr<Session>& session, const Wake& wake);
}  // namespace x11
namespace macos = x11;

class Presenter {
 public:
  explicit Presenter(PlatformShow platform = x11::show) : platform_(std::move(platform)) {}
  ~Presenter() { stop(); }
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  void connect(Wake wake) { wake_ = std::move(wake); }
  void set_platform(PlatformShow platform) { platform_ = std::move(platform); }
  // Shows the runtime's next request; whether the window must draw again (a request anchored to
  // an element waits for the layout when `wait_for_layout` is set).
  bool present(runtime::RuntimeCore& rt, std::optional<std::uint64_t> window, bool wait_for_layout);
  // Shows a request the runtime's frame already opened; one that cannot be shown is cancelled
  // and the next ones are presented.
  void present_opened(runtime::RuntimeCore& rt, std::optional<std::uint64_t> window, Show show);
  // Hands the shown menu's answer to the runtime; whether there was one.
  bool deliver(runtime::RuntimeCore& rt);
  // Gives the shown menu up: it closes, and its answer never comes.
  void stop();
  bool showing() const { return session_ != nullptr; }

 private:
  PlatformShow platform_;
  // Shows an opened request; false when it was not shown and needs its cancel.
  bool show_one(std::optional<std::uint64_t> window, const Show& show);

  Wake wake_;
  std::shared_ptr<Session> session_;
};

// For a window that went away: stops the presenter and cancels the queued requests, dropping
// them once their handlers have asked for 64 menus in a row.
void drop_orphaned(Presenter& presenter, runtime::RuntimeCore& rt);

}  // namespace kivra::popup_menu
