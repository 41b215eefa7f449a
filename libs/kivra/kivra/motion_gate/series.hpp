#pragma once
// The value series detector that the painted-value and region checks share: one optional value
// of six floats per frame, in units of one noticeable step, searched for snaps (a step between
// still frames), flashes (out and at least halfway back within a window, or a drift out and a
// snap back) and changes that land in two steps.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kivra::motion_gate::check::series {

using Value = std::array<float, 6>;
using Series = std::span<const std::optional<Value>>;

struct Limits {
  std::size_t rest_min = 2;
  std::size_t rest_max = 15;
  std::size_t window = 24;
  float snap = 1.0F;
  float flash = 0.5F;
  float still = 0.04F;
};

struct Event {
  std::string_view kind;  // "snap", "flash" or "changes-twice"
  std::size_t at = 0;
  std::size_t from = 0;
  std::size_t to = 0;
  float size = 0.0F;
  friend bool operator==(const Event&, const Event&) = default;
};

float distance(const Value& a, const Value& b);
// `a == b`, every lane compared without a branch between them.
inline bool same(const Value& a, const Value& b) {
  return static_cast<bool>(static_cast<int>(a[0] == b[0]) & static_cast<int>(a[1] == b[1]) & static_cast<int>(a[2] == b[2]) &
                           static_cast<int>(a[3] == b[3]) & static_cast<int>(a[4] == b[4]) & static_cast<int>(a[5] == b[5]));
}
// The distance from x to the segment from a to b.
float segment_distance(const Value& x, const Value& a, const Value& b);
// hz × seconds rounded to the nearest frame, halves away from zero, negative as 0.
std::size_t frames_of(double hz, double seconds);

namespace detail {

struct Scan {
  Series s;
  std::vector<bool> consumed;
  std::vector<Event> out;
  // The distance of each frame from the one before where both are present, taken once: the
  // passes ask for most of them more than once.
  std::vector<float> steps;
  std::vector<char> repeats;  // 1: present, as is the frame before, and equal to it
  // The frames at which the series steps, when the caller gave them (`Scan(values, at)`): the
  // passes then visit those frames alone, and `repeats` stays empty.
  std::span<const std::size_t> stepped;
  bool sparse = false;
  explicit Scan(Series values);
  // `at`: ascending, every frame that is present, as is the frame before, and not `same` as it.
  Scan(Series values, std::span<const std::size_t> at);
  float step(std::size_t k) const { return steps[k]; }
  bool both(std::size_t k) const { return s[k] && s[k - 1]; }
};

// Pass 1 at one frame i, given its weight.
void jump_at(Scan& sc, const Limits& lim, std::size_t i, float w);
// Pass 2 over the whole series.
template <class Weight>
void twice(Scan& sc, const Limits& lim, Weight& weight);
std::vector<std::pair<std::size_t, std::size_t>> moving_runs(const Scan& sc, float still);
// The changes-twice of two consecutive runs, or none.
std::optional<Event> twice_of(const Scan& sc, const Limits& lim, std::pair<std::size_t, std::size_t> first,
                              std::pair<std::size_t, std::size_t> second, float w2);

template <class Weight>
void twice(Scan& sc, const Limits& lim, Weight& weight) {
  const auto runs = moving_runs(sc, lim.still);
  for (std::size_t r = 1; r < runs.size(); ++r) {
    const auto [v, m] = runs[r];
    const auto [l, w] = runs[r - 1];
    const std::size_t gap = v - w - 1;
    if (gap < lim.rest_min || gap > lim.rest_max) continue;
    bool present = true;
    for (std::size_t k = l; k <= m && present; ++k) present = sc.s[k].has_value();
    if (!present) continue;
    if (auto e = twice_of(sc, lim, runs[r - 1], runs[r], weight(v))) sc.out.push_back(*e);
  }
}

}  // namespace detail

namespace detail {

// Pass 1 at frame i when its weighted step reaches the trigger.
template <class Weight>
void judge_step(Scan& sc, const Limits& limits, std::size_t i, float trigger, Weight&& weight) {
  const float w = weight(i);
  if (!(w > 0.0F) || sc.step(i) * w < trigger) return;
  jump_at(sc, limits, i, w);
}

// Pass 2, then the scan's events in frame order.
template <class Weight>
std::vector<Event> finish(Scan& sc, const Limits& limits, Weight&& weight) {
  twice(sc, limits, weight);
  std::ranges::stable_sort(sc.out, {}, &Event::at);
  return std::move(sc.out);
}

}  // namespace detail

// The candidate events of a series, by `at`; `weight(frame)` scales the distances measured at a
// frame (zero or less switches the frame off).
template <class Weight>
std::vector<Event> events(Series values, const Limits& limits, Weight&& weight) {
  const std::size_t n = values.size();
  if (n < 2) return {};
  detail::Scan sc(values);
  const float trigger = std::min(limits.snap, limits.flash);
  for (std::size_t i = 1; i < n; ++i) {
    if (!sc.both(i)) continue;
    // A frame that holds exactly still reaches no trigger at any weight.
    if (trigger > 0.0F && sc.repeats[i] != 0) continue;
    detail::judge_step(sc, limits, i, trigger, weight);
  }
  return detail::finish(sc, limits, weight);
}

// The same events, given the frames at which the series steps: `stepped` lists, ascending, every
// frame k at which values[k] and values[k − 1] are both present and not `same`, and no other. A
// series that holds still most of the time is then judged where it moves alone.
template <class Weight>
std::vector<Event> events_at(Series values, std::span<const std::size_t> stepped, const Limits& limits, Weight&& weight) {
  const std::size_t n = values.size();
  if (n < 2 || stepped.empty()) return {};
  const float trigger = std::min(limits.snap, limits.flash);
  // With no trigger or no stillness above zero, a repeat counts: every frame is judged.
  if (!(trigger > 0.0F) || !(limits.still > 0.0F)) return events(values, limits, weight);
  detail::Scan sc(values, stepped);
  for (const std::size_t i : stepped) {
    detail::judge_step(sc, limits, i, trigger, weight);
  }
  return detail::finish(sc, limits, weight);
}

}  // namespace kivra::motion_gate::check::series
