#include "desktop_shell/overlays/guide_overlay.hpp"

#include "kivra_motion/value.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/pieces/blocks.hpp"

namespace tavrin::desktop_shell::inline overlays {

namespace {

namespace el = kivra::el;
using namespace std::chrono_literals;

// A grey of the given sRGB white level; the element tree keeps colours in linear light.
el::Color grey(float white, float alpha) {
  const float linear = kivra_motion::value::srgb_decode(white);
  return {linear, linear, linear, alpha};
}

// The card: the app's mark and its name on a rounded plate, light or dark.
el::El card(const guide::Rect& frame, std::string name, bool dark, float scale) {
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
      .child(kivra_ui::brand_badge(32 * scale))
      .child(el::text_owned(std::move(name)).key("guide-card-name").font(font).color(grey(dark ? 0.94F : 0.12F, 1)));
}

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

}  // namespace tavrin::desktop_shell::overlays
