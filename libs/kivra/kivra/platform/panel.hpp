#pragma once
// An overlay's panel on X11: an override-redirect window of the window library that floats above
// other applications in the order of its level, takes the keyboard only when asked, lets clicks
// outside its regions fall through (its pointer state), and fades in and out through its opacity
// on the owner's timer. Without a compositing manager its window is cut (XShape) to what it draws,
// its input region inside that cut. The same type adopts a desktop window as a floating utility window.
// Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra/overlay/placement.hpp"
#include "kivra/platform/panel_input.hpp"
#include "kivra/platform/window_helpers.hpp"

union SDL_Event;
struct SDL_Window;

namespace kivra::platform::x11 {

// The panel options, one byte each after the placement, kept as given.
struct PanelOptions {
  overlay::placement::Placement placement;
  bool follow_pointer = false;
  bool capture_excluded = false;
  bool takes_keys = false;
  bool prewarm = false;  // the panel starts invisible
  bool reserved = false;
  std::uint8_t level_offset = 0;
  OverlayInput input = OverlayInput::Legacy;
};

// Every show and hide bumps the serial, so that only the latest fade's completion acts.
struct Presence {
  std::uint64_t serial = 0;
  bool shown = false;
  bool capture_excluded = false;
};

class Prewarm;

class Panel {
 public:
  // The window, its presence and its fade; a prewarm guard watches it.
  struct Native;
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  // The overlay's own window, `width` by `height` points, hidden. None off the main thread or
  // when the window library cannot make it. `Legacy` input becomes `All` for an interactive
  // overlay and `None` otherwise. `wake` is called after a pointer change the owner must draw.
  static std::optional<Panel> create(const std::string& title, bool interactive, const PanelOptions& options,
                                     std::function<void()> wake, float width, float height);
  // A desktop window made a floating utility window (above others, keeping its title and size
  // limits, taking the focus on a click); the window stays its owner's.
  static std::optional<Panel> adopt_window(SDL_Window* window, const WindowOptions& options);

  Panel(Panel&&) noexcept;
  Panel& operator=(Panel&&) noexcept;
  ~Panel();

  // Maps the panel (at opacity 0 first for a fade), restacks it and fades it in.
  void show(Duration fade, Instant now);
  // Resets the pointer state and fades the panel out; it unmaps when the fade completes.
  void hide(Duration fade, Instant now);
  // With a compositing manager the panel maps at opacity 0; without one it cannot map invisibly
  // and renders unmapped, its first frame showing when it maps.
  Prewarm prewarm();
  // 2 when exclusion from our captures is now requested, 0 otherwise.
  std::uint8_t set_capture_exclusion(bool excluded);
  // The frame an edge layout gets on the placement's screen (the panel's own screen as the
  // fallback), and placing the panel there; an unchanged frame sends the server nothing.
  std::optional<Frame> rect(const overlay::placement::Layout& layout,
                            const overlay::placement::Placement& placement) const;
  void place(const overlay::placement::Layout& layout, const overlay::placement::Placement& placement);
  // Overlays stack by level, higher above; the level is 25 plus the options' offset at first.
  void set_level(long level);
  long level() const;

  // Gives the panel the keyboard when it takes keys.
  void request_keys();
  bool is_key() const;
  // Whether a compositing manager runs, as the panel last heard (its selection's owner changes
  // reach it as window-library events); whether the window has an alpha channel.
  bool compositing() const;
  bool argb() const;
  // Whether the window is cut to what it draws: where its transparent pixels cannot show what is
  // below (no compositing manager, or a window without alpha).
  bool shaped() const;
  // Cuts the window to what a frame of premultiplied ARGB words covers, while it is shaped; the
  // server takes input only inside the cut, so a panel taking all input keeps its whole window.
  // An unchanged cut sends the server nothing.
  void shape_to(const std::uint32_t* argb, int width, int height);
  // Fully obscured; never while prewarming or fading, nor for a window with alpha.
  bool occluded() const;
  unsigned long window_number() const;
  void* display() const;
  SDL_Window* sdl_window() const;
  bool shown() const;
  Presence presence() const;

  // When the owner's timer should call `on_timer` next; none without a fade running.
  std::optional<Instant> next_deadline() const;
  // Steps a running fade; the last step completes it.
  void on_timer(Instant now);
  // Events of the window library: X visibility and focus arrive as its window-manager events.
  void on_event(const SDL_Event& event);

  // The pointer state's operations with the panel's own reading of the pointer.
  void set_input(OverlayInput input);
  void set_regions(std::vector<Rect> regions);
  std::optional<std::pair<float, float>> take_click(bool pressed) { return pointer_->take_click(pressed); }
  // Where a press ended whose capture went stale before its release came; cleared as it is taken.
  std::optional<std::pair<float, float>> take_dropped_release() { return pointer_->take_released_at(); }
  // The pointer position the panel saw change last (over it, or anywhere during a press), in
  // points from its top left; cleared as it is taken.
  std::optional<std::pair<float, float>> take_pointer() { return pointer_->take_pending(); }
  void pointer_released();
  void set_follow_pointer(bool on);
  // Shows the cursor over the panel at once; none gives the arrow back when one was set.
  void set_cursor(std::optional<kivra::cursor::Cursor> cursor);
  // Reads the pointer monitor and syncs the input region; a poll traces at most every 8.33 ms.
  void observe_pointer(Instant now, bool poll);
  // 1 when the panel needs no pointer following or its monitor runs; 4 when the owner must poll
  // the pointer itself (no XInput 2).
  std::uint8_t global_pointer() const;
  const PointerState& pointer() const { return *pointer_; }

 private:
  friend class Prewarm;
  Panel(std::shared_ptr<Native> native, std::shared_ptr<PointerState> pointer);
  void fade(Duration duration, double target, Instant now);
  PointerReading reading() const;
  void update_monitors();
  void apply_cursor(const PointerReading& at);

  std::shared_ptr<Native> native_;
  std::shared_ptr<PointerState> pointer_;  // also the bridge's, for hit tests
};

// Keeps a prewarmed panel rendering while it is invisible; dropping it hides the panel again
// unless it was shown meanwhile.
class Prewarm {
 public:
  Prewarm(Prewarm&&) noexcept = default;
  Prewarm& operator=(Prewarm&&) = delete;
  ~Prewarm();

 private:
  friend class Panel;
  explicit Prewarm(std::weak_ptr<Panel::Native> native) : native_(std::move(native)) {}
  std::weak_ptr<Panel::Native> native_;
};

}  // namespace kivra::platform::x11
