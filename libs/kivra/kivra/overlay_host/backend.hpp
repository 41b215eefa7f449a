#pragma once
// What an overlay host asks of the platform: a factory that makes the overlay's window (its panel
// with the GPU surface on it) and holds the overlay's GPU and renderer between windows, and the
// window itself. The X11 panel on Vulkan is the real backend (x11_window.hpp); tests drive the
// host's state machines through a scripted one.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra/frame/surface_stats.hpp"
#include "kivra/input/fn_key.hpp"
#include "kivra/overlay/placement.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/platform/drag_out_x11.hpp"
#include "kivra/window/drag_image.hpp"
#include "kivra/platform/panel_input.hpp"
#include "kivra/window/any_host.hpp"
#include "kivra/window/missed.hpp"

namespace kivra::runtime {
class RuntimeCore;
}
namespace kivra::platform::display_link {
class DisplayLink;
}

namespace kivra::overlay {

class GpuLayer;
class Backdrop;

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// What the window is made with.
struct WindowSpec {
  std::string name;
  placement::Layout layout;
  placement::Placement placement;
  bool interactive = false;
  bool follow_pointer = false;
  bool capture_excluded = false;
  bool takes_keys = false;
  bool prewarm = false;
  bool reserved = false;
  std::uint8_t level_offset = 0;
  platform::x11::OverlayInput input = platform::x11::OverlayInput::Legacy;
  std::function<void()> wake;  // the handle's wake, for the panel's pointer changes
  bool blend_srgb = false;
  // The GPU features the overlay's custom layer needs, as two masks.
  std::pair<std::uint64_t, std::uint64_t> features{0, 0};
  // The overlay's custom layer, which draws its frames in place of the renderer.
  std::shared_ptr<GpuLayer> gpu_layer;
  // The desktop under the window, grabbed for the renderer's backdrop blurs.
  std::shared_ptr<Backdrop> backdrop;
};

// One open window of an overlay: its panel and the GPU state on it. Main thread only.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;

  // --- The panel.
  virtual void show(Duration fade, Instant now) = 0;
  virtual void hide(Duration fade, Instant now) = 0;
  virtual bool occluded() = 0;
  // The window was made for another desktop than the one now (a compositing manager started or
  // stopped): the owner makes a new one.
  virtual bool stale_visual() { return false; }
  virtual std::uint32_t window_number() = 0;
  // The window library's id of the window.
  virtual window::WindowId id() = 0;
  virtual bool capture_excluded() = 0;
  virtual std::uint8_t set_capture_exclusion(bool excluded) = 0;
  virtual void set_level(std::int64_t level) = 0;
  virtual void set_input(platform::x11::OverlayInput resolved) = 0;
  virtual void set_regions(std::vector<platform::x11::Rect> regions) = 0;
  // A press in the panel is in progress.
  virtual bool pointer_captured() = 0;
  virtual void set_follow_pointer(bool on) = 0;
  virtual void request_keys() = 0;
  // Whether the panel holds the keyboard focus now.
  virtual bool is_key() = 0;
  // The panel's queued click for a left-button press or release, in points; none when it has none.
  virtual std::optional<std::pair<float, float>> take_click(bool pressed) = 0;
  // Where the panel dropped a press whose release it never saw (the button was up long enough),
  // in points; cleared as it is taken.
  virtual std::optional<std::pair<float, float>> take_dropped_release() = 0;
  // The pointer position the panel saw change last, in points from the window's top left: over
  // the panel, or anywhere while a press it took lasts. Cleared as it is taken.
  virtual std::optional<std::pair<float, float>> take_pointer() = 0;
  // The owner handled a release: the panel's press capture ends unless another press waits.
  virtual void pointer_released() = 0;
  virtual std::uint8_t global_pointer() = 0;
  // Shows the cursor over the panel; none gives the arrow back.
  virtual void set_cursor(std::optional<cursor::Cursor> cursor) { (void)cursor; }
  // Drags `item` out of the window under `picture`, the press that started it handed over; `wake`
  // runs on another thread once the drag has ended. None when this window cannot drag: the drag is then cancelled.
  virtual std::unique_ptr<drag_out::Drag> begin_drag(const drag_out::DragItem& item,
                                                     std::optional<drag_out::PointerPicture> picture,
                                                     std::function<void()> wake) {
    (void)item;
    (void)picture;
    (void)wake;
    return nullptr;
  }
  // The window's fn-key watcher; none where the platform reports no Fn key (every X11 window).
  virtual input::fn_key::FnKey* fn_keys() { return nullptr; }
  // The runtime's frame read back inside `region` (window points) over its background, for the
  // picture of a drag; none without a renderer.
  virtual std::optional<drag_out::DragImage> snapshot(runtime::RuntimeCore& runtime, const drag_out::Region& region) {
    (void)runtime;
    (void)region;
    return std::nullopt;
  }
  // What the window's timer found of the desktop under it since the last call: the picture
  // changed (the window draws again), and whether the view's blurs came or went (it rebuilds).
  struct BackdropNews {
    bool redraw = false;
    bool rebuild = false;
  };
  virtual BackdropNews take_backdrop_news() { return {}; }
  // The pointer's events over the window that no window library delivers (a Wayland layer
  // surface's own), since the last call; the X11 panel's come through the window library.
  virtual std::vector<window::WindowEvent> take_events() { return {}; }
  // The panel's timer (fades, pointer polls), and its step.
  virtual std::optional<Instant> next_deadline() = 0;
  virtual void on_timer(Instant now) = 0;
  virtual void observe_pointer(Instant now, bool poll) = 0;
  virtual void place(const placement::Layout& layout, const placement::Placement& placement) = 0;
  // The frame an edge layout gets, in points; none when the platform cannot tell.
  virtual std::optional<std::pair<float, float>> rect_size(const placement::Layout& layout,
                                                           const placement::Placement& placement) = 0;
  // The window's outer position in pixels and its backing scale.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> position() = 0;
  virtual float scale() = 0;
  // Keeps the panel rendering while invisible until the returned guard is dropped.
  virtual std::shared_ptr<void> prewarm() = 0;

