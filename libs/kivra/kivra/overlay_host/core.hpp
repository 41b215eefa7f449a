#pragma once
// The overlay host's fields and algorithms, written once against the runtime's untyped core: the
// frame decision and its settle path, the wake-up step with its deadlines, the window lifecycle
// (open, show, hide, park), the surface's configuration, the draw step with its back-off and the
// settled test, prewarming, the request pass and the loop's hooks. `OverlayHost<S>` (host.hpp)
// holds one beside the scene's runtime. Main thread only; other threads reach it through the
// handle's shared record.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra/clipboard/client.hpp"
#include "kivra/frame/clock.hpp"
#include "kivra/frame/surface_stats.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra/overlay_host/backend.hpp"
#include "kivra/overlay_host/placement.hpp"
#include "kivra/window/a11y_adapter.hpp"
#include "kivra/window/any_host.hpp"
#include "kivra/window/keys.hpp"
#include "kivra/window/missed.hpp"
#include "kivra/window/settled_frame.hpp"

namespace kivra::runtime {
class RuntimeCore;
}
namespace kivra::render {
struct Instance;
struct Gpu;
class Renderer;
}  // namespace kivra::render
namespace kivra::gpu::vk {
class Device;
class Queue;
class CommandEncoder;
class TextureView;
}  // namespace kivra::gpu::vk

namespace kivra::overlay {

// What a custom GPU layer draws one frame with: the overlay's device and the encoder of the
// frame, the view of the texture in hand (its format and size in pixels), the scene's runtime and
// the overlay's renderer, for a layer that draws the runtime's own elements over its picture.
struct GpuLayerFrame {
  const gpu::vk::Device& device;
  const gpu::vk::Queue& queue;
  gpu::vk::CommandEncoder& encoder;
  const gpu::vk::TextureView& view;
  gpu::TextureFormat format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 1.0F;
  runtime::RuntimeCore& runtime;
  // The overlay's renderer; none while the window has not made it (`renderer_now` makes it).
  render::Renderer* renderer = nullptr;
  // A prewarm frame: the window is not on screen and the layer only builds and runs its pipelines.
  bool prewarm = false;
  // The window shows only its pixels at half alpha or more (no compositing manager blends it), so
  // a fade is seen as a cut.
  bool cut_by_alpha = false;
  // Makes the window's renderer: a window whose layer draws its own frames makes it only when a
  // frame first draws through it.
  std::function<render::Renderer*()> make_renderer{};

  // The renderer, made now if the window has none yet; none when it cannot be had.
  render::Renderer* renderer_now() {
    if (renderer == nullptr && make_renderer) renderer = make_renderer();
    return renderer;
  }
};

// A custom GPU layer: draws the whole frame instead of the renderer's default call.
class GpuLayer {
 public:
  virtual ~GpuLayer() = default;
  virtual std::pair<std::uint64_t, std::uint64_t> features() const = 0;
  // Whether the layer wants further frames.
  virtual bool active() const = 0;
  // Whether the layer is on its way to hiding the window itself, as a fade to nothing that hides
  // at its end: such a layer takes its frames even while the window is covered, which would
  // otherwise leave it shown, unseen, for good.
  virtual bool ending() const { return false; }
  // Encodes the frame into `frame.view`; false leaves the frame to the renderer's default call.
  virtual bool paint(GpuLayerFrame& /*frame*/) { return false; }
  // A GPU the layer had opened for its window ahead of the window, given up to the window that
  // opens without one of its own (waiting for an opening under way); none by default.
  virtual std::shared_ptr<const render::Gpu> take_gpu() { return nullptr; }
};

// The configuration's untyped fields; `OverlayConfig<S>` adds the scene's functions.
struct OverlaySettings {
  std::optional<std::int64_t> level;
  placement::Placement placement;
  bool follow_pointer = false;
  bool capture_excluded = false;
  bool takes_keys = false;
  bool prewarm = false;
  // How long after it is made a prewarming overlay opens and warms its window, so the warming
  // stays off the start-up's own work; none: on its first pass. A show before then opens it.
  std::optional<Duration> prewarm_after;
  bool reserved = false;
  std::uint8_t level_offset = 0;
  InputMode input = 0;
  // Zero: no window ahead of a show, and every hide gives the window and GPU up. None or any other
  // value keeps the overlay warm.
  std::optional<Duration> park_delay;
  std::string name;
  float width = 0.0F;
  float height = 0.0F;
  float vertical_inset = 0.0F;
  float horizontal_inset = 0.0F;
  std::uint8_t align = 1;
  bool bottom = false;
  bool interactive = false;
  std::function<void(const WindowStatus&)> on_window;
  // Called on the main thread after every frame the window presented (never for a prewarm).
  std::function<void(runtime::RuntimeCore&)> on_presented;
  std::shared_ptr<GpuLayer> gpu_layer;
  // The desktop under the window, for the view's backdrop blurs; none: blurs read only what the
  // overlay draws.
  std::shared_ptr<Backdrop> backdrop;
  // The three environment flags: the first two go to the runtime; with the third, opening and
  // showing the window do not mark the runtime for layout and rebuild.
  bool env_first = false;
  bool env_second = false;
  bool env_third = false;
  // Where windows come from; none: the X11 panel on Vulkan.
  std::shared_ptr<WindowFactory> factory;
  // Where the accessibility tree goes; none: the desktop's accessibility service.
  a11y::Adapter::MakeBackend a11y_backend;
};

// An overlay keeps its settled frame as a window does, always with its instances.
using window::frame_unchanged;
using window::keep_settled_frame;

// Whether the KIVRA_OVERLAY_TRACE_INPUT variable exists (read once for the process).
bool trace_input();

class OverlayHostCore {
 public:
  OverlayHostCore(OverlaySettings settings, runtime::RuntimeCore& runtime, void* state, Instant now);
  ~OverlayHostCore();
  OverlayHostCore(const OverlayHostCore&) = delete;
  OverlayHostCore& operator=(const OverlayHostCore&) = delete;

