// Stop-start: an edge that rests briefly and sets off again the same way, again and again, with
// no input but data arriving: it travels in kicks, not one glide.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate::check::kicks {

namespace {

struct Frames {
  std::uint64_t half = 0;
  std::uint64_t two = 0;
  std::size_t needed = 3;
};

// The frames at which the edge sets off again after a rest.
std::vector<std::uint64_t> kick_frames(const Recording& rec, const Track& track, std::size_t axis, const Frames& fr) {
  const float faint = limit("faint");
  std::uint64_t rest = 0;
  float travel = 0.0F;
  int direction = 0;
  std::optional<std::pair<std::uint64_t, float>> prev;
  std::vector<std::uint64_t> kicks;
  for (const auto& [f, s] : track.snaps) {
    if (f <= rec.warmup || s.opacity < faint || !(s.opacity > 0.02F) || visible_area(s, rec.view_w, rec.view_h) < 1.0F) {
      continue;
    }
    const float v = s.rect[axis];
    if (prev && f == prev->first + 1) {
      const float step = v - prev->second;
      if (std::fabs(step) < 0.005F) {
        ++rest;
      } else {
        const int sign = step > 0 ? 1 : -1;
        if (rest >= 3 && rest <= fr.half && sign == direction && travel >= 0.25F) kicks.push_back(f);
        travel = std::fabs(step) + (rest <= 2 ? travel : 0.0F);
        rest = 0;
        direction = sign;
      }
    }
    prev = {f, v};
  }
  return kicks;
}

bool touches(std::string_view source) { return !(source.size() >= 5 && source.starts_with("event")); }

std::optional<Finding> window_of(const Recording& rec, const Track& track, std::span<const std::uint64_t> kicks,
                                 std::string_view axis, const Frames& fr) {
  if (fr.needed == 0) return std::nullopt;
  for (std::size_t i = 0; i + fr.needed - 1 < kicks.size(); ++i) {
    const std::uint64_t first = kicks[i];
    const std::uint64_t last = kicks[i + fr.needed - 1];
    if (last > first + fr.two) continue;
    const bool touched = std::ranges::any_of(
        rec.inputs, [&](const auto& in) { return in.first >= first && in.first <= last && touches(in.second); });
    if (touched) continue;
    const auto count = std::ranges::count_if(kicks.subspan(i), [&](std::uint64_t k) { return k <= first + fr.two; });
    return Finding{short_name(track.name), fmt::format("{} rests and sets off again {} times in 2 s", axis, count),
                   "stop-start", first};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::size_t> chain(std::span<const Track> tracks, std::size_t track) {
  std::vector<std::size_t> out{track};
  std::optional<std::size_t> up = tracks[track].parent;
  for (std::size_t guard = 0; up && guard <= tracks.size(); ++guard) {
    out.push_back(*up);
    up = tracks[*up].parent;
  }
  return out;
}

void kicks(const Context& cx, std::vector<Finding>& out) {
  const Recording& rec = cx.rec;
  Frames fr;
  fr.half = static_cast<std::uint64_t>(rec.hz * 0.5);
  fr.two = static_cast<std::uint64_t>(rec.hz * 2.0);
  const float needed = limit("stop-start");
  fr.needed = std::isfinite(needed) && needed > 0.0F ? static_cast<std::size_t>(needed) : 0;
  struct Found {
    std::size_t track;
    std::size_t depth;
    Finding finding;
  };
  std::vector<Found> found;
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    if (cx.looping.contains(t)) continue;
    const Track& track = rec.tracks[t];
    std::optional<Finding> f = window_of(rec, track, kick_frames(rec, track, 0, fr), "x", fr);
    if (!f) f = window_of(rec, track, kick_frames(rec, track, 1, fr), "y", fr);
    if (f) found.push_back({t, chain(rec.tracks, t).size(), std::move(*f)});
  }
  std::ranges::stable_sort(found, [](const Found& a, const Found& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.finding.frame < b.finding.frame;
  });
  // Within the counting window of an accepted finding, the same element, an ancestor, a sibling
  // or a child of an ancestor is that finding's motion seen again.
  std::vector<std::pair<std::size_t, std::uint64_t>> accepted;
  for (Found& f : found) {
    const std::vector<std::size_t> mine = chain(rec.tracks, f.track);
    const auto in_chain = [&](std::size_t t) { return std::ranges::find(mine, t) != mine.end(); };
    const bool covered = std::ranges::any_of(accepted, [&](const auto& a) {
      const std::uint64_t d = a.second > f.finding.frame ? a.second - f.finding.frame : f.finding.frame - a.second;
      if (d > fr.two) return false;
      const auto& up = rec.tracks[a.first].parent;
      return in_chain(a.first) || (up && in_chain(*up));
    });
    if (covered) continue;
    accepted.emplace_back(f.track, f.finding.frame);
    out.push_back(std::move(f.finding));
  }
}

}  // namespace kivra::motion_gate::check::kicks
