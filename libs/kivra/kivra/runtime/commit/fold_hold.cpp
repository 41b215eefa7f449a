// The commit's side of growth lists: each container with growth settings lists its rows, gives
// every row a track that follows its laid-out height, holds the rows' heights while a width change
// reflows them, and moves the scroll offset around the list by the growth above the viewport, so
// that what the user is reading stays where it is.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "kivra/el/virtual_list.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {
namespace {

constexpr float kHeightTolerance = 1e-4F;
constexpr float kWidthChange = 0.25F;
constexpr double kFoldOpens = 0.12;
constexpr double kFoldEnds = 0.4;
constexpr double kFoldable = 0.15;

// The nearest ancestor that scrolls vertically, passing over ancestors that neither scroll nor
// clip; none when a clipping ancestor comes first.
std::optional<std::uint32_t> fold_scroller(const std::vector<types::Node>& nodes, const BuiltTree& tree, std::uint32_t at) {
  while (nodes[at].parented() && nodes[at].parent < at) {
    at = nodes[at].parent;
    if (at >= tree.nodes.size()) return std::nullopt;
    const el::El& e = tree.nodes[at].element;
    if (e.scroll_kind != 2) return e.scroll_axis != 1 ? std::optional(at) : std::nullopt;
    if (e.style.overflow_y() != kivra_layout::style::Overflow::Visible) return std::nullopt;
  }
  return std::nullopt;
}

// Measures the jumps between the rows the stack listed at the last commit (with their heights
// then) and `now`, the rows in their new order.
void measure_reorder(types::Stack& stack, const std::vector<std::uint64_t>& now, bool enabled) {
  if (!enabled || stack.rows == now) {
    stack.reorder.jumps.clear();
    return;
  }
  const auto ids_of = [](const std::vector<std::uint64_t>& rows) {
    std::vector<types::NodeId> ids;
    ids.reserve(rows.size());
    for (const std::uint64_t row : rows) ids.push_back(types::NodeId{row});
    return ids;
  };
  std::unordered_map<types::NodeId, float, kivra_motion::props::NodeIdHash> heights;
  for (const auto& [row, height] : stack.heights) heights.emplace(types::NodeId{row}, height);
  stack.reorder.measure(true, ids_of(stack.rows), ids_of(now), heights, stack.gap);
}

}  // namespace