  std::shared_ptr<OverlayShared> shared() const { return shared_; }

  // --- Frame decision.
  void tick(Instant now);
  void frame(Instant now);
  void settle(Instant now);
  void on_wake(const window::StartCause& cause);
  bool sync_screen_origin();

  // --- Placement.
  void resolve_size();
  void place();

  // --- Window lifecycle.
  void open_window(bool force, Instant now);
  void show(Duration fade, Instant now);
  void hide(Duration delay, Instant now);
  void park();
  void close_window();
  // Makes the window again for the desktop as it is now (a compositing manager came or went),
  // shown again when it was shown.
  void reopen_window(Instant now);
  // At the loop's end: the window closed and the GPU and renderer given up, whatever the park delay.
  void release();
  void cant_show(const std::string& text);
  void fail(const std::string& text, Instant now);
  void apply_size(Instant now);
  void resize(float scale, Instant now);
  void draw_on_show(Instant now);

  // --- Drawing.
  void draw(bool prewarm, Instant now);
  void set_occluded(bool occluded);
  void missed_frame(window::pacing::MissKind kind, bool paced, bool after_retry, Instant now);
  void skip_unchanged();
  void prewarm(Instant now);

  // --- Requests and input.
  void apply_requests(Instant now);
  void apply_input_mode();
  // A left-button press or release for the runtime, at the panel's queued click when it has one.
  void pointer_button(bool pressed, std::optional<std::pair<float, float>> click);
  // Ends the drag-out the runtime asked for after a move; overlays start no platform drags yet.
  void begin_drag_out();
  // The end of the drag out of the overlay, once it has come, for the runtime's drag-end handler.
  bool take_drag_out_end();
  // Gives the panel the runtime's cursor while the pointer is over what takes it, else the arrow.
  void sync_cursor();

  // --- The loop's hooks.
  std::optional<Instant> wake_at(Instant now);
  void on_user_event(const window::WakeEvent& event, Instant now);
  void end_of_turn(Instant now);
  void attach(WakeFn wake, WakeFn link_wake);
  // The accessibility service step: what the platform asked since the last turn, and the update.
  void sync_accessibility();
  bool owns_window(window::WindowId id) const;
  void window_event(const window::WindowEvent& event, Instant now);
  // Hands the fn presses the window's watcher collected to a visible key-taking overlay's
  // runtime; drops them otherwise.
  void deliver_fn_keys();
  // The desktop's colour scheme changed: also while hidden, so the next show draws in it.
  void theme_changed(bool dark);
  // Whether a window-focus hook asked to end the event loop since the last call; cleared.
  bool take_exit_request() { return std::exchange(exit_requested_, false); }

