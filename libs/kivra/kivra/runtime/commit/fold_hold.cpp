// The commit's side of growth lists: each container with growth settings lists its rows, gives
// every row a track that follows its laid-out height, holds the rows' heights while a width change
// reflows them, and moves the scroll offset around the list by the growth above the viewport, so
// that what the user is reading stays where it is.

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <span>

#include "kivra/el/virtual_list.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/trak.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {
namespace {

constexpr float kHeightTolerance = 1e-4F;
constexpr float kWidthChange = 0.25F;
constexpr double kFoldOpens = 0.12;
constexpr double kFoldEnds = 0.4;
constexpr double kFoldable = 0.15;
// A shrinking row hides above only while it shows this much more than its new height.
constexpr float kTaller = 0.01F;

// The nearest ancestor that scrolls vertically, passing over ancestors that neither scroll nor
// clip; none when a clipping ancestor comes first.
std::optional<std::uint32_t> fold_scroller(const std::vector<types::Node>& nodes, const BuiltTree& tree, std::uint32_t at) {
  while (nodes[at].parented() && nodes[at].parent < at) {
    at = nodes[at].parent;
    if (at >= tree.nodes.size()) return std::nullopt;
    const el::El& e = tree.nodes[at].element();
    if (e.scroll_kind != 2) return e.scroll_axis != 1 ? std::optional(at) : std::nullopt;
    if (e.style.overflow_y() != kivra_layout::style::Overflow::Visible) return std::nullopt;
  }
  return std::nullopt;
}

// Measures the jumps between the rows the stack listed at the last commit (with their heights
// then, one per row, NaN where none was laid out) and `now`, the rows in their new order.
void measure_reorder(types::Stack& stack, const std::vector<std::uint64_t>& now, const std::vector<float>& heights_then,
                     bool enabled) {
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
  for (std::size_t k = 0; k < stack.rows.size(); ++k) {
    if (!std::isnan(heights_then[k])) heights.emplace(types::NodeId{stack.rows[k]}, heights_then[k]);
  }
  stack.reorder.measure(true, ids_of(stack.rows), ids_of(now), heights, stack.gap);
}

// Whether the sorted `ids` hold `id`.
bool holds_id(const std::vector<std::uint64_t>& ids, std::size_t sorted_end, std::uint64_t id) {
  return std::binary_search(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(sorted_end), id);
}

// Sorts `v` by `proj`, after one look that finds it sorted already: a list's rows mount in
// display order with rising ids, so a scroll mostly finds them sorted.
template <class T, class Proj = std::identity>
void sort_once(std::vector<T>& v, Proj proj = {}) {
  if (!std::ranges::is_sorted(v, {}, proj)) std::ranges::sort(v, {}, proj);
}

void sort_ids(std::vector<std::uint64_t>& sorted, const std::vector<std::uint64_t>& ids) {
  sorted.assign(ids.begin(), ids.end());
  sort_once(sorted);
}

// Takes the rows in `dropped` out of `map`, which should leave it only keys in `keep` (sorted).
// A map that still holds more keys than `keep` was also written elsewhere, and is swept whole.
template <class Map>
void drop_rows(Map& map, const std::vector<std::uint64_t>& dropped, const std::vector<std::uint64_t>& keep) {
  for (const std::uint64_t row : dropped) map.erase(row);
  if (map.size() > keep.size()) std::erase_if(map, [&](const auto& e) { return !holds_id(keep, keep.size(), e.first); });
}

// The rows of `rows` that the sorted `kept` does not hold, into `out`, in the order of `rows`.
void rows_not_in(std::vector<std::uint64_t>& out, const std::vector<std::uint64_t>& rows, const std::vector<std::uint64_t>& kept) {
  out.clear();
  // Rows that mounted with rising ids, as a list's mostly are, take one merge with `kept`.
  if (std::ranges::adjacent_find(rows, std::ranges::greater_equal{}) == rows.end()) {
    std::ranges::set_difference(rows, kept, std::back_inserter(out));
    return;
  }
  for (const std::uint64_t row : rows) {
    if (!holds_id(kept, kept.size(), row)) out.push_back(row);
  }
}

// The value the records, sorted by row id, hold for `id`, NaN when none.
float value_or_nan(const std::vector<std::pair<std::uint64_t, float>>& records, std::uint64_t id) {
  const auto at = std::ranges::lower_bound(records, id, {}, &std::pair<std::uint64_t, float>::first);
  return at == records.end() || at->first != id ? std::numeric_limits<float>::quiet_NaN() : at->second;
}

// How far the last paint moved the row to keep it stuck to its scroller's edge: the part of it
// that lies beyond that edge. The paint's lists follow the previous arena.
float stuck_shift_of(std::span<const types::Node> old, const std::vector<float>& shifts, types::NodeId row) {
  for (std::size_t k = 0; k < old.size() && k < shifts.size(); ++k) {
    if (old[k].id == row) return std::max(shifts[k], 0.0F);
  }
  return 0.0F;
}

}  // namespace

