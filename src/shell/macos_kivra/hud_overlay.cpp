#include "macos_kivra/hud_overlay.hpp"

#include <algorithm>

#include "desktop/i18n.hpp"
#include "kivra/app/app.hpp"
#include "kivra/el/el.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra_motion/value.hpp"
#include "macos_kivra/shell.hpp"

namespace tavrin::macos_kivra {

namespace {

using kivra_hud::HudStatus;
using std::chrono::milliseconds;

constexpr float kWindowWidth = 320;
constexpr float kWindowHeight = 128;
// The capsule's top below the window's top, leaving its shadow room above.
constexpr float kPlateTop = 8;

// The HUD's colours are sRGB-encoded, as its shader takes them; Kivra's fills are linear.
kivra::el::Color encoded(float r, float g, float b, float a) {
  namespace mv = kivra_motion::value;
  return {mv::srgb_decode(r), mv::srgb_decode(g), mv::srgb_decode(b), a};
}

// The plate's colour for the look the HUD shows (recording, processing, done, failed).
kivra::el::Color plate_colour(const kivra_hud::Hud& hud) {
  if (hud.look == 3) return encoded(0.565f, 0.200f, 0.172f, 0.97f);
  if (hud.scope.warning && hud.look == 0) return encoded(0.460f, 0.325f, 0.098f, 0.97f);
  if (hud.look == 0) return encoded(0.290f, 0.416f, 0.282f, 0.97f);
  return encoded(0.239f, 0.349f, 0.235f, 0.97f);
}

// The capsule at the width of its look, centred at the top of the window, with the status as its
// accessible text. The HUD's painter draws the reeds and beads over it.
kivra::el::El hud_view(HudScene& scene) {
  const kivra_hud::Hud& hud = scene.hud;
  // The scope's frame sizes and fades the capsule; before its first frame it stands at its look's
  // width.
  const float width = scene.frame ? scene.frame->width
                                  : hud.look == 0 ? hud.scope.tuning.width : hud.scope.tuning.processing_width;
  const float height = hud.scope.tuning.height;
  kivra::el::Color plate = plate_colour(hud);
  if (scene.frame) plate.a *= scene.frame->opacity;
  const std::string_view status = kivra_hud::status_text(hud.status);
  auto root = kivra::el::group()
                  .key("hud")
                  .size(kWindowWidth, kWindowHeight)
                  .role_text("status")
                  .label(status.empty() ? std::string() : std::string(desktop::i18n::translate(status)));
  if (!scene.shown) return root;
  return std::move(root).child(kivra::el::group()
                                   .key("hud-plate")
                                   .absolute((kWindowWidth - width) / 2, kPlateTop)
                                   .size(width, height)
                                   .radius(height / 2)
                                   .bg(plate));
}

}  // namespace

HudVisibility apply_to_scene(HudScene& scene, const kivra_hud::HudUpdate& update, kivra_hud::Instant now) {
  kivra_hud::Hud& hud = scene.hud;
  hud.apply(update, now, hud.reduce_motion);
  hud.tick(now);
  HudVisibility out;
  const auto since = now - hud.state_since;
  switch (hud.status) {
    case HudStatus::recording:
    case HudStatus::transcribing:
      out.show = true;
      if (hud.done_pending) {
        // The done look comes once 200 ms of transcribing have passed, and holds 240 ms.
        const auto waited = now - hud.processing_since;
        out.hide_after = std::max<std::chrono::nanoseconds>(milliseconds(200) - waited, {}) + milliseconds(240);
      } else {
        out.hide_after = std::chrono::nanoseconds::max();
      }
      break;
    case HudStatus::done:
    case HudStatus::failed: {
      const auto hold = milliseconds(hud.status == HudStatus::failed ? 600 : hud.placement.kind == 1 ? 700 : 240);
      out.show = hud.showing(now);
      out.hide_after = std::max<std::chrono::nanoseconds>(hold - since, {});
      break;
    }
    default:
      break;  // idle and cancelled fade at once
  }
  scene.shown = out.show;
  return out;
}

bool tick_scene(HudScene& scene, double time, kivra_hud::Instant now) {
  const double interval = scene.last_tick < 0 ? 1.0 / 60 : time - scene.last_tick;
  scene.last_tick = time;
  if (!scene.shown) return false;
  scene.frame = scene.hud.scope.step(scene.hud, now, scene.hud.reduce_motion, static_cast<float>(interval));
  return scene.hud.animating;
}

transcription::language_id::watch::Subscriber hud_language_subscriber(kivra_hud::HudSender hud) {
  return [hud = std::optional<kivra_hud::HudSender>(std::move(hud))](
             const std::optional<transcription::language_id::watch::Warning>& warning) {
    // Called under the watch's lock: the send neither blocks nor calls back into the watch.
    post_hud(hud, kivra_hud::HudUpdate::language_heard(warning ? std::optional(warning->second) : std::nullopt));
  };
}

HudOverlay spawn_hud(kivra::app::App& app) {
  kivra::overlay::OverlayConfig<HudScene> c;
  c.name = "tavrin-hud";
  c.width = kWindowWidth;
  c.height = kWindowHeight;
  c.placement = kivra::overlay::placement::Placement{kivra::overlay::placement::Pointer{}, std::nullopt};
  c.align = 1;
  c.input = 0;
  c.interactive = false;
  c.view = hud_view;
  c.on_tick = [](HudScene& scene, kivra::el::tx::Tx& tx, double time) {
    const bool more = tick_scene(scene, time, std::chrono::steady_clock::now());
    if (more) tx.wake_after(std::chrono::milliseconds(16));
    return more;
  };
  HudScene scene{kivra_hud::Hud::fresh(kivra_hud::dot_scope::load(), std::chrono::steady_clock::now())};
  return kivra::overlay::OverlayHost<HudScene>::create(app, std::move(c), std::move(scene));
}

void send_to_hud(HudOverlay& overlay, const kivra_hud::HudUpdate& update) {
  overlay.update([overlay, update](HudScene& scene, kivra::el::tx::Tx&) mutable {
    const HudVisibility v = apply_to_scene(scene, update, std::chrono::steady_clock::now());
    if (v.show) overlay.show();
    if (v.hide_after != std::chrono::nanoseconds::max()) overlay.hide_after(v.hide_after);
    return true;
  });
}

}  // namespace tavrin::macos_kivra
