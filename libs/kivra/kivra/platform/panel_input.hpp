#pragma once
// An overlay panel's pointer state: whether clicks are taken or fall through to the window below,
// from the overlay's input mode and interactive regions. On X11 that is the panel's input region
// (XShape): nothing for `None`, the whole window for `All`, the regions' union for `Regions`, and
// the whole window while a press is captured, until its release is handed back or the capture goes
// stale. Presses and releases the panel saw wait in a queue until the overlay's runtime takes
// them. Main thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra/el/cursor.hpp"

namespace kivra::platform::x11 {

enum class OverlayInput : std::uint8_t { Legacy = 0, None = 1, Regions = 2, All = 3 };
const char* input_name(OverlayInput input);

// An interactive area in points from the content's top-left; x1 and y1 exclusive.
struct Rect {
  float x0 = 0.0F;
  float y0 = 0.0F;
  float x1 = 0.0F;
  float y1 = 0.0F;
  bool contains(float x, float y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Click {
  float x = 0.0F;
  bool pressed = false;
  float y = 0.0F;
};

// What a sync reads: the pointer on the desktop and its left button, the panel's frame (points)
// and the time.
struct PointerReading {
  float mouse_x = 0.0F;
  float mouse_y = 0.0F;
  bool left_down = false;
  float frame_x = 0.0F;
  float frame_y = 0.0F;
  float frame_width = 0.0F;
  float frame_height = 0.0F;
  std::chrono::steady_clock::time_point now{};
};

class PointerState {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // Applies an input region: none for the whole window, else the rectangles (empty: nothing).
  using RegionSink = std::function<void(const std::optional<std::vector<Rect>>&)>;

  explicit PointerState(RegionSink sink, unsigned long window = 0) : sink_(std::move(sink)), window_(window) {}

  // Stores a new list (writing a "regions" trace line) and syncs when shown; the same list does
  // nothing. Whether it changed.
  bool set_regions(std::vector<Rect> regions, const PointerReading& at, bool shown);
  void set_input(OverlayInput input, const PointerReading& at, bool shown, const std::function<void()>& wake);
  // A press or release the panel received at a point of its own: queued when captured, when the
  // panel takes all input, or inside a region; a press starts a capture. Whether it was taken.
  bool local_click(float x, float y, bool pressed);
  // The oldest queued click when it has the asked state.
  std::optional<std::pair<float, float>> take_click(bool pressed);
  // The owner handled a release: the capture stays only while a press is still queued.
  void pointer_released(const PointerReading& at, bool shown, const std::function<void()>& wake);
  // The heart of click-through: drops a stale capture, applies the wanted input region (a change
  // writes a "flip" trace line), and wakes the owner when the pointer moved over the panel.
  void sync(const PointerReading& at, const std::function<void()>* wake);
  // The panel takes no input until the next sync: prewarming, or hidden.
  void ignore_all();
  // A hidden panel forgets its press, its queue and its positions, and takes no input.
  void reset();

  bool captured() const { return captured_; }
  OverlayInput input() const { return input_; }
  const std::vector<Rect>& regions() const { return regions_; }
  std::optional<std::pair<float, float>> pending() const { return pending_; }
  // The last changed pointer position, cleared as it is taken.
  std::optional<std::pair<float, float>> take_pending() { return std::exchange(pending_, std::nullopt); }
  std::optional<std::pair<float, float>> released_at() const { return released_at_; }
  // Where a dropped capture's press ended, for an owner whose press is still in progress; cleared
  // as it is taken.
  std::optional<std::pair<float, float>> take_released_at() { return std::exchange(released_at_, std::nullopt); }
  std::optional<kivra::cursor::Cursor> cursor;
  bool follow_pointer = false;
  // One "overlay-input" line on standard error when the input trace is on.
  void trace(const char* source, const PointerReading& at) const;

 private:
  // The input region the state asks for now: none is the whole window.
  std::optional<std::vector<Rect>> wanted() const;

  RegionSink sink_;
  unsigned long window_ = 0;
  std::vector<Rect> regions_;
  std::deque<Click> clicks_;
  std::optional<std::pair<Instant, std::pair<float, float>>> capture_started_;
  std::optional<std::pair<float, float>> pending_;
  std::optional<std::pair<float, float>> last_;
  std::optional<std::pair<float, float>> released_at_;
  std::optional<std::optional<std::vector<Rect>>> applied_;  // none: nothing applied yet
  OverlayInput input_ = OverlayInput::All;
  bool captured_ = false;
  bool inside_ = false;
};

// Whether KIVRA_OVERLAY_TRACE_INPUT is set (read once per process).
bool input_trace_on();

}  // namespace kivra::platform::x11