void CommitSteps::commit_growth_stacks(RuntimeCore& rt, const StepContext& step, bool first, std::uint32_t list_flags) {
  const bool stacked = (list_flags & types::Node::row_stack) != 0;
  const std::size_t count = stacked ? std::min(rt.arena_.nodes.size(), rt.commit_.retained_tree.nodes.size()) : 0;
  records::Growth::GrowthScratch& scratch = rt.growth_.growth_scratch;
  std::vector<std::uint64_t>& tracked = scratch.tracked;
  tracked.clear();
  scratch.tracks.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    const types::Node& owner = rt.arena_.nodes[i];
    if ((owner.flags & types::Node::row_stack) == 0 || !owner.cold || !owner.cold->growth || owner.leaving) continue;
    const el::GrowthSpec& spec = *owner.cold->growth;
    const el::El& element = rt.commit_.retained_tree.nodes[i].element();
    const std::size_t stack_tracks = scratch.tracks.size();
    // 1. The stack, taken out while it is worked on.
    auto taken = rt.growth_.stacks.extract(owner.id);
    const bool had = !taken.empty() && !step.snap;
    types::Stack stack = taken.empty() ? types::Stack{} : std::move(taken.mapped());
    const auto list = std::ranges::find(rt.virtual_rows_.virtual_lists, *owner.path, &std::pair<std::string, el::virtual_list::VirtualList>::first);
    const bool virtual_rows = list != rt.virtual_rows_.virtual_lists.end();
    // 2. The width: a width change reflows the rows, whose heights hold until the fold window
    // ends.
    const float width = owner.box.width();
    const bool animated = had && !first && !rt.window_.reduced_motion;
    if (animated && std::fabs(width - stack.width) > kWidthChange) {
      stack.fold_window = {rt.clock_.now + kFoldOpens, rt.clock_.now + kFoldEnds};
      stack.held.clear();
      for (const std::uint64_t row : stack.rows) {
        if (const auto track = rt.growth_.row_tracks.find(row); track != rt.growth_.row_tracks.end()) stack.held[row] = track->second.current;
      }
    } else if (!animated || !stack.folding(rt.clock_.now)) {
      stack.fold_window = {0.0, 0.0};
      stack.held.clear();
    }
    stack.width = width;
    // 3. The gap and the viewport; the space before the first row and after the last follow the
    // rows below.
    stack.gap = el::virtual_list::gap_y(element.style);
    stack.viewport = {owner.box.width(), owner.box.height()};
    // 4 and 5. The rows, and each row's track, which follows its laid-out height; without motion
    // it rests there at once.
    const bool instant = !had || rt.window_.reduced_motion || spec.kind == 2;
    const growth::Params params = rt.growth_params(spec);
    const float min_duration = step.transition ? 1.15F * step.transition->first : 0.0F;
    const growth::OwnSpring own_spring{};
    // The tops and heights of the rows listed at the last commit, before the rows that stay
    // take their new ones; only the fold hold and the reorder read them.
    std::vector<float>& old_tops = scratch.old_tops;
    std::vector<float>& old_heights = scratch.old_heights;
    old_tops.clear();
    old_heights.clear();
    const bool reorders = animated && spec.kind != 2;
    for (const std::uint64_t row : (had && !virtual_rows) || reorders ? std::span(stack.rows) : std::span<std::uint64_t>{}) {
      old_tops.push_back(value_or_nan(stack.tops, row));
      old_heights.push_back(value_or_nan(stack.heights, row));
    }
    std::vector<std::uint64_t>& ids = scratch.ids;
    ids.clear();
    // Only the rows laid out now keep a top and a height, sorted by row id. A list's rows mostly
    // come in rising id order, and then are written as they come.
    stack.tops.clear();
    stack.heights.clear();
    bool by_id = true;
    rt.growth_.fold_notes.lifted.clear();
    rt.growth_.fold_notes.hidden.clear();
    rt.growth_.fold_notes.moved.clear();
    const bool folding = animated && stack.folding(rt.clock_.now);
    std::optional<std::uint32_t> first_row;
    std::optional<std::uint32_t> last_row;
    // The rows are the direct children; a virtual list tracks the rows of its window, which lie
    // in list order: each is looked for right after the one before it.
    std::size_t next_row = virtual_rows ? list->second.start() : 0;
    for (std::uint32_t r = i + 1; r < count && rt.arena_.nodes[r].parented() && rt.arena_.nodes[r].parent >= i; ++r) {
      if (rt.arena_.nodes[r].parent != i || rt.arena_.nodes[r].leaving) continue;
      if (virtual_rows) {
        el::virtual_list::VirtualList& feed = list->second;
        const auto at = rt.arena_.nodes[r].key ? feed.index_near(*rt.arena_.nodes[r].key, rt.arena_.nodes[r].id.value, next_row) : std::nullopt;
        if (!at || !feed.is_mounted_at(*at)) continue;
        next_row = *at + 1;
      }
      if (!first_row) first_row = r;
      last_row = r;
      const std::uint64_t row = rt.arena_.nodes[r].id.value;
      by_id = by_id && (ids.empty() || ids.back() < row);
      ids.push_back(row);
      stack.tops.emplace_back(row, rt.arena_.nodes[r].box.y0 - owner.box.y0);
      stack.heights.emplace_back(row, rt.arena_.nodes[r].box.height());
      const bool streaming = rt.arena_.nodes[r].cold && rt.arena_.nodes[r].cold->growth && rt.arena_.nodes[r].cold->growth->kind == 1;
      // A text still streaming in shows its last line's height only as the line fills; a row that
      // streams nothing has no lag to look up.
      const bool live = streaming || (rt.arena_.nodes[r].text && rt.arena_.nodes[r].text->live);
      const float laid = std::max(rt.arena_.nodes[r].box.height() - (live ? CommitSteps::stream_lag_of(rt, r) : 0.0F), 0.0F);
      float target = laid;
      // A new track is made only for a row that has none.
      auto at = rt.growth_.row_tracks.find(row);
      const bool fresh = at == rt.growth_.row_tracks.end();
      if (fresh) at = rt.growth_.row_tracks.emplace(row, growth::GrowTrack::at(target, min_duration, streaming, false)).first;
      growth::GrowTrack& track = at->second;
      track.set_kind(streaming, false, own_spring);
      if (fresh) stack.fold_at[row] = rt.clock_.now + kFoldable;
      const auto held = stack.held.empty() ? stack.held.end() : stack.held.find(row);
      if (held != stack.held.end()) target = std::max(held->second, target);
      if (instant) {
        if (!fresh && (track.target != target || !track.at_rest())) {
          track = growth::GrowTrack::at(target, min_duration, streaming, false);
          stack.slides.land(row);
        }
      } else if (std::fabs(target - track.target) > kHeightTolerance) {
        const float was = track.target;
        stack.slides.land(row);
        track.min_duration = params.duration;
        // A row that grows while the fold window holds it rides up by what it lifts.
        if (folding && held != stack.held.end() && target > was && track.lift() > 0.0F) {
          rt.growth_.fold_notes.lifted.push_back({r, std::max(laid - held->second, 0.0F)});
        }
        track.retarget(target);
        rt.growth_.fold_notes.moved.push_back(row);
        // A row that shrinks while it still shows taller hides the difference above it, so that
        // its bottom, and what follows it, stays where it is.
        if (target < was - kHeightTolerance && track.current > track.target + kTaller) {
          rt.growth_.fold_notes.hidden.emplace_back(r, track.current - track.target);
          track.hide_above(stuck_shift_of(rt.commit_.old_nodes_view, rt.paint_.paint_scratch.stuck_shift, rt.arena_.nodes[r].id));
          if (rt.arena_.nodes[r].path) rt.growth_.hidden_above.insert_or_assign(row, *rt.arena_.nodes[r].path);
        }
      }
      if (!stack.leaving.empty()) stack.leaving.erase(row);
      scratch.tracks.push_back(&track);
    }
    tracked.insert(tracked.end(), ids.begin(), ids.end());
    stack.first_top = first_row ? rt.arena_.nodes[*first_row].box.y0 - owner.box.y0 : 0.0F;
    stack.bottom_gap = last_row ? owner.box.y1 - rt.arena_.nodes[*last_row].box.y1 : 0.0F;
    stack.lead = stack.first_top;
    stack.trail = stack.bottom_gap;
    // Rows out of id order are sorted once, with their records.
    if (by_id) {
      scratch.sorted.assign(ids.begin(), ids.end());
    } else {
      std::vector<records::Growth::GrowthScratch::Laid>& laid_rows = scratch.laid;
      laid_rows.clear();
      for (std::size_t k = 0; k < ids.size(); ++k) laid_rows.push_back({ids[k], stack.tops[k].second, stack.heights[k].second});
      std::ranges::sort(laid_rows, {}, &records::Growth::GrowthScratch::Laid::row);
      scratch.sorted.resize(laid_rows.size());
      for (std::size_t k = 0; k < laid_rows.size(); ++k) {
        const records::Growth::GrowthScratch::Laid& l = laid_rows[k];
        scratch.sorted[k] = l.row;
        stack.tops[k] = {l.row, l.top};
        stack.heights[k] = {l.row, l.height};
      }
    }
    rows_not_in(scratch.dropped, stack.rows, scratch.sorted);
    // Rows that kept their place in the list but changed order among the others record how far
    // they jumped, so that their motion can glide them from where they were.
    measure_reorder(stack, ids, old_heights, reorders);
    // 6. Fold hold: the row that was at the top of the viewport stays where it showed, so the
    // scroll offset takes whatever grew, came or went above it. A virtual list's own anchor does
    // this already, and a scroller that follows its bottom holds its end instead.
    // Rows above that row are out of sight: they land at their heights, so that what is drawn
    // below them does not slide.
    std::optional<std::size_t> anchor;
    const std::optional<std::uint32_t> scroller = fold_scroller(rt.arena_.nodes, rt.commit_.retained_tree, i);
    if (had && !virtual_rows && scroller) {
      const auto st = rt.scrolling_.scrolls.find(rt.arena_.nodes[*scroller].id);
      if (st != rt.scrolling_.scrolls.end() && !st->second.pinned && !st->second.hold && st->second.y > 0.0) {
        const double top = st->second.y - stack.origin;
        for (std::size_t k = 0; k < stack.rows.size(); ++k) {
          const std::uint64_t row = stack.rows[k];
          const float was = old_tops[k];
          const float laid_then = old_heights[k];
          const float now_top = value_or_nan(stack.tops, row);
          if (std::isnan(was) || std::isnan(laid_then) || std::isnan(now_top) || was + laid_then <= top) continue;
          st->second.y = std::max(st->second.y + (now_top - was), 0.0);
          anchor = k;
          for (const std::uint64_t above : ids) {
            if (above == row) break;
            growth::GrowTrack& track = rt.growth_.row_tracks.at(above);
            track = growth::GrowTrack::at(track.target, track.min_duration, track.streaming, track.smooth);
            stack.slides.land(above);
          }
          break;
        }
      }
      stack.origin = owner.box.y0 - rt.arena_.nodes[*scroller].box.y0;
    }
    // 7 to 9.
    CommitSteps::commit_hidden_rows(rt, scroller);
    CommitSteps::commit_lifted_rows(rt, scroller);
    CommitSteps::reveal_entering_last_row(rt, i, scroller, last_row);
    // Rows that went fold away in place unless nothing may move; a virtual list's rows that
    // scrolled out of its window simply go. Only that search needs the tracked rows sorted here.
    const bool fold_away = !instant && !virtual_rows;
    if (fold_away) sort_once(tracked);
    const std::size_t tracked_sorted = tracked.size();
    bool went_in = false;
    for (std::size_t k = 0; fold_away && k < stack.rows.size(); ++k) {
      const std::uint64_t row = stack.rows[k];
      if (holds_id(tracked, tracked_sorted, row)) continue;
      const auto track = rt.growth_.row_tracks.find(row);
      if (track == rt.growth_.row_tracks.end() || (anchor && k < *anchor)) continue;
      // After the nearest earlier row that stays.
      auto place = ids.begin();
      for (std::size_t b = k; b-- > 0;) {
        if (const auto kept = std::ranges::find(ids, stack.rows[b]); kept != ids.end()) {
          place = kept + 1;
          break;
        }
      }
      ids.insert(place, row);
      went_in = true;
      stack.leaving.try_emplace(row, rt.clock_.scene_time);
      tracked.push_back(row);
      scratch.tracks.push_back(&track->second);
    }
    CommitSteps::commit_fold_holds(rt, i, stack, scroller, ids, virtual_rows ? &list->second : nullptr);
    // 10. Only the current rows keep their records; the old list's storage serves the next stack.
    // These records hold only rows of the last list or of this one, so the rows of the last list
    // that are not listed now are the ones to drop.
    // Unless rows that went were put back in, the list is the one sorted above, and the rows to
    // drop are the ones found there.
    std::swap(stack.rows, ids);
    if (went_in) {
      sort_ids(scratch.sorted, stack.rows);
      rows_not_in(scratch.dropped, ids, scratch.sorted);
    }
    drop_rows(stack.fold_at, scratch.dropped, scratch.sorted);
    drop_rows(stack.held, scratch.dropped, scratch.sorted);
    drop_rows(stack.leaving, scratch.dropped, scratch.sorted);
    stack.slides.keep(stack.rows);
    stack.has_rows = !stack.rows.empty();
    stack.growing = std::ranges::any_of(std::span(scratch.tracks).subspan(stack_tracks),
                                        [](const growth::GrowTrack* t) { return t->current + 1.0F / 128.0F < t->target; });
    rt.growth_.stacks.insert_or_assign(owner.id, std::move(stack));
  }
  // Row tracks go with their rows: the rows tracked at the last commit and not now, unless some
  // other writer added tracks, when every track is checked.
  sort_once(tracked);
  tracked.erase(std::ranges::unique(tracked).begin(), tracked.end());
  scratch.dropped.clear();
  std::ranges::set_difference(scratch.last_tracked, tracked, std::back_inserter(scratch.dropped));
  drop_rows(rt.growth_.row_tracks, scratch.dropped, tracked);
  scratch.last_tracked.assign(tracked.begin(), tracked.end());
  // A row leaves the hidden-above table once its hide has run out, and the riding map with its track.
  std::erase_if(rt.growth_.hidden_above, [&](const auto& e) {
    const auto track = rt.growth_.row_tracks.find(e.first);
    return track == rt.growth_.row_tracks.end() || !track->second.lifting || track->second.lift_slope != -1.0F;
  });
  std::erase_if(rt.growth_.riding, [&](const auto& e) { return !rt.growth_.row_tracks.contains(e.first); });
}

