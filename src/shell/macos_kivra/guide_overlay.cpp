#include "macos_kivra/guide_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture_host/screen_access.hpp"
#include "kivra/app/app.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra/platform/preferences.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/rows.hpp"
#include "kivra_ui/sidebar.hpp"
#include "platform/x11_display.hpp"
#include "platform/x11_native_window.hpp"
#include "platform/x11_pointer.hpp"
#include "platform/x11_screen.hpp"
#include "platform/x11_windows.hpp"
#include "system_setup/setup_state.hpp"

namespace tavrin::macos_kivra {

namespace {

namespace el = kivra::el;
namespace placement = kivra::overlay::placement;
using namespace std::chrono_literals;

constexpr std::string_view kGuideTarget = "tavrin::macos_kivra::guide";
// The flying card's window is this much wider and higher than the card.
constexpr float kCardMargin = 80;

// A grey of the given sRGB white level; the element tree keeps colours in linear light.
el::Color grey(float white, float alpha) {
  const float linear = white <= 0.04045F ? white / 12.92F : std::pow((white + 0.055F) / 1.055F, 2.4F);
  return {linear, linear, linear, alpha};
}

// The card: the app's mark and its name on a rounded plate, light or dark.
el::El card(const guide::Rect& frame, std::string name, bool dark, float scale) {
  const auto& kit = kivra_theme_rozodedu::kit(dark);
  el::text_spec::TextFont font;
  font.size = 13 * scale;
  font.weight = 600;
  return el::group()
      .key("guide-card")
      .size(static_cast<float>(frame.width) * scale, static_cast<float>(frame.height) * scale)
      .radius(8 * scale)
      .bg(grey(dark ? 0.18F : 0.89F, 1))
      .border(grey(dark ? 1.0F : 0.0F, 0.1F), 1)
      .row()
      .items_center()
      .pl(10 * scale)
      .gap(10 * scale)
      .child(kivra_ui::brand_badge(kivra_ui::ViewContext{kit, 1.0F}, 32 * scale))
      .child(el::text_owned(std::move(name)).key("guide-card-name").font(font).color(grey(dark ? 0.94F : 0.12F, 1)));
}

// The Linux desk of the running app: the main window stands for the privacy settings.
guide::GuideDesk app_desk(const kivra::app::AppHandle& app) {
  const auto main_frame = [app]() -> std::optional<guide::Rect> {
    const auto frame = ::platform::x11::viewable_frame(static_cast<std::uint32_t>(app.main_window_number()));
    if (!frame) return std::nullopt;
    return guide::Rect{double(frame->x), double(frame->y), double(frame->width), double(frame->height)};
  };
  auto pointer = std::make_shared<::platform::x11::PointerReader>();
  auto microphone = std::make_shared<BackgroundCheck>([] { return desktop::onboarding::platform_probes().microphone() == 0; });
  guide::GuideDesk desk;
  desk.windows = [main_frame] {
    std::vector<guide::ListedWindow> out;
    if (const auto frame = main_frame()) out.push_back({"Tavrin", 0, *frame});
    return out;
  };
  desk.visible_frames = [] {
    std::vector<guide::Rect> out;
    const auto monitors = ::platform::x11::read_monitors();
    if (!monitors) return out;
    for (const auto& m : *monitors) {
      const guide::Rect r{m.visible.x, m.visible.y, m.visible.width, m.visible.height};
      if (m.primary) {
        out.insert(out.begin(), r);
      } else {
        out.push_back(r);
      }
    }
    return out;
  };
  // Granted as the host's privacy facts have it; system audio has no framework to ask, so its
  // guide never closes by itself. The sound server is asked off the main thread.
  desk.granted = [microphone](int number) {
    switch (number) {
      case 1: return ::platform::x11::event_posting_available();
      case 2: return microphone->poll();
      case 4: return capture_host::screen_access::usable();
      default: return false;
    }
  };
  desk.settings_running = [main_frame] { return main_frame().has_value(); };
  // The settings are the main window: opening them brings it to the front.
  desk.open_link = [app](const char*) {
    if (!::platform::x11::activate_window(static_cast<std::uint32_t>(app.main_window_number()))) {
      BASE_DEBUG(kGuideTarget, "no display to bring the main window forward on");
    }
  };
  // Without a compositing manager the flying card's window cannot be see-through: its margin
  // would fly as a black box, so the card simply rests in the panel.
  desk.reduce_motion = [] {
    return kivra::platform::preferences::reduced_motion() || !::platform::x11::compositing_manager_running();
  };
  desk.pointer = [pointer] {
    const auto at = pointer->read();
    return at ? guide::Point{at->x, at->y} : guide::Point{-1e9, -1e9};
  };
  desk.app_windows = [main_frame] {
    std::vector<guide::Rect> out;
    if (const auto frame = main_frame()) out.push_back(*frame);
    return out;
  };
  desk.settings_owners = {"Tavrin"};
  return desk;
}

struct GuideScene {
  GuideLook look;
};

}  // namespace

GuideLook guide_look(const guide::GuideWindow& window, guide::GuideWindow::Clock::time_point now,
                     std::string app_name) {
  GuideLook look;
  look.app_name = std::move(app_name);
  if (!window.panel() || !window.origin()) return look;
  look.panel = window.panel();
  look.origin = window.origin();
  look.panel_alpha = window.panel_alpha();
  look.fly_in = window.fly_in(now);
  if (look.fly_in && look.fly_in->done) look.fly_in.reset();
  return look;
}

BackgroundCheck::~BackgroundCheck() {
  if (thread_.joinable()) thread_.join();
}

bool BackgroundCheck::poll() {
  bool start = false;
  bool answer = false;
  {
    std::lock_guard lock(state_->mutex);
    answer = state_->answer;
    if (!state_->running) start = state_->running = true;
  }
  if (start) {
    // The last check has handed in its answer, so its thread is ending.
    if (thread_.joinable()) thread_.join();
    thread_ = base::spawn("tavrin-guide-check", [state = state_, check = check_] {
      const bool granted = check();
      std::lock_guard lock(state->mutex);
      state->answer = granted;
      state->running = false;
    });
  }
  return answer;
}

GuideHost::GuideHost(guide::GuideDesk desk, kivra::platform::MainTimers& timers, Present present)
    : window_(desk), timers_(timers), present_(std::move(present)), app_name_(desk.app_name) {}

GuideHost::~GuideHost() {
  if (timer_) timers_.cancel(*timer_);
}

void GuideHost::show(int number) {
  window_.show(number, timers_.clock().now());
  tick();
}

void GuideHost::tick() {
  const auto now = timers_.clock().now();
  window_.advance(now);
  if (present_) present_(guide_look(window_, now, app_name_));
  keep_ticking();
}

void GuideHost::keep_ticking() {
  std::optional<base::Clock::duration> wanted;
  if (window_.flying_in()) {
    wanted = std::chrono::duration_cast<base::Clock::duration>(std::chrono::duration<double>(1.0 / 120));
  } else if (window_.watching_launch()) {
    wanted = 100ms;
  } else if (window_.panel()) {
    wanted = 120ms;
  }
  if (wanted && timer_ && *wanted == period_) return;
  if (timer_) timers_.cancel(*timer_);
  timer_.reset();
  if (!wanted) return;
  period_ = *wanted;
  timer_ = timers_.repeat(period_, [this] { tick(); });
}

el::El guide_panel_view(const GuideLook& look, bool dark) {
  if (!look.panel) return el::group().key("permission-guide");
  const auto& panel = *look.panel;
  const auto& kit = kivra_theme_rozodedu::kit(dark);
  el::text_spec::TextFont font;
  font.size = 13;
  font.weight = 500;
  auto root = el::group()
                  .key("permission-guide")
                  .size(static_cast<float>(panel.width), static_cast<float>(panel.height))
                  .radius(20)
                  .bg(kit.surface_raised)
                  .border(grey(0, 0.1F), 1)
                  .opacity(static_cast<float>(look.panel_alpha))
                  .child(el::text_owned(panel.text)
                             .key("guide-line")
                             .font(font)
                             .color(kit.text_base)
                             .single_line()
                             .truncate()
                             .absolute(static_cast<float>(panel.label.x), static_cast<float>(panel.label.y))
                             .size(static_cast<float>(panel.label.width), static_cast<float>(panel.label.height)));
  // The card rests in the panel once it has flown in.
  if (panel.card && !look.fly_in) {
    root = std::move(root).child(
        card(*panel.card, look.app_name, dark, 1).absolute(static_cast<float>(panel.card->x), static_cast<float>(panel.card->y)));
  }
  return root;
}

el::El guide_card_view(const GuideLook& look, bool dark) {
  auto root = el::group().key("permission-guide-card").row().items_center().justify_center();
  if (!look.panel || !look.panel->card || !look.fly_in) return root;
  const auto& f = *look.fly_in;
  return std::move(root).opacity(static_cast<float>(f.opacity)).child(card(*look.panel->card, look.app_name, dark, static_cast<float>(f.scale)));
}

void spawn_permission_guide(kivra::app::App& app, const kivra::app::AppHandle& handle) {
  using PanelOverlay = kivra::overlay::OverlayHandle<GuideScene>;
  const auto make = [&app](std::string name, bool card_window) {
    kivra::overlay::OverlayConfig<GuideScene> c;
    c.name = std::move(name);
    c.width = 480;
    c.height = 116;
    c.placement = placement::Placement{placement::Primary{}, placement::At{0, 0, 480, 116}};
    c.interactive = !card_window;
    c.input = card_window ? 1 : 0;
    // Drawn before it is ordered in, never an undrawn window; no window kept between guides.
    c.prewarm = true;
    c.park_delay = std::chrono::nanoseconds::zero();
    c.view = [card_window](GuideScene& scene) {
      const bool dark = kivra::platform::preferences::window_dark(std::nullopt);
      return card_window ? guide_card_view(scene.look, dark) : guide_panel_view(scene.look, dark);
    };
    return kivra::overlay::OverlayHost<GuideScene>::create(app, std::move(c), GuideScene{});
  };
  PanelOverlay panel = make("Tavrin permission guide", false);
  PanelOverlay flying = make("Tavrin permission guide card", true);
  // Where the primary screen starts: the overlays are placed on it.
  const auto present = [panel, flying](const GuideLook& look) mutable {
    guide::Point screen{};
    if (const auto read = ::platform::x11::read_monitors()) {
      for (const auto& m : *read) {
        if (m.primary) screen = {m.frame.x, m.frame.y};
      }
    }
    const auto take = [look](GuideScene& scene, el::tx::Tx&) {
      if (scene.look == look) return false;
      scene.look = look;
      return true;
    };
    panel.update(take);
    flying.update(take);
    if (!look.panel || !look.origin) {
      panel.hide();
      flying.hide();
      return;
    }
    const auto& p = *look.panel;
    // A panel still wholly faded out is not shown: without a compositing manager it would be a
    // black box beside the window while the card flies in.
    if (look.panel_alpha <= 0) {
      panel.hide();
    } else {
      panel.place(placement::At{static_cast<float>(look.origin->x - screen.x), static_cast<float>(look.origin->y - screen.y),
                                static_cast<float>(p.width), static_cast<float>(p.height)});
      panel.show();
    }
    if (look.fly_in && p.card) {
      const float w = static_cast<float>(p.card->width) + kCardMargin;
      const float h = static_cast<float>(p.card->height) + kCardMargin;
      flying.place(placement::At{static_cast<float>(look.fly_in->centre.x - screen.x) - w / 2,
                                 static_cast<float>(look.fly_in->centre.y - screen.y) - h / 2, w, h});
      flying.show();
    } else {
      flying.hide();
    }
  };
  // Process-wide: the guide's C function shows it, and the guide lives as long as the app. The
  // timers are made first, so that they outlive the host, which cancels its timer as it goes.
  auto& timers = kivra::platform::main_timers();
  static std::unique_ptr<GuideHost> host;
  host = std::make_unique<GuideHost>(app_desk(handle), timers, present);
  guide::set_guide_shower([](int number) { host->show(number); });
  BASE_DEBUG(kGuideTarget, "the permission guide's windows are ready");
}

}  // namespace tavrin::macos_kivra
