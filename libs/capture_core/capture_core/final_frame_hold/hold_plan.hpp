#pragma once
// The plan of a final-frame hold, computed once from the movie box and then applied to it.

#include <cstddef>
#include <cstdint>
#include <variant>

#include "capture_core/final_frame_hold/boxes.hpp"
#include "capture_core/final_frame_hold/exact_time.hpp"

namespace capture_core::final_frame_hold {

struct HoldPlan {
  bool edit_list = false;
  std::uint64_t last_edit_duration = 0;  // movie timescale; only with an edit list
  std::int64_t held_media_end = 0;       // media timescale
  std::size_t video_track_index = 0;     // among all children of `moov`
  std::uint64_t video_end = 0;           // movie timescale
  std::uint64_t target_end = 0;          // movie timescale
  std::uint64_t movie_duration = 0;      // movie timescale
  std::int64_t media_hold = 0;           // media timescale
  std::uint32_t movie_timescale = 0;
  bool reordered = false;
};

struct LongEnough {
  ExactTime video_end;
};

// The plan, or where the video ends when it already reaches the target.
HoldResult<std::variant<HoldPlan, LongEnough>> plan_hold(const Mp4Box& moov, std::int64_t value, std::int32_t timescale);
// The header durations of the plan: `mvhd`, the video `tkhd` and last edit, and for video without
// reordered frames the lengthened last sample.
HoldResult<void> apply_hold_durations(Mp4Box& moov, const HoldPlan& plan);

}  // namespace capture_core::final_frame_hold