float CommitSteps::stream_lag_of(const RuntimeCore& rt, std::uint32_t row) {
  const types::Node& node = rt.arena_.nodes[row];
  const bool streams = (node.text && node.text->live) || (node.cold && node.cold->growth && node.cold->growth->kind == 1);
  if (!streams || row >= rt.layout_.text_layouts.size() || !rt.layout_.text_layouts[row] || row >= rt.layout_.layouts.size()) return 0.0F;
  const float content = std::max(node.box.width() - rt.layout_.layouts[row].insets[0] - rt.layout_.layouts[row].insets[2], 0.0F);
  return std::max(text::line_metrics::stream_height_lag(*rt.layout_.text_layouts[row], content * rt.window_.pixel_scale, rt.window_.pixel_scale), 0.0F);
}

void CommitSteps::commit_hidden_rows(RuntimeCore& rt, std::optional<std::uint32_t> scroller) {
  if (!scroller || rt.growth_.fold_notes.hidden.empty()) return;
  float total = 0.0F;
  for (const auto& [row, amount] : rt.growth_.fold_notes.hidden) total += amount;
  // The offset above the viewport is the room a hide can take without moving what shows; what it
  // cannot take is the share each hidden row still folds in view.
  const auto st = rt.scrolling_.scrolls.find(rt.arena_.nodes[*scroller].id);
  const float room = st == rt.scrolling_.scrolls.end() ? 0.0F : static_cast<float>(st->second.y);
  if (!(total > 1.0F && total > room)) return;
  const float share = 1.0F - std::max(room, 0.0F) / total;
  for (const auto& [row, amount] : rt.growth_.fold_notes.hidden) rt.growth_.row_tracks.at(rt.arena_.nodes[row].id.value).fold_share = share;
}

