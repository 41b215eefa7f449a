// The frame's row growth: each growth list's rows step towards their heights in fixed sub-steps of
// 1/240 s, rows that leave collapse and go, content slides spring back, and what a row lifts is
// moved into the scroller around its list so that the content on screen does not jump; sticky
// keeps that ride a row move with it.

#include <algorithm>
#include <cmath>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/motion/steps.hpp"

namespace kivra::runtime {
namespace {

constexpr float kSettled = 1.0F / 128.0F;
constexpr float kSettledSpeed = 0.5F;
constexpr float kTrailing = 0.01F;
constexpr std::uint32_t kMostSteps = 240;

const el::GrowthSpec* growth_settings(const types::Node& node) {
  return node.cold && node.cold->growth ? &*node.cold->growth : nullptr;
}

}  // namespace

bool RuntimeCore::step_motion_tracks(float dt) {
  bool result = MotionSteps::step_growth(*this, dt);
  if (growth_.stacks.empty()) return result;
  // Sub-steps of the frame's time with what the last frame left; past 240 the rest is dropped.
  const float s = dt + growth_.growth_remainder;
  const auto k = static_cast<std::uint32_t>(std::max(std::floor(s / growth::kStep), 0.0F));
  growth_.growth_remainder = s - static_cast<float>(k) / 240.0F;
  const std::uint32_t n = std::min(k, kMostSteps);
  struct Lift {
    std::uint32_t owner;
    std::uint64_t row;
    float amount;
  };
  std::vector<Lift> lifts;
  // (row id, how far keeps riding it move)
  std::vector<std::pair<std::uint64_t, float>> rides;
  for (auto& [owner, stack] : growth_.stacks) {
    const auto at = arena_.id_index.find(owner);
    if (at == arena_.id_index.end() || at->second >= arena_.nodes.size()) continue;
    const el::GrowthSpec* spec = growth_settings(arena_.nodes[at->second]);
    if (spec == nullptr || (stack.rows.empty() && stack.pending.empty())) continue;
    const growth::Params params = growth_params(*spec);
    const auto spring = kivra_motion::spring::Spring::new_(params.duration, params.bounce);
    bool growing = !stack.pending.empty();
    bool moving = growing;
    for (std::size_t j = 0; j < stack.rows.size(); ++j) {
      const std::uint64_t row = stack.rows[j];
      const auto found = growth_.row_tracks.find(row);
      if (found == growth_.row_tracks.end()) continue;
      growth::GrowTrack& track = found->second;
      const float before = track.current;
      if (const auto leaves = stack.leaving.find(row); leaves != stack.leaving.end() && clock_.scene_time >= leaves->second) {
        if (window_.reduced_motion) {
          track = growth::GrowTrack::at(0.0F, 0.0F, false, false);
        } else {
          track.retarget(0.0F);
        }
      }
      const bool next_to_last = j + 2 == stack.rows.size();
      for (std::uint32_t i = 0; i < n; ++i) {
        if (!stack.pending.empty() &&
            stack.pending_from <= clock_.scene_time - growth_.growth_remainder - static_cast<double>(n - i) / 240.0) {
          if (const auto wait = stack.pending.find(row); wait != stack.pending.end()) {
            track.retarget(wait->second);
            stack.pending.erase(wait);
          }
        }
        track.step(params, next_to_last);
      }
      if (track.fold_share) MotionSteps::feed_fold_holds(*this, row, track, before);
      // What a finished hold lifted is handed to the scroller.
      if (const float lift = std::exchange(track.lifted_total, 0.0F); lift > 0.0F) lifts.push_back({at->second, row, lift});
      if (track.ride != 0) {
        rides.emplace_back(row, (before - track.current) * track.ride_factor);
        if (!growth_unsettled(track)) track.ride = 0;
      }
      stack.grown += std::max(track.current - before, 0.0F);
      const bool row_moves = std::fabs(track.current - track.target) > kSettled || std::fabs(track.velocity) > kSettledSpeed ||
                             std::fabs(track.current - before) > 0.00001F || track.edge > kTrailing;
      const bool slides_left = stack.slides.step(spring, row, track, n);
      growing = growing || track.current + kSettled < track.target;
      moving = moving || row_moves || slides_left;
    }
    // Rows that finished collapsing go with their tracks; rows still listed stay.
    std::erase_if(stack.rows, [&](std::uint64_t row) {
      if (!stack.leaving.contains(row)) return false;
      const auto found = growth_.row_tracks.find(row);
      if (found != growth_.row_tracks.end() && !(found->second.current <= 0.01F && found->second.target <= 0.0F)) return false;
      if (found != growth_.row_tracks.end()) growth_.row_tracks.erase(found);
      return true;
    });
    std::erase_if(stack.leaving, [&](const auto& entry) { return std::ranges::find(stack.rows, entry.first) == stack.rows.end(); });
    stack.slides.keep(stack.rows);
    stack.growing = growing;
    // The stack's own track, stepped just before, keeps it busy too.
    stack.moving = stack.moving || moving;
    result = result || moving;
  }
  // A lift moves the content of the nearest vertical scroller by as much, unless that scroller is
  // held; its kept positions above the row move back by the same amount.
  for (const Lift& lift : lifts) {
    std::uint32_t up = lift.owner;
    std::optional<std::uint32_t> scroller;
    while (arena_.nodes[up].parented() && arena_.nodes[up].parent < up) {
      up = arena_.nodes[up].parent;
      if (up >= commit_.retained_tree.nodes.size()) break;
      const el::El& e = commit_.retained_tree.nodes[up].element();
      if (e.scroll_kind != 2 && e.scroll_axis != 1) {
        scroller = up;
        break;
      }
    }
    if (!scroller) continue;
    const auto st = scrolling_.scrolls.find(arena_.nodes[*scroller].id);
    if (st == scrolling_.scrolls.end() || st->second.hold) continue;
    st->second.y += lift.amount;
    // The content grew by the lift before the next layout measures it: the range follows the offset
    // so that nothing clamps it back in between.
    st->second.y_max = std::max(st->second.y_max, st->second.y);
    const auto row = arena_.id_index.find(types::NodeId{lift.row});
    if (row == arena_.id_index.end()) continue;
    for (sticky::Keep& keep : scrolling_.keeps) {
      if (keep.container != *arena_.nodes[*scroller].path) continue;
      const std::optional<std::uint32_t> kept = find_path(keep.key);
      if (kept && *kept <= row->second) keep.offset -= lift.amount;
    }
  }
  if (!rides.empty() && !growth_.riding.empty()) MotionSteps::ride_sticky_keeps(*this, rides);
  return result;
}

void MotionSteps::feed_fold_holds(RuntimeCore& rt, std::uint64_t row, growth::GrowTrack& track, float before) {
  const auto name = rt.growth_.growth_names.find(types::NodeId{row});
  if (name != rt.growth_.growth_names.end()) {
    const float moved = (before - track.current) * *track.fold_share;
    for (motion::FoldHold& hold : rt.growth_.fold_holds) {
      if (hold.track == name->second) hold.offset += moved;
    }
  }
  // A track at rest has nothing more to pass on.
  if (track.at_rest()) {
    track.fold_share.reset();
    if (name != rt.growth_.growth_names.end()) rt.growth_.growth_names.erase(name);
  }
}

void MotionSteps::apply_fold_holds(RuntimeCore& rt) {
  for (motion::FoldHold& hold : rt.growth_.fold_holds) {
    const float offset = std::exchange(hold.offset, 0.0F);
    const auto id = rt.arena_.path_ids.find(hold.container);
    if (offset == 0.0F || id == rt.arena_.path_ids.end()) continue;
    const auto st = rt.scrolling_.scrolls.find(id->second);
    if (st == rt.scrolling_.scrolls.end() || st->second.pinned || st->second.hold) continue;
    // A row above the anchor that grew moved it down by as much: the content moves back up.
    st->second.y = std::max(st->second.y - static_cast<double>(offset), 0.0);
    st->second.y_max = std::max(st->second.y_max, st->second.y);
  }
  // A name whose row went with its track names nothing; a hold whose track has come to rest, or
  // gone, has done its work.
  std::erase_if(rt.growth_.growth_names, [&](const auto& entry) {
    const auto track = rt.growth_.row_tracks.find(entry.first.value);
    return track == rt.growth_.row_tracks.end() || !track->second.fold_share;
  });
  std::erase_if(rt.growth_.fold_holds, [&](const motion::FoldHold& hold) {
    if (!hold.track) return false;
    for (const auto& [id, name] : rt.growth_.growth_names) {
      if (name != *hold.track) continue;
      const auto track = rt.growth_.row_tracks.find(id.value);
      if (track != rt.growth_.row_tracks.end() && track->second.fold_share) return false;
    }
    return true;
  });
}

void MotionSteps::ride_sticky_keeps(RuntimeCore& rt, std::span<const std::pair<std::uint64_t, float>> rides) {
  for (const auto& [row, delta] : rides) {
    const auto name = rt.growth_.riding.find(row);
    if (name == rt.growth_.riding.end()) continue;
    for (sticky::Keep& keep : rt.scrolling_.keeps) {
      if (keep.rides != name->second) continue;
      // The keep's offset is in painted points: the row's change is scaled as its scroller is drawn.
      const std::optional<std::uint32_t> scroller = rt.find_path(keep.container);
      const float scale = scroller && *scroller < rt.paint_.paint_scratch.painted_scale.size() ? rt.paint_.paint_scratch.painted_scale[*scroller] : 1.0F;
      keep.offset += delta * scale;
    }
  }
}

std::optional<double> MotionSteps::growth_extent(const RuntimeCore& rt, std::uint32_t node) {
  if (node >= rt.arena_.nodes.size() || growth_settings(rt.arena_.nodes[node]) == nullptr) return std::nullopt;
  const auto stack = rt.growth_.stacks.find(rt.arena_.nodes[node].id);
  if (stack == rt.growth_.stacks.end()) return std::nullopt;
  double sum = 0.0;
  std::size_t measured = 0;
  for (const std::uint64_t row : stack->second.rows) {
    const auto track = rt.growth_.row_tracks.find(row);
    if (track == rt.growth_.row_tracks.end()) continue;
    sum += track->second.current;
    ++measured;
  }
  const double gaps = measured > 1 ? static_cast<double>(measured - 1) * stack->second.gap : 0.0;
  return sum + stack->second.lead + gaps + stack->second.trail;
}

}  // namespace kivra::runtime
