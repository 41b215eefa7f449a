#pragma once
// Cursor telemetry of a recording: a sampler polls the pointer into a shared history; one
// collector per source turns each video frame into a frame anchor (host time to source
// milliseconds) with the pointer's position on it, gathers clicks, and counts whatever could not
// be used; at the end it yields the source's telemetry and counters.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <base/json_fwd.hpp>
#include <base/report.hpp>
#include <base/thread.hpp>

#include "capture_core/source.hpp"
#include "capture_core/time.hpp"

namespace capture_core::cursor {

using time::HostTime;

// One poll of the pointer, in global points. A failed poll keeps the previous coordinates and is
// not valid.
struct PointerSample {
  bool valid = false;
  double x = 0;
  double y = 0;
  HostTime time;
};

// A lookup's answer: where the pointer was, if known.
struct PointerPosition {
  bool valid = false;
  double x = 0;
  double y = 0;
};

// The last 2048 polls, shared by the sampler thread and the video handlers.
class PointerHistory {
 public:
  static constexpr std::size_t capacity = 2048;

  void push(const PointerSample& sample);
  // The pointer at `time`: the newest sample at or after the newest poll, else interpolated
  // between the two polls around it when both are valid.
  PointerPosition at(HostTime time) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<PointerSample> samples_;
};

// Reads the pointer once; none when there is no pointer to read.
using PointerReader = std::function<std::optional<std::pair<double, double>>()>;
// Makes the reader on the sampler's own thread, so that it may hold a connection of its own.
using PointerReaderFactory = std::function<PointerReader()>;

// The pointer on the X server's root window, through a connection of the sampler's own.
PointerReaderFactory x11_pointer_reader();

class PointerSampler {
 public:
  static constexpr std::chrono::nanoseconds period{4'167'000};

  // Polls on the thread "capture-pointer-sampler" until stopped; fails when the thread cannot be
  // started.
  static base::Result<std::unique_ptr<PointerSampler>> start(std::shared_ptr<PointerHistory> history,
                                                              PointerReaderFactory reader);
  ~PointerSampler();
  PointerSampler(const PointerSampler&) = delete;
  PointerSampler& operator=(const PointerSampler&) = delete;

  // Stops the thread and waits for it; true when it ended by an uncaught failure.
  bool stop();
  const std::shared_ptr<PointerHistory>& history() const { return history_; }

 private:
  PointerSampler() = default;
  std::shared_ptr<PointerHistory> history_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  base::WatchedThread thread_;
};

// A media time as the platform's video frames carry it.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;  // 1 valid, 4 and 8 infinite, 16 indefinite
  std::int64_t epoch = 0;
};

struct Frame {
  std::optional<std::int64_t> status;  // complete 0, idle 1, started 4 are used
  MediaTime presentation;
  std::optional<HostTime> display_time;
  Rect rect;  // the source's area in global points
  PointerPosition pointer;
};

enum class Button : std::uint8_t { Left, Right, Middle };
enum class ButtonState : std::uint8_t { Pressed, Released };
enum class ClickStatus : std::uint8_t { NotRequested, Active, PermissionDenied, MonitorUnavailable };

struct CursorPositionSample {
  std::uint64_t source_time = 0;  // milliseconds on the source's axis
  std::uint64_t host_ns = 0;
  std::uint32_t x = 0;  // millionths of the captured width
  std::uint32_t y = 0;
  friend bool operator==(const CursorPositionSample&, const CursorPositionSample&) = default;
};

struct CursorButtonEvent {
  std::uint64_t source_time = 0;
  std::uint64_t host_ns = 0;
  Button button = Button::Left;
  ButtonState state = ButtonState::Pressed;
  friend bool operator==(const CursorButtonEvent&, const CursorButtonEvent&) = default;
};

struct CursorTelemetry {
  std::vector<CursorPositionSample> positions;
  std::vector<CursorButtonEvent> button_events;

  // Without what lies past `duration_ms`, and with the button events that still pair up.
  CursorTelemetry sanitized_for_duration(std::uint64_t duration_ms) const;
};

// The counters, in the cursor file's order, with the click status between "pointer_outside_capture"
// and "click_events_received".
enum Counter : std::uint8_t {
  frames_received,
  samples_recorded,
  frames_before_attachment,
  missing_frame_status,
  missing_display_time,
  ineligible_frame_status,
  invalid_timestamp,
  timestamp_epoch_mismatch,
  non_monotonic_timestamp,
  missing_geometry,
  retained_geometry_fallbacks,
  pointer_unavailable,
  pointer_outside_capture,
  click_events_received,
  click_events_recorded,
  click_events_before_attachment,
  click_events_without_anchor,
  click_events_without_geometry,
  click_events_outside_capture,
  invalid_click_transitions,
  tap_disabled_by_timeout,
  tap_disabled_by_user_input,
  tap_reenabled,
  click_monitor_failures,
  click_monitor_stop_failures,
  counter_count,
};

struct Diagnostics {
  std::array<std::uint64_t, counter_count> counters{};
  ClickStatus click_status = ClickStatus::NotRequested;

  std::uint64_t operator[](Counter counter) const { return counters[counter]; }
};

struct FrameAnchor {
  HostTime host;
  std::uint64_t source_ms = 0;
};

// One source's collector; its owner guards it with a mutex.
class CursorCollector {
 public:
  CursorCollector(Rect rect, bool wants_positions);

  void attach(HostTime time);  // once; later calls are ignored
  void record_frame(const Frame& frame);
  void record_click(double x, double y, HostTime time, Button button, ButtonState state);
  void note_tap_disabled(bool by_timeout);
  void note_tap_reenabled();
  void note_monitor_failure();
  void note_monitor_stop_failure();
  void set_click_status(ClickStatus status) { diagnostics_.click_status = status; }
  ClickStatus click_status() const { return diagnostics_.click_status; }
  const std::vector<FrameAnchor>& anchors() const { return anchors_; }

  // Places the clicks on the anchors and hands out everything; later input is ignored.
  std::pair<CursorTelemetry, Diagnostics> finish_clicks();

 private:
  struct PendingClick {
    HostTime time;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> position;
    ButtonState state;
    Button button;
  };
  std::uint64_t& count(Counter counter) { return diagnostics_.counters[counter]; }

  std::optional<Rect> geometry_;
  std::optional<HostTime> attached_;
  std::optional<MediaTime> first_time_;
  std::optional<MediaTime> last_time_;
  std::vector<FrameAnchor> anchors_;
  std::vector<CursorPositionSample> positions_;
  std::vector<PendingClick> pending_;
  Diagnostics diagnostics_;
  bool wants_positions_;
  bool finished_ = false;
};

// A point's position in millionths of a rectangle, with one point of tolerance on every side;
// none outside it or for a rectangle that is not usable.
std::optional<std::pair<std::uint32_t, std::uint32_t>> position_in(double x, double y, const Rect& rect);

base::json::Value telemetry_json(const CursorTelemetry& telemetry);
base::json::Value diagnostics_json(const Diagnostics& diagnostics);

}  // namespace capture_core::cursor
