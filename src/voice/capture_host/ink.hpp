#pragma once
// The ink overlay's frames: each frame copies the running capture's ink into the overlay's scene
// with its fading, lets the pointer through or catches it as the pen says, places and shows or
// hides the overlay, and asks for the next frame while something on it moves (a stroke fading, a
// laser trail, a stroke being drawn, the start cue, a press about to count as held); at rest it
// sleeps until the capture's input or the pen rings its doorbell. The overlay view and its runtime come in
// through `Overlay` and `Tx`. Also the slot of the running capture's ink, which the capture's
// thread fills while it records and the overlay reads every frame.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "marvex_capture/model.hpp"

namespace tavrin::capture_host::ink {

// An ink stroke that ended `age_ms` ago: 1 up to 650 ms, then fading out over another 650 ms.
float ink_opacity(std::uint64_t age_ms);
// A laser stroke ending at `end_ms` is drawn while it is at most 420 ms old at `t_ms`.
bool laser_kept(std::uint64_t end_ms, std::uint64_t t_ms);
// The start cue's strength `t_ms` after the capture's start.
float start_cue(std::uint64_t t_ms);

using OverlayPoint = std::pair<float, float>;

// A laser's timed points as a trail over the `window_ms` before `now_ms`, scaled to the overlay:
// (x, y, opacity). A point later than now + 50 ms ends the walk, a point inside the window fades
// with its age, and the last point before the window becomes the point at the window's start.
std::vector<std::array<float, 3>> laser_trail(const std::vector<marvex_capture::model::TimedPoint>& points,
                                              std::uint64_t now_ms, std::uint64_t window_ms, float width,
                                              float height);

struct DisplayFrame {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const DisplayFrame&, const DisplayFrame&) = default;
};

// The capture's ink as its telemetry holds it now.
struct InkSnapshot {
  std::vector<marvex_capture::model::Stroke> strokes;  // finished, with their end times
  std::optional<marvex_capture::model::Stroke> ink;    // in progress
  std::optional<marvex_capture::model::Stroke> laser;  // in progress
  DisplayFrame display;
  bool start_cue = false;
  std::optional<OverlayPoint> pointer;  // relative to the display, while its marker is on
};

// A stroke's smoothed points (x, y, width factor) in overlay points, and its opacity as it fades.
struct InkStroke {
  std::vector<std::array<float, 3>> points;
  float opacity = 1;
  friend bool operator==(const InkStroke&, const InkStroke&) = default;
};

// The ink overlay's scene: what its frames fill and its view draws.
struct InkScene {
  std::vector<InkStroke> strokes;
  std::vector<std::vector<std::array<float, 3>>> trails;  // (x, y, life); life above 1.25 counts as 1.25
  std::array<float, 2> size{1, 1};                        // the overlay's width and height in points
  std::optional<std::array<float, 2>> head;               // the pointer's marker
  float glow = 0;                                         // the start cue's edge glow; 0 or less: none
  bool pen_on = false;  // the overlay catches the pointer and shows the pen cursor
  // What the frames keep between them.
  std::optional<DisplayFrame> applied;
  bool shown = false;
};

class Overlay {
 public:
  virtual ~Overlay() = default;
  virtual void set_input_mode(std::uint8_t mode) = 0;  // 1 lets the pointer through, 3 catches it
  virtual void raise() = 0;
  virtual void set_frame(const DisplayFrame& frame) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
};

class Tx {
 public:
  virtual ~Tx() = default;
  virtual void wake_after(std::uint64_t ns) = 0;
  virtual void mark_dirty() = 0;
};

// The running capture: its ink and its start in host nanoseconds.
struct Running {
  std::function<InkSnapshot()> snapshot;
  std::uint64_t start_ns = 0;
};

// One frame; true when the scene changed and must be drawn. `capsule` hears every pen change.
// `held_at_ns`: when a press in progress will count as held, for a frame then.
bool frame(InkScene& scene, Overlay* overlay, Tx& tx, const std::optional<Running>& running, std::uint64_t now_ns,
           bool input_live, bool pen_active, const std::function<void(bool)>& capsule = {},
           std::optional<std::uint64_t> held_at_ns = std::nullopt);

// The slot of the running capture's ink: set while a capture records and cleared when it stops;
// each change pokes the overlay through the waker. Any thread.
class RunningInk {
 public:
  void set_running(std::optional<Running> running);
  std::optional<Running> running() const;
  // The ink overlay's wake-up, installed when the overlay is made.
  void set_waker(std::function<void()> wake);
  // Wakes the overlay while a capture's ink is shown: its input or the pen changed.
  void poke() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Running> running_;  // under `mutex_`
  std::function<void()> wake_;      // under `mutex_`
};

}  // namespace tavrin::capture_host::ink