void CommitSteps::commit_lifted_rows(RuntimeCore& rt, std::optional<std::uint32_t> scroller) {
  if (!scroller || rt.growth_.fold_notes.lifted.empty() || !rt.arena_.nodes[*scroller].path) return;
  const auto st = rt.scrolling_.scrolls.find(rt.arena_.nodes[*scroller].id);
  const bool pinned = (st != rt.scrolling_.scrolls.end() && st->second.pinned) || rt.commit_.retained_tree.nodes[*scroller].element().scroll_kind == 1;
  for (const records::Growth::FoldNotes::Lifted& lifted : rt.growth_.fold_notes.lifted) {
    const types::Node& node = rt.arena_.nodes[lifted.row];
    growth::GrowTrack& track = rt.growth_.row_tracks.at(node.id.value);
    const float lift = track.lift();
    // A list that follows its bottom keeps the row where it shows while it rides up: the keep
    // holds what the row has still to grow, and rides the row's growth down to nothing.
    if (pinned && node.path) {
      const std::string& path = *node.path;
      std::erase_if(rt.scrolling_.keeps, [&](const sticky::Keep& k) { return k.key == path; });
      sticky::Keep keep;
      keep.key = path;
      keep.container = *rt.arena_.nodes[*scroller].path;
      keep.offset = track.target - track.current;
      keep.rides = path;
      rt.scrolling_.keeps.push_back(std::move(keep));
      rt.growth_.riding.insert_or_assign(node.id.value, path);
      track.ride = 1;
      track.ride_factor = 1.0F;
    }
    track.ride_up(lift + lifted.excess);
  }
}

