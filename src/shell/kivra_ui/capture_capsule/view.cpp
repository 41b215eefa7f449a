#include "kivra_ui/capture_capsule/view.hpp"

#include <algorithm>
#include <memory>

#include "app_settings/apply.hpp"
#include "desktop/i18n.hpp"
#include "kivra/overlay_host/backdrop.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/platform/preferences.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/first_run/page.hpp"
#include "kivra_ui/capture_capsule/regions.hpp"
#include "kivra_ui/capture_capsule/tuning.hpp"

namespace tavrin::kivra_ui::capture_capsule::view {

namespace {

using kivra::el::El;
using kivra_motion::transition::Transition;

// The shell, glow, rim, clip and inner layers all move with the shell's tuned spring.
El shell_motion(El el) {
  const auto tuning = motion_tuning();
  return std::move(el).motion(float(tuning.shell.duration), float(tuning.shell.bounce));
}

// The shell and its clip window come in together from transparent as the capsule opens, on the
// regions' entrance spring, and fade out on the hiding spring as they leave.
Transition shell_entrance() {
  const auto tuning = motion_tuning();
  Transition t;
  t.enter = kivra_motion::spring::Spring::new_(tuning.region_enter.duration, tuning.region_enter.bounce);
  t.exit = kivra_motion::spring::Spring::new_(float(tuning.hide.duration), 0.0F);
  t.enter_pose.opacity = 0;
  t.exit_pose.opacity = 0;
  return t;
}

kivra::el::handler_kinds::FlagTx hover_handler() {
  return std::make_shared<const std::function<void(kivra::el::handler_kinds::States&, bool, kivra::el::tx::Tx&)>>(
      [](kivra::el::handler_kinds::States& states, bool on, kivra::el::tx::Tx& tx) {
        hover(states.get<CapsuleScene>(), on, tx);
      });
}

}  // namespace

Context current_context() {
  return Context{kivra::theme::current() == kivra::theme::Appearance::dark, 1.0F,
                 kivra::platform::preferences::reduced_motion()};
}

std::vector<std::string> capture_shortcut_keys() {
  const auto published = app_settings::settings_snapshot();
  if (!published || !published->settings) return {};
  return first_run::shortcut_key_labels(published->settings->capture.hotkey);
}

// The frosted shell: the blur's radius in points and the ground's opacity over it.
constexpr float kFrostedBlur = 24.0F;
constexpr float kFrostedGround = 0.72F;

float shell_radius(float height) { return std::max(std::min(height * 0.5F, 14.0F), 0.0F); }

El place(El base, const surface::Region& region) {
  return std::move(base)
      .key(region.key)
      .absolute(region.rect.x, region.rect.y)
      .size(region.rect.width, region.rect.height)
      .motion(region.spring.duration, region.spring.bounce);
}

Transition region_transition(const surface::Surface& surface, const surface::Rect& rect, bool reduced) {
  const auto tuning = motion_tuning();
  const auto enter = kivra_motion::spring::Spring::new_(tuning.region_enter.duration, tuning.region_enter.bounce);
  const auto leave = kivra_motion::spring::Spring::new_(tuning.region_leave.duration, tuning.region_leave.bounce);
  Transition fade;
  fade.enter = enter;
  fade.exit = leave;
  fade.enter_pose.opacity = 0;
  fade.exit_pose.opacity = 0;
  if (reduced) return fade;
  // Regions grow out of, and shrink into, the pill's centre.
  const auto& pill = surface.rect;
  const std::array<float, 2> origin{(pill.x + pill.width / 2 - rect.x) / std::max(rect.width, 1.0F),
                                    (pill.y + pill.height / 2 - rect.y) / std::max(rect.height, 1.0F)};
  Transition scaled = fade;
  for (auto* pose : {&scaled.enter_pose, &scaled.exit_pose}) {
    pose->scale = tuning.scale_from;
    pose->scale_origin = origin;
  }
  Transition blurred;
  blurred.enter = enter;
  blurred.exit = leave;
  blurred.enter_pose.blur = tuning.blur_from;
  blurred.exit_pose.blur = tuning.blur_from;
  Transition out = Transition::combined(scaled, blurred);
  out.enter = enter;
  out.exit = leave;
  return out;
}

El build(CapsuleScene& scene, const Context& context) {
  scene.instant = context.reduced;
  const auto& s = scene.surface;
  const bool reduced = s.instant || context.reduced;
  const auto& kit = kivra_theme_rozodedu::kit(context.dark);
  const regions::Paint paint{kit, 1.0F / std::max(context.scale, 1e-3F), std::uint8_t(context.dark ? 1 : 0)};
  const auto& pill = s.rect;
  const float r = shell_radius(pill.height);

  auto glow = shell_motion(kivra::el::group()
                               .key("glow")
                               .absolute(0, 0)
                               .size(pill.width, pill.height)
                               .radius(r)
                               .box_shadow(kivra::el::Shadow{0, 1.5F, 8, 0,
                                                             kit.alpha(kit.text_base, context.dark ? 0.10F : 0.06F),
                                                             true}));
  {
    kivra::live::Bound pulse;
    pulse.source = scene.live->pulse.source();
    pulse.target = kivra::live::Target::Opacity;
    glow = std::move(glow).opacity(CapsuleLive::read(scene.live->pulse)).bind_live(std::move(pulse));
  }
  // Over a picture of the desktop under it the shell is frosted: the blurred desktop through a
  // translucent ground. Without one (no X11 screen to read, or its grab failed) the ground stays
  // opaque, since a see-through shell would show the desktop unblurred, or nothing.
  const bool frosted = scene.under && scene.under->available();
  auto shell = kivra::el::group()
                   .key("shell")
                   .absolute(pill.x, pill.y)
                   .size(pill.width, pill.height)
                   .radius(r)
                   .bg(frosted ? kit.alpha(kit.bg_base, kFrostedGround) : kit.bg_base);
  if (frosted) shell = std::move(shell).backdrop_blur(kFrostedBlur);
  for (const auto& layer : kit.drawn(kit.shadow_floating)) shell = std::move(shell).box_shadow(layer);
  shell = shell_motion(std::move(shell).opacity(s.placed ? 1.0F : 0.0F))
              .motion_visual(s.shell_spring.duration, s.shell_spring.bounce)
              .label(std::string(desktop::i18n::translate("Capture")))
              .child(std::move(glow));
  if (!reduced) shell = std::move(shell).transition(shell_entrance());
  if (context.dark) {
    shell = std::move(shell).child(shell_motion(kivra::el::group()
                                                    .key("rim")
                                                    .absolute(0, 0)
                                                    .size(pill.width, pill.height)
                                                    .radius(r)
                                                    .border_gradient(kit.light(0.12F), kit.light(0.03F), 0.5F)));
  }

  // The regions stay laid out in overlay coordinates and show only inside the pill's outline: a
  // clip window at the pill's place holds them, moved back by the pill's origin.
  auto inner = shell_motion(kivra::el::group().key("inner").absolute(-pill.x, -pill.y).size(640, 424));
  if (s.highlight) {
    inner = std::move(inner).child(
        place(kivra::el::group().name("highlight").radius(10).bg(kit.bg_layer_2)
                  .box_shadow(kivra::el::Shadow{0, 0, 0, paint.hairline, kit.border_base, false}),
              *s.highlight)
            .transition(region_transition(s, s.highlight->rect, reduced)));
  }
  auto content = kivra::el::group().key("content").absolute(0, 0).size(640, 424);
  for (const auto& region : s.regions) {
    content = std::move(content).child(
        regions::region(paint, scene, region).transition(region_transition(s, region.rect, reduced)));
  }
  inner = std::move(inner).child(std::move(content));
  auto clip = shell_motion(kivra::el::group()
                               .key("clip")
                               .absolute(pill.x, pill.y)
                               .size(pill.width, pill.height)
                               .clip_rounded(r)
                               .on_hover_change(hover_handler()))
                  .child(std::move(inner));
  if (!reduced) clip = std::move(clip).transition(shell_entrance());

  // Hidden, the shell and the clip leave the tree and fade out as they go; until its first
  // placement the shell waits at opacity 0 while both come in.
  auto panel = kivra::el::group().key("panel").size(640, 424);
  if (s.placed || s.deferred) panel = std::move(panel).child(std::move(shell)).child(std::move(clip));
  if (!scene.backdrop) return panel;
  return kivra::el::group().key("backdrop").size(640, 424).bg(kit.bg_layer_3).child(std::move(panel));
}

}  // namespace tavrin::kivra_ui::capture_capsule::view
