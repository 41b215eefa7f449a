#pragma once
// The pointer trail the capture sink draws: the recent pointer positions, fading with age.

#include <cstdint>
#include <vector>

namespace tavrin::capture_host::sink {

struct TimedPoint {
  double x = 0;
  double y = 0;
  std::uint64_t time_ms = 0;
};

struct TrailPoint {
  double x = 0;
  double y = 0;
  double alpha = 0;
  friend bool operator==(const TrailPoint&, const TrailPoint&) = default;
};

// The trail at `now_ms` over the last `window_ms`: points older than the window's start become
// the point where their segment to the next one crosses it (alpha 0), or are dropped when the next
// one is older too; a point more than 50 ms ahead ends the list; positions are scaled.
std::vector<TrailPoint> trail_points(const std::vector<TimedPoint>& points, std::uint64_t now_ms, std::uint64_t window_ms,
                                     double scale_x, double scale_y);

}  // namespace tavrin::capture_host::sink