namespace {

// Where paint draws row `at` of the stack this frame, in layout coordinates: the rows one below
// the other at the heights their tracks show, from the list's top, or in a virtual list from its
// first mounted row. None when the row is not drawn.
std::optional<float> painted_row_top(const RuntimeCore& rt, std::uint32_t owner, const types::Stack& stack, std::span<const std::uint64_t> rows,
                                     std::uint64_t at, bool windowed) {
  float acc = rt.arena().nodes[owner].box.y0 + stack.lead;
  bool started = !windowed;
  bool first = true;
  for (const std::uint64_t row : rows) {
    const auto track = rt.growth().row_tracks.find(row);
    if (track == rt.growth().row_tracks.end()) continue;
    const auto node = rt.arena().id_index.find(types::NodeId{row});
    const bool live = node != rt.arena().id_index.end() && node->second < rt.arena().nodes.size();
    if (!started) {
      if (!live) continue;
      acc = rt.arena().nodes[node->second].box.y0;
      started = true;
    } else if (!first) {
      acc += stack.gap;
    }
    first = false;
    if (row == at) return live ? std::optional(acc) : std::nullopt;
    acc += track->second.current;
  }
  return std::nullopt;
}

bool contains(const render::Vec4& box, const action::Point& p) {
  return p.x >= box[0] && p.x < box[0] + box[2] && p.y >= box[1] && p.y < box[1] + box[3];
}

}  // namespace

