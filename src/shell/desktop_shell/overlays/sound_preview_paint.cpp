#include "desktop_shell/overlays/sound_preview_paint.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include "kivra/runtime/runtime.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra_ui/window_state.hpp"
#include "desktop_shell/overlays/hud_painter.hpp"

namespace tavrin::desktop_shell::inline overlays {

namespace {
// The node whose key path ends in `key` (the dialog's keys sit under its own).
std::optional<std::uint32_t> keyed(const kivra::runtime::RuntimeCore& core, std::string_view key) {
  for (std::uint32_t n = 0; n < core.arena().nodes.size(); ++n) {
    if (!core.arena().nodes[n].key) continue;
    const std::string_view path = *core.arena().nodes[n].key;
    if (path == key || (path.ends_with(key) && path[path.size() - key.size() - 1] == '/')) return n;
  }
  return std::nullopt;
}

const kivra_ui::sound_sets::hud::SoundSetPreview* shown_preview(kivra::app::SceneState& scene) {
  const auto& state = scene.states().get<kivra_ui::DesktopWindowState>();
  if (!state.sound_sets_open || !state.sound_set_preview || !state.sound_set_preview->snapshot) return nullptr;
  return &*state.sound_set_preview;
}
}  // namespace

std::uint64_t sound_set_preview_stamp(kivra::app::SceneState& scene) {
  const auto* preview = shown_preview(scene);
  return preview == nullptr ? 0 : (std::uint64_t{1} << 32) | std::bit_cast<std::uint32_t>(preview->clock);
}

void paint_sound_set_preview(kivra::app::SceneState& scene, const kivra::app::PaintFrame& frame) {
  const auto* preview = shown_preview(scene);
  const auto nothing = [&] {
    if (frame.drew_nothing != nullptr) *frame.drew_nothing = true;
  };
  if (preview == nullptr) return nothing();
  const auto& core = frame.core;
  const auto hud = keyed(core, "sound-sets-hud");
  const auto screen = keyed(core, "sound-sets-screen");
  if (!hud || !screen) return nothing();

  const float s = frame.scale;
  const auto box = core.drawn_rect(*hud);
  // The mock screen clips the slot, which may stand out of it at the top or the bottom.
  const auto clip = core.drawn_rect(*screen);
  const auto pixel = [s](float points) { return static_cast<std::uint32_t>(std::max(std::lround(points * s), 0L)); };
  kivra_hud::PreviewArea area;
  area.x = box.x0 * s;
  area.y = box.y0 * s;
  area.width = box.width() * s;
  area.height = box.height() * s;
  area.clip_x = pixel(clip.x0);
  area.clip_y = pixel(clip.y0);
  area.clip_width = pixel(clip.x1) - std::min(pixel(clip.x1), area.clip_x);
  area.clip_height = pixel(clip.y1) - std::min(pixel(clip.y1), area.clip_y);
  // The dialog's fade carries the miniature with it.
  area.opacity = core.paint().drawn_opacity(*hud);

  if (!frame.store) frame.store = std::make_shared<kivra_hud::Painter>(std::make_shared<std::atomic<bool>>(false));
  auto& painter = *std::static_pointer_cast<kivra_hud::Painter>(frame.store);
  const bool dark = kivra::theme::current() == kivra::theme::Appearance::dark;
  painter.draw_preview(*preview->snapshot, preview->hud->placement,
                       {frame.device, frame.queue, frame.encoder, frame.view, frame.format, frame.width, frame.height,
                        frame.scale, dark},
                       area);
}

}  // namespace tavrin::desktop_shell::overlays
