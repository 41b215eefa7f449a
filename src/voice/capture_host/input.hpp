#pragma once
// What the capture-input thread decides for each event before the engine's hosted input takes
// it: the key's label, whether a press lands on the capture capsule (and is dropped), and whether
// the pen is active.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "capture_host/pen.hpp"

namespace tavrin::capture_host {

// The capsule's hit area inside its window, kept by the capsule.
struct CapsuleArea {
  float x = 0, y = 0, width = 0, height = 0;
};
// Where the capsule publishes its area for the input thread; any thread.
class CapsulePlace {
 public:
  // Also raises the generation.
  void set_area(std::optional<CapsuleArea> area);
  std::optional<CapsuleArea> area() const;
  // Raised whenever the capsule's area changes, so that the input thread reads it again only
  // then, not with a lock for every press.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  void changed() { generation_.fetch_add(1, std::memory_order_release); }

 private:
  mutable std::mutex mutex_;
  std::optional<CapsuleArea> area_;  // under `mutex_`
  std::atomic<std::uint64_t> generation_{1};
};

// A key's label by its key code: the fixed names of the special keys ("Space", "↩", "F5"), else
// the character the layout gives it (none: the standard ANSI layout's), upper-cased.
std::optional<std::string> key_label(std::uint16_t code, std::optional<char32_t> layout_char);
// The same with the current keyboard layout.
std::optional<std::string> key_label(std::uint16_t code);

struct WindowOrigin {
  double x = 0, y = 0;
};

// Whether a press falls on the capsule, with the capsule window's origin looked up at most once
// in 250 ms per window number.
class CapsuleHitTest {
 public:
  using Lookup = std::function<std::optional<WindowOrigin>(std::uint32_t window)>;
  using Clock = std::chrono::steady_clock;
  explicit CapsuleHitTest(Lookup lookup = {}, std::function<Clock::time_point()> now = {});
  // Bounds included: a press on the area's right or bottom edge is on the capsule.
  bool hits(double x, double y, const std::optional<CapsuleArea>& area, std::optional<std::uint32_t> window);
  // The same at a time already known, such as the event's own host time.
  bool hits(double x, double y, const std::optional<CapsuleArea>& area, std::optional<std::uint32_t> window,
            Clock::time_point now);

 private:
  Lookup lookup_;
  std::function<Clock::time_point()> now_;
  std::optional<std::uint32_t> window_;
  std::optional<WindowOrigin> origin_;
  Clock::time_point at_{};
};

// The pen draws while input is live and the pen is switched on or its key has been held 250 ms.
bool pen_active(const pen::Pen& pen, bool input_live, std::uint64_t now_ns);

}  // namespace tavrin::capture_host