void CommitSteps::commit_fold_holds(RuntimeCore& rt, std::uint32_t stack_at, const types::Stack& stack, std::optional<std::uint32_t> scroller,
                                    std::span<const std::uint64_t> rows, const el::virtual_list::VirtualList* list) {
  const std::vector<std::uint64_t>& moved = rt.growth_.fold_notes.moved;
  if (!scroller || moved.empty() || !rt.arena_.nodes[*scroller].path) return;
  const auto st = rt.scrolling_.scrolls.find(rt.arena_.nodes[*scroller].id);
  if (st == rt.scrolling_.scrolls.end() || st->second.pinned || st->second.hold) return;
  // The last paint drew the previous arena: where the scroller and the anchor showed then.
  const std::span<const types::Node> old = rt.commit_.old_nodes_view;
  const std::vector<render::Vec4>& screen = rt.paint_.paint_scratch.screen;
  if (screen.size() < old.size()) return;
  const auto old_at = [&](types::NodeId id) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < old.size(); ++k) {
      if (old[k].id == id) return k;
    }
    return std::nullopt;
  };
  const std::optional<std::size_t> old_scroller = old_at(rt.arena_.nodes[*scroller].id);
  if (!old_scroller) return;
  // The anchor: the row under the pointer, else the row a virtual list keeps in place.
  std::optional<std::uint64_t> anchor;
  std::optional<std::size_t> old_anchor;
  if (rt.pointer_.pointer && contains(screen[*old_scroller], *rt.pointer_.pointer)) {
    for (std::size_t k = 0; k < old.size() && !anchor; ++k) {
      if (contains(screen[k], *rt.pointer_.pointer) && std::ranges::find(rows, old[k].id.value) != rows.end()) {
        anchor = old[k].id.value;
        old_anchor = k;
      }
    }
  }
  if (!anchor && list && list->anchor()) {
    for (std::uint32_t r = stack_at + 1; r < rt.arena_.nodes.size() && rt.arena_.nodes[r].parented() && rt.arena_.nodes[r].parent >= stack_at; ++r) {
      if (rt.arena_.nodes[r].parent != stack_at || !rt.arena_.nodes[r].key || *rt.arena_.nodes[r].key != list->anchor()->key) continue;
      anchor = rt.arena_.nodes[r].id.value;
      old_anchor = old_at(rt.arena_.nodes[r].id);
      break;
    }
  }
  if (!anchor || !old_anchor) return;
  const auto anchor_node = rt.arena_.id_index.find(types::NodeId{*anchor});
  if (anchor_node == rt.arena_.id_index.end() || !rt.arena_.nodes[anchor_node->second].path) return;
  const auto place = std::ranges::find(rows, *anchor);
  // The rows above the anchor whose tracks head for a new height: a hold follows each of them.
  // Paint stacks the rows at the heights their tracks show, so a row that folds pulls the anchor
  // up as much as one that grows pushes it down; a row that rides up keeps its content itself.
  std::vector<std::uint64_t> above;
  for (const std::uint64_t row : moved) {
    const auto at = std::ranges::find(rows, row);
    const auto track = rt.growth_.row_tracks.find(row);
    if (at >= place || track == rt.growth_.row_tracks.end() || track->second.holding) continue;
    const auto node = rt.arena_.id_index.find(types::NodeId{row});
    if (node != rt.arena_.id_index.end() && rt.arena_.nodes[node->second].path) above.push_back(row);
  }
  if (above.empty()) return;
  // What this commit has moved the anchor by so far, against where it showed: the first hold
  // takes it back, and from here on the holds follow their tracks.
  const std::optional<float> top = painted_row_top(rt, stack_at, stack, rows, *anchor, list != nullptr);
  if (!top) return;
  const float now = *top - rt.arena_.nodes[*scroller].box.y0 - static_cast<float>(st->second.y);
  const float was = screen[*old_anchor][1] - screen[*old_scroller][1];
  // Applied as the holds' offsets are: positive moves the content down, towards the start.
  float correction = was - now;
  const std::string& container = *rt.arena_.nodes[*scroller].path;
  const std::string& anchor_path = *rt.arena_.nodes[anchor_node->second].path;
  for (const std::uint64_t row : above) {
    const std::string& name = *rt.arena_.nodes[rt.arena_.id_index.at(types::NodeId{row})].path;
    rt.growth_.row_tracks.at(row).fold_share = 1.0F;
    rt.growth_.growth_names.insert_or_assign(types::NodeId{row}, name);
    float offset = std::exchange(correction, 0.0F);
    for (const motion::FoldHold& hold : rt.growth_.fold_holds) {
      if (hold.track == name) offset += hold.offset;
    }
    std::erase_if(rt.growth_.fold_holds, [&](const motion::FoldHold& hold) { return hold.track == name; });
    rt.growth_.fold_holds.push_back(motion::FoldHold{container, name, anchor_path, offset});
  }
}

void CommitSteps::reveal_entering_last_row(RuntimeCore& rt, std::uint32_t stack, std::optional<std::uint32_t> scroller,
                                           std::optional<std::uint32_t> last) {
  if (!scroller || !last || rt.scrolling_.reveals.empty() || !rt.presence_.entered_now.contains(rt.arena_.nodes[*last].id) || !rt.arena_.nodes[*last].path) return;
  const std::string& container = *rt.arena_.nodes[*scroller].path;
  // A reveal of the stack, or of what holds it inside that scroller, goes on to the row that
  // arrived last, which the scene has not drawn yet.
  for (sticky::Reveal& reveal : rt.scrolling_.reveals) {
    if (reveal.container != container) continue;
    for (std::uint32_t at = stack; at != *scroller && rt.arena_.nodes[at].parented() && rt.arena_.nodes[at].parent < at; at = rt.arena_.nodes[at].parent) {
      if (rt.arena_.nodes[at].named(reveal.key)) {
        reveal.key = *rt.arena_.nodes[*last].path;
        break;
      }
    }
  }
}

}  // namespace kivra::runtime