  // --- The GPU surface.
  // Reconfigures the surface at `width` × `height` pixels; the refusal's text.
  virtual std::expected<void, std::string> configure(std::uint32_t width, std::uint32_t height) = 0;
  // Acquires the next texture; none: one is in hand.
  virtual std::optional<window::pacing::MissKind> acquire(unsigned attempts,
                                                          frame::surface_stats::SurfaceMeter& meter, bool check) = 0;
  // Renders the runtime's display list into the texture in hand and presents it; false when the
  // present failed.
  virtual bool render_present(runtime::RuntimeCore& runtime) = 0;
  // Waits until the GPU has finished all submitted work.
  virtual void wait_idle() = 0;
  // The blend mode the renderer is set up for, and switching it (false: refused).
  virtual bool renderer_blend() = 0;
  virtual bool switch_blend(bool blend_srgb) = 0;
  // A display link for the window, waking with `wake`; none when it cannot be made.
  virtual std::unique_ptr<platform::display_link::DisplayLink> make_link(std::function<void()> wake,
                                                                         bool retry) = 0;
};

// Makes an overlay's windows and keeps its GPU and renderer between them. Main thread only.
class WindowFactory {
 public:
  virtual ~WindowFactory() = default;
  // The window, hidden, with its surface configured at `scale`. The error's text reports what
  // failed ("could not create its window: …" and the surface's texts); `reported` is set when
  // the text needs no further report.
  struct Refusal {
    std::string text;
  };
  virtual std::expected<std::unique_ptr<OverlayWindow>, Refusal> open(const WindowSpec& spec) = 0;
  // Gives up the GPU and renderer the windows shared (the park).
  virtual void park_gpu() = 0;
  virtual bool has_gpu() = 0;
  // The description of the GPU the last window drew with; none without one.
  virtual std::optional<std::string> gpu_description() = 0;
  // Monitors as the window library lists them, and the primary's index.
  virtual std::vector<window::Monitor> monitors() = 0;
  virtual std::optional<std::size_t> primary() = 0;
};

}  // namespace kivra::overlay
