#pragma once
// The permission guide as the running app draws it: the guide's panel and the card that flies in
// from the pointer, two overlay windows that a main-loop timer moves on while a guide is up. The
// Linux desktop keeps no privacy lists of its own: the permissions are the rows of the app's own
// window, so the guide goes beside the main window, 16 points inside its lower right corner.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kivra/el/el.hpp"
#include "kivra/platform/timers.hpp"
#include "system_setup/permission_guide.hpp"

namespace kivra::app {
class App;
class AppHandle;
}  // namespace kivra::app

namespace tavrin::macos_kivra {

namespace guide = desktop::permission_guide;

// What the guide's two windows show at one instant: the panel at its place with its alpha (none
// while no guide is up or it is not placed yet), and the card on its way in.
struct GuideLook {
  std::optional<guide::GuidePanel> panel;
  std::optional<guide::Point> origin;
  double panel_alpha = 1;
  std::optional<guide::FlyInFrame> fly_in;
  std::string app_name;
  friend bool operator==(const GuideLook&, const GuideLook&) = default;
};
GuideLook guide_look(const guide::GuideWindow& window, guide::GuideWindow::Clock::time_point now,
                     std::string app_name);

// A check the main thread's 0.12 s follow step must not wait on (the sound server's source list,
// which waits while a connection is under way or the server's answers are pending): `poll` answers at once with the last check's result (false before the first) and starts the
// next on a short thread of its own when none is running. Main thread only.
class BackgroundCheck {
 public:
  explicit BackgroundCheck(std::function<bool()> check) : check_(std::move(check)) {}
  ~BackgroundCheck();
  BackgroundCheck(const BackgroundCheck&) = delete;
  BackgroundCheck& operator=(const BackgroundCheck&) = delete;
  bool poll();

 private:
  struct State {
    std::mutex mutex;
    bool running = false;  // guarded by mutex
    bool answer = false;   // guarded by mutex
  };
  std::function<bool()> check_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::jthread thread_;
};

// The guide window moved on by the main loop: a show starts a timer on `timers`, which advances
// the guide (every 1/120 s while the card flies in, 0.1 s while the settings' first window is
// awaited, else 0.12 s for the follow step) and hands each look to `present`; the timer stops
// once the guide has closed. Main thread only.
class GuideHost {
 public:
  using Present = std::function<void(const GuideLook&)>;
  GuideHost(guide::GuideDesk desk, kivra::platform::MainTimers& timers, Present present);
  ~GuideHost();
  GuideHost(const GuideHost&) = delete;
  GuideHost& operator=(const GuideHost&) = delete;

  void show(int number);
  const guide::GuideWindow& window() const { return window_; }
  // The timer's period while one runs.
  std::optional<base::Clock::duration> period() const { return timer_ ? std::optional(period_) : std::nullopt; }

 private:
  void tick();
  void keep_ticking();

  guide::GuideWindow window_;
  kivra::platform::MainTimers& timers_;
  Present present_;
  std::string app_name_;
  std::optional<kivra::platform::TimerId> timer_;
  base::Clock::duration period_{};
};

// The panel's window: the rounded panel, its line and, except for the microphone, the app's card.
kivra::el::El guide_panel_view(const GuideLook& look, bool dark);
// The flying card's window, 80 points wider and higher than the card, the card centred in it.
kivra::el::El guide_card_view(const GuideLook& look, bool dark);

// The guide's two overlays in the app, and the process's guide shower over its main window.
void spawn_permission_guide(kivra::app::App& app, const kivra::app::AppHandle& handle);

}  // namespace tavrin::macos_kivra
