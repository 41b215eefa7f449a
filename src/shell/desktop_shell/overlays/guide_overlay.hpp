#pragma once
// The permission guide drawn by Kivra: the guide's panel and the card that flies in from the
// pointer, with the host that moves the guide on with main-loop timers and hands each look to the
// windows that show it. Linux has no privacy settings window to go beside, so the running app
// makes no guide windows: its shows go to the desktop's opener alone.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra/platform/timers.hpp"
#include "system_setup/permission_guide.hpp"

namespace tavrin::desktop_shell::inline overlays {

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

}  // namespace tavrin::desktop_shell::overlays
