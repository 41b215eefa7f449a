#include "desktop_shell/overlays/hud_tooling.hpp"

#include <atomic>
#include <bit>
#include <chrono>
#include <optional>

#include "kivra/app/scene.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra_ui/overlays/instances.hpp"
#include "kivra_ui/overlays/tooling_window.hpp"
#include "kivra_ui/stories/hud_stories.hpp"
#include "desktop_shell/overlays/hud_overlay.hpp"
#include "desktop_shell/overlays/hud_painter.hpp"

namespace tavrin::desktop_shell::inline overlays {

namespace {

namespace ov = kivra_ui::overlays;
using Stage = ov::ToolingStage<HudScene>;

// The run's clock as the HUD's: a fixed origin, so that every run steps the same frames.
kivra_hud::Instant run_time(double seconds) {
  return kivra_hud::Instant(std::chrono::hours(1)) +
         std::chrono::duration_cast<kivra_hud::Instant::duration>(std::chrono::duration<double>(seconds));
}

struct PaintState {
  explicit PaintState(std::shared_ptr<std::atomic<bool>> redraw) : painter(std::move(redraw)) {}
  kivra_hud::Painter painter;
  std::optional<double> last;
};

// The HUD's GPU layer in the run: the painter steps the capsule at the run's time over the view,
// and the window is hidden once its fade is over, as the running layer hides it. A gated run
// gets the capsule as one painted box, "hud/capsule".
void paint_hud(kivra::app::SceneState& state, const kivra::app::PaintFrame& f) {
  auto& stage = state.states().get<Stage>();
  if (!stage.visible) return;
  HudScene& scene = stage.scene;
  if (!f.store) f.store = std::make_shared<PaintState>(scene.redraw);
  auto& paint = *std::static_pointer_cast<PaintState>(f.store);
  const double now = stage.clock->load(std::memory_order_acquire);
  const float interval = paint.last ? static_cast<float>(now - *paint.last) : 1.0F / 60;
  paint.last = now;
  scene.dark_appearance = kivra::theme::current() == kivra::theme::Appearance::dark;
  const kivra_hud::HudTarget target{f.device, f.queue, f.encoder, f.view, f.format, f.width, f.height, f.scale,
                                    scene.dark_appearance};
  const auto sentence = hud_warning_sentence(scene.hud);
  if (paint.painter.draw(scene.hud, scene.frame, target, run_time(now), interval,
                         sentence ? std::optional<std::string_view>(*sentence) : std::nullopt)) {
    paint.last.reset();
    stage.visible = false;
  }
  // The capsule is drawn outside the element tree: a gated run records it from the box the
  // shader lays it out in.
  if (f.painted && paint.painter.last_uniforms()) {
    const kivra_hud::CapsuleBox box = kivra_hud::capsule_box(*paint.painter.last_uniforms());
    f.painted->push_back({"hud/capsule", box.x, box.y, box.width, box.height, box.opacity, box.plate});
  }
}

// Every frame while the HUD shows: the painter's picture moves with the clock.
std::uint64_t hud_stamp(kivra::app::SceneState& state) {
  auto& stage = state.states().get<Stage>();
  if (!stage.visible) return 0;
  return std::bit_cast<std::uint64_t>(stage.clock->load(std::memory_order_acquire)) | 1;
}

}  // namespace

std::unique_ptr<kivra::windows::AnyWindowSpec> hud_tooling_window() {
  ov::ToolingWindow<HudScene>::Parts parts;
  parts.key = "hud";
  parts.config = ov::with_scene<HudScene>(ov::dictation_hud_overlay());
  parts.config.view = hud_view;
  parts.scene = [] {
    HudScene scene{kivra_hud::Hud::fresh(kivra_hud::dot_scope::load(), run_time(0))};
    scene.redraw = std::make_shared<std::atomic<bool>>(false);
    return scene;
  };
  parts.script = [](HudOverlay handle, ov::RunClock clock) {
    std::vector<ov::Beat> beats;
    for (const auto& step : kivra_ui::hud_stories::demo_updates(0)) {
      beats.push_back({step.at, [handle, clock, update = step.update]() mutable {
                         handle.update([handle, clock, update](HudScene& scene, kivra::el::tx::Tx&) mutable {
                           const HudVisibility v =
                               apply_to_scene(scene, update, run_time(clock->load(std::memory_order_acquire)));
                           if (v.show) handle.show();
                           return true;
                         });
                       }});
    }
    return beats;
  };
  parts.paint = paint_hud;
  parts.paint_stamp = hud_stamp;
  return ov::tooling_window<HudScene>(std::move(parts));
}

}  // namespace tavrin::desktop_shell::overlays
