#pragma once
// A native window's frame (position and size) moved by springs, one per component, so that a
// window grows to fit new content and can be retargeted mid-flight without a jump in position or
// speed; and the rounding of a frame to device pixels. Pure values over the caller's clock, in
// seconds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra_motion/spring.hpp"

namespace kivra::window::frame {

// x, y, width, height in points.
struct Frame {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The frame moves on the motion library's spring (a duration and a bounce), like every other
// animated value of a window.
using kivra_motion::spring::Spring;

using Velocity = std::array<float, 4>;

struct FrameAnim {
  double start = 0;
  Frame from;
  Velocity velocity{};
  Frame to;
  double end = 0;
  std::optional<Spring> spring;

  // Starts from where `current` is at `now` (with its speed), else from `frame` at rest.
  static FrameAnim retarget(const std::optional<FrameAnim>& current, std::optional<Spring> spring, Frame frame,
                            Frame target, double now);
  std::pair<Frame, Velocity> sample(double now) const;
  // The window moved with its screen or under the user's hand: the animation moves along.
  void shift(float dx, float dy);
  bool settled(double now) const { return !spring || now >= end; }
};

// Each component rounded to whole device pixels, halves away from zero.
Frame snap(Frame frame, float scale);

// One frame of a running animation: when the window's origin is no longer the one the host last
// set (moved by more than half a point on either axis), the animation follows the move; then the
// frame for `now`, snapped at `scale`.
Frame follow(FrameAnim& anim, std::pair<float, float> last_set, std::pair<float, float> origin, double now,
             float scale);

}  // namespace kivra::window::frame

namespace kivra::window::file_drop {

// One step of a file drag as the host hands it to the runtime.
struct FileStep {
  enum class Kind : std::uint8_t { hover = 0, drop = 1, cancelled = 2 };
  Kind kind = Kind::hover;
  std::vector<std::string> paths;
  friend bool operator==(const FileStep&, const FileStep&) = default;
};

// The window library reports a drag file by file: consecutive files of one kind gather into one
// step, so that the runtime sees one hover and one drop of all the files.
struct FileDrop {
  std::vector<FileStep> steps;
  void file(std::string path, bool dropped);
  // The hover ended without a drop.
  void cancel() { steps.push_back(FileStep{FileStep::Kind::cancelled, {}}); }
  std::vector<FileStep> take() { return std::exchange(steps, {}); }
};

}  // namespace kivra::window::file_drop
