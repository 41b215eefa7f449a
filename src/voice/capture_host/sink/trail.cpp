#include "capture_host/sink/trail.hpp"

#include <algorithm>

namespace tavrin::capture_host::sink {

std::vector<TrailPoint> trail_points(const std::vector<TimedPoint>& points, std::uint64_t now_ms, std::uint64_t window_ms,
                                     double scale_x, double scale_y) {
  std::vector<TrailPoint> trail;
  if (points.empty() || window_ms == 0) return trail;
  const std::uint64_t start = now_ms > window_ms ? now_ms - window_ms : 0;
  const double window = static_cast<double>(window_ms);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    if (p.time_ms > now_ms + 50) break;
    if (p.time_ms < start) {
      if (i + 1 >= points.size() || points[i + 1].time_ms < start) continue;
      const auto& next = points[i + 1];
      const double span = static_cast<double>(next.time_ms - p.time_ms);
      const double t = span > 0 ? std::min(1.0, static_cast<double>(start - p.time_ms) / span) : 1.0;
      trail.push_back({(p.x + (next.x - p.x) * t) * scale_x, (p.y + (next.y - p.y) * t) * scale_y, 0.0});
      continue;
    }
    const double age = p.time_ms >= now_ms ? 0.0 : static_cast<double>(now_ms - p.time_ms);
    trail.push_back({p.x * scale_x, p.y * scale_y, std::clamp(1.0 - age / window, 0.0, 1.0)});
  }
  return trail;
}

}  // namespace tavrin::capture_host::sink
