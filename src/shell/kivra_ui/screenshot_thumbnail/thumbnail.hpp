#pragma once
// The card "Tavrin screenshot" that a saved screenshot shows in the lower right corner: its picture
// slides in, stays five seconds (and as long as the pointer rests on it), opens the shot in the
// editor when clicked and drags out as the file; the close button shows while it is hovered.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra/overlay_host/config.hpp"

namespace kivra::app {
class App;
}
namespace kivra::pixels {
class Pixels;
}

namespace tavrin::kivra_ui::screenshot_thumbnail {

inline constexpr float kOverlayWidth = 272, kOverlayHeight = 200;
inline constexpr double kCountdown = 5.0, kClosing = 0.4;

struct ThumbnailShot {
  std::filesystem::path path;
  std::shared_ptr<const kivra::pixels::Pixels> image;
  std::uint32_t width = 0, height = 0;
};

// Opening a shot in the editor.
using OpenEditor = std::function<void(const std::filesystem::path&)>;

struct ThumbnailState {
  bool timer_started = false;
  double shown_at = 0;
  bool closing = false;
  double closing_since = 0;
  std::optional<ThumbnailShot> shot;
  double now = 0;
  std::optional<kivra::overlay::OverlayHandleBase> own_handle;
  bool visible = false;
  bool hovered = false;
  bool reduced_motion = false;
  // What a press on the picture opens the shot with; none: nothing opens.
  OpenEditor open_editor;
};

// The picture's size in points for a shot of `width` × `height` pixels: inside 240 × 168, at
// least 48 wide and 32 high.
std::pair<float, float> picture_size(std::uint32_t width, std::uint32_t height);

kivra::el::El view(ThumbnailState& state);
// The frame hook: the countdown and the end of a closing. True when the view must be rebuilt.
bool frame(ThumbnailState& state, kivra::el::tx::Tx& tx, double now);

// The handlers, as the view binds them.
void hover_changed(ThumbnailState& state, bool hovered, kivra::el::tx::Tx& tx);
void press_picture(ThumbnailState& state, kivra::el::tx::Tx& tx);
void press_close(ThumbnailState& state, kivra::el::tx::Tx& tx);
void start_closing(ThumbnailState& state, kivra::el::tx::Tx& tx);

// A new shot replaces the shown one and starts the countdown again; the caller shows the window.
bool show_shot(ThumbnailState& state, ThumbnailShot shot, kivra::el::tx::Tx& tx);

using ThumbnailHandle = kivra::overlay::OverlayHandle<ThumbnailState>;
// The overlay's window, view and frame hook, as the app and the tooling's runs make it.
kivra::overlay::OverlayConfig<ThumbnailState> overlay_config();
// The overlay, hidden until a shot is shown, whose picture opens its shot with `open_editor`; once
// at start-up.
ThumbnailHandle create_overlay(kivra::app::App& app, OpenEditor open_editor);
// From any thread: the saved file and its scaled-down RGBA picture.
void show(ThumbnailHandle& handle, std::filesystem::path path, std::uint32_t width, std::uint32_t height,
          std::vector<std::uint8_t> rgba);

}  // namespace tavrin::kivra_ui::screenshot_thumbnail
