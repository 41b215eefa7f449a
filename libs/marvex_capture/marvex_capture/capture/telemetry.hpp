#pragma once
// The record of what the user does while a screen capture runs: clicks, drags, scrolls, key
// chords, flags, ink strokes and the laser trail, kept normalized to the capture frame. The host
// sends every input event through `InputSink::send`; its ink overlay reads `ink_snapshot` once a
// frame; the engine takes the session's record out with `finish_session`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/window_log.hpp"

namespace marvex_capture::capture {

namespace input {
// Times are capture milliseconds; positions global display points.
struct PointerDown {
  std::uint64_t t = 0;
  double x = 0, y = 0;
  bool secondary = false;
  bool shift = false;  // the press begins an ink gesture
};
struct PointerUp {
  std::uint64_t t = 0;
  double x = 0, y = 0;
  bool secondary = false;
  bool shift = false;
};
struct Scroll {
  std::uint64_t t = 0;
  double x = 0, y = 0, dx = 0, dy = 0;
};
struct PointerMoved {
  std::uint64_t t = 0;
  double x = 0, y = 0;
  bool drawing = false;
};
struct Laser {
  std::uint64_t t = 0;
  double x = 0, y = 0;
};
struct KeyChord {
  std::uint64_t t = 0;
  std::string chord;
};
struct Flag {
  std::uint64_t t = 0;
};
}  // namespace input

using CaptureInput = std::variant<input::PointerDown, input::PointerUp, input::Scroll, input::PointerMoved,
                                  input::Laser, input::KeyChord, input::Flag>;
// What the engine's event channel carries; nothing reads it today.
using Event = CaptureInput;

struct Shortcut {
  std::string label;
  std::uint16_t key_code = 0;
};

struct InkSnapshot {
  std::vector<model::Stroke> strokes;
  std::optional<model::Stroke> active;
  std::optional<model::Stroke> laser;
  model::TargetFrame frame;
  bool pulse = false;
};

class SharedCaptureTelemetry {
 public:
  static std::shared_ptr<SharedCaptureTelemetry> create(base::Sender<Event> events, Shortcut record, Shortcut paste);

  // Begins a session and returns its number (1, 2, …).
  std::uint64_t reset_for_session_at_with_agent_context(const model::TargetFrame& frame, bool use_anchor,
                                                        std::uint64_t anchor_ns, bool agent_context);
  void handle_input(const CaptureInput& input);
  // Ends the session: its events and strokes, with accessibility results written in.
  std::pair<std::vector<model::InteractionEvent>, std::vector<model::Stroke>> finish_session();
  InkSnapshot ink_snapshot();

  void set_capture_kind(std::optional<model::CaptureMode> mode);
  std::uint64_t session_counter() const { return session_counter_.load(std::memory_order_acquire); }
  std::vector<std::uint64_t> take_flags();
  std::chrono::steady_clock::time_point session_start();
  std::uint64_t anchor_ns() const { return anchor_ns_.load(std::memory_order_acquire); }
  bool drawing() const { return drawing_.load(std::memory_order_acquire); }
  std::optional<std::pair<float, float>> last_pointer();

  const std::shared_ptr<window_log::ExcludedWindows>& own_windows() const { return own_windows_; }
  const std::shared_ptr<std::atomic<bool>>& input_activity() const { return input_activity_; }
  std::vector<std::uint32_t> pass_through();
  // Appends the numbers not yet listed, in order.
  void merge_pass_through(const std::vector<std::uint32_t>& numbers);
  void replace_pass_through(std::vector<std::uint32_t> numbers);
  const base::Sender<Event>& events_sender() const { return events_; }
  const Shortcut& record_shortcut() const { return record_; }
  const Shortcut& paste_shortcut() const { return paste_; }

  bool over_own_chrome(double x, double y);

 private:
  SharedCaptureTelemetry(base::Sender<Event> events, Shortcut record, Shortcut paste);

  struct PendingPress {
    std::uint64_t t = 0;
    float x = 0, y = 0;
    model::TargetFrame frame;
  };
  struct ChromeCache {
    std::chrono::steady_clock::time_point at;
    double x = 0, y = 0;
    bool answer = false;
  };

  model::TargetFrame frame();
  bool probing();
  void pointer_down(std::uint64_t t, double x, double y);
  void pointer_up(std::uint64_t t, bool secondary, double x, double y);
  void shift_down(std::uint64_t t, double x, double y);
  void scroll_at(std::uint64_t t, double x, double y, float dx, float dy);
  void pointer_moved(std::uint64_t t, double x, double y, bool drawing, bool active);
  void laser_at(std::uint64_t t, double x, double y);
  void key_chord(std::uint64_t t, std::string chord);
  void flag_at(std::uint64_t t);
  void finish_active_laser();
  void add_event(model::InteractionEvent event);

  base::Sender<Event> events_;
  Shortcut record_, paste_;
  std::shared_ptr<window_log::ExcludedWindows> own_windows_ = std::make_shared<window_log::ExcludedWindows>();
  std::shared_ptr<std::atomic<bool>> input_activity_ = std::make_shared<std::atomic<bool>>(false);
  // 0 none, else the capture mode plus one.
  std::atomic<std::uint8_t> capture_kind_{1};

  std::mutex start_lock_;
  std::chrono::steady_clock::time_point session_start_;
  std::atomic<std::uint64_t> anchor_ns_{0};

  std::mutex frame_lock_;
  model::TargetFrame frame_{0, 0, 1440, 900, 2};
  std::mutex pointer_lock_;
  std::optional<std::pair<float, float>> last_pointer_;
  std::mutex events_lock_;
  std::vector<model::InteractionEvent> event_list_;
  std::mutex strokes_lock_;
  std::vector<model::Stroke> strokes_;
  std::mutex flags_lock_;
  std::vector<std::uint64_t> flags_;
  std::mutex laser_lock_;
  std::optional<model::Stroke> laser_;
  std::mutex active_lock_;
  std::optional<model::Stroke> active_;
  std::mutex chrome_lock_;
  std::optional<ChromeCache> chrome_cache_;
  std::mutex pass_lock_;
  std::vector<std::uint32_t> pass_through_;
  std::mutex press_lock_;
  std::optional<PendingPress> press_;
  std::mutex shift_lock_;
  std::optional<PendingPress> shift_press_;

  std::atomic<std::uint64_t> session_counter_{0};
  std::atomic<bool> session_active_{false};
  std::atomic<bool> drawing_{false};
  std::atomic<bool> agent_context_{false};
  std::atomic<bool> pulse_{false};
};

class InputSink {
 public:
  explicit InputSink(std::shared_ptr<SharedCaptureTelemetry> telemetry) : telemetry_(std::move(telemetry)) {}
  void send(const CaptureInput& input) { telemetry_->handle_input(input); }

 private:
  std::shared_ptr<SharedCaptureTelemetry> telemetry_;
};

// The first window under (x, y) that is not passed through, and whether it is this app's own.
bool own_chrome_at(const std::vector<window_log::RawWindow>& windows, double x, double y,
                   const std::vector<std::uint32_t>& pass_through, const std::vector<std::uint32_t>& own,
                   std::int32_t own_pid);

}  // namespace marvex_capture::capture
