#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>

#include "marvex_capture/keyframes.hpp"

namespace marvex_capture::keyframes {
namespace {

constexpr std::uint64_t kGroupSpanMs = 20000;
constexpr std::size_t kMostGroupStrokes = 12;
constexpr float kUnchanged = 0.05f;
constexpr float kPadding = 0.08f;

bool is_flag(const Mark& m) { return m.shape == model::Shape::flag; }

const LumaGrid* grid_at(const Grids& grids, std::size_t frame) {
  const auto it = std::lower_bound(grids.begin(), grids.end(), frame,
                                   [](const auto& entry, std::size_t f) { return entry.first < f; });
  return it != grids.end() && it->first == frame ? &it->second : nullptr;
}

std::size_t stroke_count(std::span<const Mark> marks, std::span<const std::size_t> members) {
  std::size_t n = 0;
  for (const std::size_t m : members) n += marks[m].strokes.size();
  return n;
}

// An ordering key for merging a group into the one before it: tier 0 for an unchanged screen
// (fewest strokes first), tier 1 for the least change.
using MergeKey = std::optional<std::pair<int, float>>;

MergeKey merge_score(std::span<const Mark> marks, std::span<const std::size_t> mark_frames, const Grids& grids,
                     const std::vector<std::vector<std::size_t>>& groups, std::size_t c) {
  if (c == 0 || is_flag(marks[groups[c - 1].front()]) || is_flag(marks[groups[c].front()])) return std::nullopt;
  std::vector<std::size_t> members = groups[c - 1];
  members.insert(members.end(), groups[c].begin(), groups[c].end());
  const float v = visual_change(marks, mark_frames, grids, members, groups[c].back());
  if (v < kUnchanged) return std::pair{0, static_cast<float>(stroke_count(marks, members))};
  return std::pair{1, v};
}

bool key_before(const MergeKey& a, const MergeKey& b) {
  if (!a) return false;
  if (!b) return true;
  if (a->first != b->first) return a->first < b->first;
  return std::strong_order(a->second, b->second) < 0;
}

}  // namespace

std::size_t nearest_frame(std::span<const RgbaFrame> sorted, std::uint64_t t) {
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), t,
                                   [](const RgbaFrame& f, std::uint64_t v) { return f.t < v; });
  const auto i = static_cast<std::size_t>(at - sorted.begin());
  if (i == 0) return 0;
  if (i == sorted.size()) return sorted.size() - 1;
  return sorted[i].t - t < t - sorted[i - 1].t ? i : i - 1;
}

float visual_change(std::span<const Mark> marks, std::span<const std::size_t> mark_frames, const Grids& grids,
                    std::span<const std::size_t> members, std::size_t target) {
  if (members.empty()) return 0;
  std::array<float, 4> box{1, 1, 0, 0};
  const auto take = [&box](const std::array<float, 4>& b) {
    box = {std::fmin(box[0], b[0]), std::fmin(box[1], b[1]), std::fmax(box[2], b[2]), std::fmax(box[3], b[3])};
  };
  for (const std::size_t m : members) take(marks[m].box_norm);
  take(marks[target].box_norm);
  box = {std::fmax(box[0] - kPadding, 0.0f), std::fmax(box[1] - kPadding, 0.0f), std::fmin(box[2] + kPadding, 1.0f),
         std::fmin(box[3] + kPadding, 1.0f)};

  const LumaGrid* to = is_flag(marks[target]) ? nullptr : grid_at(grids, mark_frames[target]);
  float largest = std::nanf("");
  for (const std::size_t m : members) {
    const LumaGrid* from = is_flag(marks[m]) ? nullptr : grid_at(grids, mark_frames[m]);
    largest = std::fmax(largest, from && to ? region_change(*from, *to, box) : 1.0f);
  }
  return largest;
}

std::vector<std::vector<std::size_t>> group_marks(std::span<const Mark> marks, std::span<const RgbaFrame> sorted,
                                                  std::span<const std::uint64_t> click_times,
                                                  std::size_t max_keyframes) {
  std::vector<std::size_t> mark_frames;
  std::vector<std::size_t> grid_frames;
  for (const Mark& m : marks) {
    mark_frames.push_back(nearest_frame(sorted, m.t1));
    if (!is_flag(m)) grid_frames.push_back(mark_frames.back());
  }
  std::sort(grid_frames.begin(), grid_frames.end());
  grid_frames.erase(std::unique(grid_frames.begin(), grid_frames.end()), grid_frames.end());
  const Grids grids = sorted.empty() ? Grids{} : grids_of(sorted, grid_frames);

  std::vector<std::size_t> order(marks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return marks[a].t1 < marks[b].t1; });

  std::vector<std::vector<std::size_t>> groups;
  for (const std::size_t m : order) {
    const Mark& mark = marks[m];
    bool joins = false;
    if (!groups.empty()) {
      const std::vector<std::size_t>& g = groups.back();
      const Mark& first = marks[g.front()];
      const Mark& last = marks[g.back()];
      const std::uint64_t span = mark.t1 > first.t0 ? mark.t1 - first.t0 : 0;
      // No click falls strictly between the group's last mark and this one.
      const bool no_click_between =
          click_times.empty() ||
          std::upper_bound(click_times.begin(), click_times.end(), last.t1) >=
              std::lower_bound(click_times.begin(), click_times.end(), mark.t0);
      joins = !is_flag(mark) && !is_flag(first) && span <= kGroupSpanMs &&
              stroke_count(marks, g) + mark.strokes.size() <= kMostGroupStrokes && no_click_between &&
              visual_change(marks, mark_frames, grids, g, m) < kUnchanged;
    }
    if (joins) {
      groups.back().push_back(m);
    } else {
      groups.push_back({m});
    }
  }

  std::vector<MergeKey> keys;
  for (std::size_t c = 0; c < groups.size(); ++c) keys.push_back(merge_score(marks, mark_frames, grids, groups, c));
  while (groups.size() > max_keyframes) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < keys.size(); ++c) {
      if (key_before(keys[c], keys[best])) best = c;
    }
    if (!keys[best]) break;
    groups[best - 1].insert(groups[best - 1].end(), groups[best].begin(), groups[best].end());
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(best));
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(best));
    keys[best - 1] = merge_score(marks, mark_frames, grids, groups, best - 1);
    if (best < groups.size()) keys[best] = merge_score(marks, mark_frames, grids, groups, best);
  }
  return groups;
}

}  // namespace marvex_capture::keyframes