void RuntimeCore::commit_growth_stacks(const StepContext& step, bool first) {
  const std::size_t count = std::min(nodes.size(), retained_tree.nodes.size());
  std::unordered_set<std::uint64_t> tracked;
  for (std::uint32_t i = 0; i < count; ++i) {
    const types::Node& owner = nodes[i];
    if ((owner.flags & types::Node::row_stack) == 0 || !owner.cold || !owner.cold->growth || owner.leaving) continue;
    const el::GrowthSpec& spec = *owner.cold->growth;
    const el::El& element = retained_tree.nodes[i].element;
    // 1. The stack, taken out while it is worked on.
    auto taken = stacks.extract(owner.id);
    const bool had = !taken.empty() && !step.snap;
    types::Stack stack = taken.empty() ? types::Stack{} : std::move(taken.mapped());
    // 2. The rows: the direct children; a virtual list tracks the rows of its window.
    const auto list = std::ranges::find(virtual_lists, *owner.path, &std::pair<std::string, el::virtual_list::VirtualList>::first);
    const bool virtual_rows = list != virtual_lists.end();
    std::vector<std::uint32_t> rows;
    for (std::uint32_t j = i + 1; j < count && nodes[j].parented() && nodes[j].parent >= i; ++j) {
      if (nodes[j].parent != i || nodes[j].leaving) continue;
      if (virtual_rows && !(nodes[j].key && list->second.mounted.contains(*nodes[j].key))) continue;
      rows.push_back(j);
    }
    // 3. A width change reflows the rows: their heights hold until the fold window ends.
    const float width = owner.box.width();
    const bool animated = had && !first && !reduced_motion;
    if (animated && std::fabs(width - stack.width) > kWidthChange) {
      stack.fold_window = {now + kFoldOpens, now + kFoldEnds};
      stack.held.clear();
      for (const std::uint64_t row : stack.rows) {
        if (const auto track = row_tracks.find(row); track != row_tracks.end()) stack.held[row] = track->second.current;
      }
    } else if (!animated || !stack.folding(now)) {
      stack.fold_window = {0.0, 0.0};
      stack.held.clear();
    }
    stack.width = width;
    // 4. The gap and the space before the first row and after the last.
    stack.gap = el::virtual_list::gap_y(element.style);
    stack.first_top = rows.empty() ? 0.0F : nodes[rows.front()].box.y0 - owner.box.y0;
    stack.bottom_gap = rows.empty() ? 0.0F : owner.box.y1 - nodes[rows.back()].box.y1;
    stack.lead = stack.first_top;
    stack.trail = stack.bottom_gap;
    stack.viewport = {owner.box.width(), owner.box.height()};
    // 5. Each row's track follows its laid-out height; without motion it rests there at once.
    const bool instant = !had || reduced_motion || spec.kind == 2;
    const growth::Params params = growth_params(spec);
    const float min_duration = step.transition ? 1.15F * step.transition->first : 0.0F;
    const std::unordered_map<std::uint64_t, float> old_tops = std::move(stack.tops);
    stack.tops.clear();
    std::unordered_map<std::uint64_t, float> laid;
    std::vector<std::uint64_t> ids;
    ids.reserve(rows.size());
    for (const std::uint32_t r : rows) {
      const std::uint64_t row = nodes[r].id.value;
      ids.push_back(row);
      stack.tops[row] = nodes[r].box.y0 - owner.box.y0;
      laid[row] = nodes[r].box.height();
      const bool streaming = nodes[r].cold && nodes[r].cold->growth && nodes[r].cold->growth->kind == 1;
      float target = nodes[r].box.height();
      auto [at, fresh] = row_tracks.try_emplace(row, growth::GrowTrack::at(target, min_duration, streaming, false));
      growth::GrowTrack& track = at->second;
      track.set_kind(streaming, false, growth::OwnSpring{});
      if (fresh) stack.fold_at[row] = now + kFoldable;
      if (const auto held = stack.held.find(row); held != stack.held.end()) target = std::max(held->second, target);
      if (instant) {
        if (!fresh && (track.target != target || !track.at_rest())) {
          track = growth::GrowTrack::at(target, min_duration, streaming, false);
          stack.slides.land(row);
        }
      } else if (std::fabs(target - track.target) > kHeightTolerance) {
        stack.slides.land(row);
        track.min_duration = params.duration;
        track.retarget(target);
      }
      stack.leaving.erase(row);
      tracked.insert(row);
    }
    // Rows that kept their place in the list but changed order among the others record how far
    // they jumped, so that their motion can glide them from where they were.
    measure_reorder(stack, ids, animated && spec.kind != 2);
    // 6. Fold hold: the row that was at the top of the viewport stays where it showed, so the
    // scroll offset takes whatever grew, came or went above it. A virtual list's own anchor does
    // this already, and a scroller that follows its bottom holds its end instead.
    // Rows above that row are out of sight: they land at their heights, so that what is drawn
    // below them does not slide.
    std::optional<std::size_t> anchor;
    if (const std::optional<std::uint32_t> scroller = had && !virtual_rows ? fold_scroller(nodes, retained_tree, i) : std::nullopt) {
      const auto st = scrolls.find(nodes[*scroller].id);
      if (st != scrolls.end() && !st->second.pinned && !st->second.hold && st->second.y > 0.0) {
        const double top = st->second.y - stack.origin;
        for (std::size_t k = 0; k < stack.rows.size(); ++k) {
          const std::uint64_t row = stack.rows[k];
          const auto was = old_tops.find(row);
          const auto laid_then = stack.heights.find(row);
          const auto now_at = stack.tops.find(row);
          if (was == old_tops.end() || laid_then == stack.heights.end() || now_at == stack.tops.end() ||
              was->second + laid_then->second <= top) {
            continue;
          }
          st->second.y = std::max(st->second.y + (now_at->second - was->second), 0.0);
          anchor = k;
          for (const std::uint64_t above : ids) {
            if (above == row) break;
            growth::GrowTrack& track = row_tracks.at(above);
            track = growth::GrowTrack::at(track.target, track.min_duration, track.streaming, track.smooth);
            stack.slides.land(above);
          }
          break;
        }
      }
      stack.origin = owner.box.y0 - nodes[*scroller].box.y0;
    }
    // Rows that went fold away in place unless nothing may move; a virtual list's rows that
    // scrolled out of its window simply go.
    for (std::size_t k = 0; k < stack.rows.size(); ++k) {
      const std::uint64_t row = stack.rows[k];
      if (tracked.contains(row)) continue;
      const auto track = row_tracks.find(row);
      if (instant || virtual_rows || track == row_tracks.end() || (anchor && k < *anchor)) continue;
      // After the nearest earlier row that stays.
      auto place = ids.begin();
      for (std::size_t b = k; b-- > 0;) {
        if (const auto kept = std::ranges::find(ids, stack.rows[b]); kept != ids.end()) {
          place = kept + 1;
          break;
        }
      }
      ids.insert(place, row);
      stack.leaving.try_emplace(row, scene_time);
      tracked.insert(row);
    }
    // 10. Only the current rows keep their records.
    stack.rows = std::move(ids);
    stack.heights = std::move(laid);
    const auto gone = [&](const auto& e) { return std::ranges::find(stack.rows, e.first) == stack.rows.end(); };
    std::erase_if(stack.fold_at, gone);
    std::erase_if(stack.held, gone);
    std::erase_if(stack.leaving, gone);
    stack.slides.keep(stack.rows);
    stack.has_rows = !stack.rows.empty();
    stack.growing = std::ranges::any_of(stack.rows, [&](std::uint64_t row) {
      const auto track = row_tracks.find(row);
      return track != row_tracks.end() && track->second.current + 1.0F / 128.0F < track->second.target;
    });
    stacks.insert_or_assign(owner.id, std::move(stack));
  }
  std::erase_if(row_tracks, [&](const auto& e) { return !tracked.contains(e.first); });
}

}  // namespace kivra::runtime
