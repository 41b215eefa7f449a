#include "kivra_ui/screenshot_thumbnail/thumbnail.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "kivra/app/app.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/drag_out.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra/platform/preferences.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/overlays/instances.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail {

namespace {

using kivra::el::tx::Tx;

constexpr float kMaxWidth = 240, kMaxHeight = 168, kMinWidth = 48, kMinHeight = 32, kPad = 16;

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(std::max(s, 0.0) * 1e9)));
}


kivra_motion::transition::Transition card_transition(bool reduced, float w) {
  kivra_motion::transition::Transition t;
  if (reduced) {
    t.enter = {0.16F, 0.0F};
    t.exit = {0.16F, 0.0F};
    t.enter_pose.opacity = 0;
    t.exit_pose.opacity = 0;
    return t;
  }
  t.enter = {0.3F, 0.15F};
  t.exit = {0.24F, 0.0F};
  for (auto* pose : {&t.enter_pose, &t.exit_pose}) {
    pose->opacity = 0;
    pose->scale = 0.94F;
    pose->scale_origin = {1.0F, 1.0F};
    pose->offset = {w + 2 * kPad, 0};
  }
  return t;
}

}  // namespace

std::pair<float, float> picture_size(std::uint32_t width, std::uint32_t height) {
  const float w = width < 2 ? 1.0F : static_cast<float>(width);
  const float h = height < 2 ? 1.0F : static_cast<float>(height);
  const float k = std::min(kMaxWidth / w, kMaxHeight / h);
  return {std::max(std::round(k * w), kMinWidth), std::max(std::round(k * h), kMinHeight)};
}

void start_closing(ThumbnailState& state, Tx& tx) {
  state.visible = false;
  state.closing = true;
  state.closing_since = state.now;
  // The card's exit plays as a transition, never as an instant change.
  tx.instant = false;
  tx.wake_after(seconds(kClosing));
  tx.changed = true;
}

void hover_changed(ThumbnailState& state, bool hovered, Tx& tx) {
  state.hovered = hovered;
  tx.instant = false;  // the close button fades in and out
  tx.changed = true;
  if (hovered) return;
  // Leaving the card gives it another full countdown.
  state.timer_started = true;
  state.shown_at = state.now;
  tx.wake_after(std::chrono::nanoseconds(0));
}

void press_picture(ThumbnailState& state, Tx& tx) {
  if (state.shot && state.open_editor) state.open_editor(state.shot->path);
  if (state.visible) start_closing(state, tx);
}

void press_close(ThumbnailState& state, Tx& tx) {
  if (state.visible) start_closing(state, tx);
}

bool show_shot(ThumbnailState& state, ThumbnailShot shot, Tx& tx) {
  state.shot = std::move(shot);
  state.visible = true;
  state.timer_started = false;
  state.closing = false;
  tx.wake_after(std::chrono::nanoseconds(0));
  return true;
}

bool frame(ThumbnailState& state, Tx& tx, double now) {
  state.now = now;
  if (state.closing) {
    if (now - state.closing_since >= kClosing) {
      state.closing = false;
      state.shot.reset();
      if (state.own_handle) state.own_handle->hide();
      return true;
    }
    tx.wake_after(seconds(state.closing_since + kClosing - now));
    return false;
  }
  if (!state.visible || state.hovered) return false;
  if (!state.timer_started) {
    state.timer_started = true;
    state.shown_at = now;
  }
  const double left = state.shown_at + kCountdown - now;
  if (left <= 0) {
    start_closing(state, tx);
    return true;
  }
  tx.wake_after(seconds(left));
  return false;
}