  // --- What tests read.
  bool visible() const { return visible_; }
  bool occluded() const { return occluded_; }
  bool redraw_pending() const { return redraw_pending_; }
  bool presented() const { return presented_; }
  bool stale_frame() const { return stale_frame_; }
  bool has_window() const { return win_ != nullptr; }
  OverlayWindow* window() const { return win_.get(); }
  platform::display_link::DisplayLink* link() const { return link_.get(); }
  std::optional<Instant> hide_at() const { return hide_at_; }
  std::optional<Instant> retry_at() const { return retry_at_; }
  Duration backoff() const { return missed_.backoff; }
  const placement::Layout& layout() const { return layout_; }
  const placement::Placement& current_placement() const { return placement_; }
  const frame::surface_stats::SurfaceMeter& meter() const { return meter_; }
  std::optional<InputMode> pending_input() const { return pending_input_; }
  InputMode input_mode() const { return input_mode_; }
  std::optional<std::int64_t> level() const { return level_; }
  float live_scale() const { return live_scale_; }
  std::pair<std::uint32_t, std::uint32_t> surface_size() const { return {surface_w_, surface_h_}; }
  const std::optional<std::pair<std::int32_t, std::int32_t>>& last_position() const { return last_position_; }
  // The instants tests inject: the retry time and the hidden pace.
  window::pacing::HiddenPace& hidden_pace() { return hidden_pace_; }
  void set_redraw_pending(bool v) { redraw_pending_ = v; }
  void set_presented(bool v) { presented_ = v; }
  void set_retry_at(std::optional<Instant> at) { retry_at_ = at; }
  void set_stale_frame(bool v) { stale_frame_ = v; }
  WindowFactory& factory() { return *factory_; }
  const a11y::AccessibilityLink* accessibility_link() const { return a11y_link_ ? &*a11y_link_ : nullptr; }

 private:
  bool warm() const;  // prewarm with a park delay that is not zero
  bool parks() const { return settings_.park_delay && settings_.park_delay->count() == 0; }
  bool hiding() const { return hide_at_.has_value(); }
  // The desktop's accent colours and scroll-bar preferences, and the window's colour scheme.
  void take_appearance();
  void end_turn();
  void key_event(const window::WindowEvent& event);
  // Hands the runtime what the panel saw of the pointer that the window library did not deliver:
  // a press's moves and release outside the window.
  void take_pointer_samples();
  void set_regions();
  std::uint64_t draw_signature() const;
  platform::x11::OverlayInput resolved(InputMode mode) const;
  bool link_running() const;
  void make_or_update_link();
  void set_pacing(bool redrawing);
  bool settled(bool more, std::optional<Instant> next_tick) const;
  window::FrameFacts frame_facts(std::optional<Instant> target);
  std::optional<window::pacing::MissKind> acquire(bool prewarm);
  WindowSpec spec() const;
  // A shown overlay is on the accessibility bus; a hidden one leaves it, as its window does.
  void attach_accessibility();
  void detach_accessibility();

  OverlaySettings settings_;
  runtime::RuntimeCore& rt_;
  void* state_;
  std::shared_ptr<OverlayShared> shared_;
  std::shared_ptr<WindowFactory> factory_;
  frame::surface_stats::SurfaceMeter meter_;
  clipboard::Client clipboard_;
  frame::clock::FrameClock frame_clock_;
  window::pacing::Missed missed_;
  window::pacing::HiddenPace hidden_pace_;
  // When a prewarming overlay with a delay opens its window, until it has one.
  std::optional<Instant> prewarm_due_;

  placement::Placement placement_;
  placement::Layout layout_;
  std::pair<float, float> size_;
  std::optional<std::pair<std::int32_t, std::int32_t>> last_position_;
  std::optional<std::pair<float, float>> origin_;
  std::optional<InputMode> pending_input_;
  InputMode input_mode_ = 0;
  std::optional<std::int64_t> level_;

  std::unique_ptr<OverlayWindow> win_;
  std::unique_ptr<drag_out::Drag> drag_;  // the drag out of the overlay, until its end is taken
  std::string drag_key_;
  std::optional<std::optional<cursor::Cursor>> panel_cursor_;  // what the panel was last given
  std::unique_ptr<platform::display_link::DisplayLink> link_;
  float live_scale_ = 0.0F;
  std::uint32_t surface_w_ = 0;
  std::uint32_t surface_h_ = 0;
  WakeFn link_wake_;
  WakeFn wake_;
  std::unique_ptr<a11y::Adapter> a11y_adapter_;
  std::optional<a11y::AccessibilityLink> a11y_link_;
  std::optional<window::SettledFrame> last_frame_;

  std::optional<Instant> hide_at_;
  std::optional<Instant> retry_at_;
  bool visible_ = false;
  bool occluded_ = false;
  bool redraw_pending_ = true;
  bool presented_ = true;
  bool stale_frame_ = false;
  bool occlusion_checked_ = false;
  bool runtime_settled_ = false;
  bool on_window_called_ = false;
  bool keys_lost_told_ = false;
  bool dark_ = true;
  bool exit_requested_ = false;  // a window-focus hook asked to end the loop
  // The modifiers of the window's last key or modifier event.
  window::keys::Modifiers modifiers_;
  // Kept for parking after a delay, which nothing arms (see the wake-up step).
  std::optional<Instant> park_at_;
};

}  // namespace kivra::overlay