kivra::el::El view(ThumbnailState& state) {
  auto root = kivra::el::group().key("screenshot-thumbnail").size(kOverlayWidth, kOverlayHeight);
  if (!state.shot || !state.visible) return root;
  const auto& kit = kivra_theme_rozodedu::kit(false);
  const auto [w, h] = picture_size(state.shot->width, state.shot->height);
  const kivra::cursor::Cursor hand{kivra::cursor::CursorKind::Pointer, {}};

  auto picture = kivra::el::group()
                     .key("shot")
                     .absolute(kPad, kPad)
                     .size(w, h)
                     .radius(14)
                     .bg(kit.surface_raised)
                     .cursor(hand)
                     .on_press(kivra::states::wrap<ThumbnailState>(press_picture))
                     .on_drag_out(std::make_shared<const std::function<std::optional<kivra::drag_out::DragItem>(
                                      const kivra::states::StatesRef&)>>(
                         [](const kivra::states::StatesRef& states) -> std::optional<kivra::drag_out::DragItem> {
                           const auto& s = states.get<ThumbnailState>();
                           if (!s.shot) return std::nullopt;
                           return kivra::drag_out::DragItem{{s.shot->path}};
                         }));
  for (const auto& layer : kit.drawn(kit.shadow_floating)) picture = std::move(picture).box_shadow(layer);
  if (state.shot->image) picture = std::move(picture).pixels_fit(state.shot->image, kivra::pixels::FitMode::Cover);
  picture = std::move(picture).child(
      kivra::el::group().absolute(0, 0).size(w, h).radius(14).border(kit.border_weak, 1.0F));

  auto close = kivra::el::group()
                   .key("close")
                   .absolute(kPad + 6, kPad + 6)
                   .size(20, 20)
                   .radius(8)
                   .bg(kit.surface_raised)
                   .items_center()
                   .justify_center()
                   .cursor(hand)
                   .opacity(state.hovered ? 1.0F : 0.0F)
                   .motion(0.22F, 0.0F)
                   .on_press(kivra::states::wrap<ThumbnailState>(press_close))
                   .child(kivra::el::icon(12, kivra_kit::kit::held(&kivra_theme_rozodedu::icons::CLOSE)));

  auto card = kivra::el::group()
                  .key("card")
                  .absolute(kOverlayWidth - kPad - w - kPad, kOverlayHeight - kPad - h - kPad)
                  .size(w + 2 * kPad, h + 2 * kPad)
                  .transition(card_transition(state.reduced_motion, w))
                  .on_hover_change(kivra::states::wrap<ThumbnailState>(hover_changed))
                  .child(std::move(picture))
                  .child(std::move(close));
  return std::move(root).child(std::move(card));
}

kivra::overlay::OverlayConfig<ThumbnailState> overlay_config() {
  auto c = overlays::with_scene<ThumbnailState>(overlays::screenshot_thumbnail_overlay());
  // The card sits in the bottom right corner of the screen under the pointer.
  c.placement = kivra::overlay::placement::Placement{kivra::overlay::placement::Pointer{},
                                                     kivra::overlay::placement::Anchored{2, true, 0, 0}};
  c.view = view;
  c.on_tick = [](ThumbnailState& state, Tx& tx, double now) { return frame(state, tx, now); };
  return c;
}

ThumbnailHandle create_overlay(kivra::app::App& app, OpenEditor open_editor) {
  auto c = overlay_config();
  ThumbnailState state;
  state.open_editor = std::move(open_editor);
  auto handle = app.overlay(std::move(c), std::move(state));
  handle.update([base = static_cast<kivra::overlay::OverlayHandleBase>(handle)](ThumbnailState& s, Tx&) {
    s.own_handle = base;
    return false;
  });
  return handle;
}

void show(ThumbnailHandle& handle, std::filesystem::path path, std::uint32_t width, std::uint32_t height,
          std::vector<std::uint8_t> rgba) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return;
  auto image = kivra::pixels::Pixels::new_();
  image->set(width, height, std::move(rgba));
  ThumbnailShot shot{std::move(path), std::move(image), width, height};
  const bool reduced = kivra::platform::preferences::reduced_motion();
  handle.update([shot = std::move(shot), reduced](ThumbnailState& s, Tx& tx) mutable {
    s.reduced_motion = reduced;
    return show_shot(s, std::move(shot), tx);
  });
  handle.show();
}

}  // namespace tavrin::kivra_ui::screenshot_thumbnail
