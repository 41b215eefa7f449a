#pragma once
// The final-frame hold of a finished MP4 recording: its video is made to last until the end of
// its audio, or of the recorded duration, by holding the final frame, without re-encoding. Video
// without reordered frames gets a longer last sample; video with reordered frames gets one more
// H.264 picture that repeats the final frame. The change is written into a hidden copy beside the
// recording, checked, and renamed over it; on any failure the recording is left as it was.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <variant>
#include <vector>

#include "capture_core/final_frame_hold/error.hpp"
#include "capture_core/final_frame_hold/exact_time.hpp"

namespace capture_core::final_frame_hold {

// The video already lasts until the target end; nothing was written.
struct AlreadyLongEnough {
  ExactTime video_end;
};
// The recording was replaced: its video ended at `video_end` and ends at `held_end` now.
struct Held {
  ExactTime video_end;
  ExactTime held_end;
};
using FinalFrameHold = std::variant<AlreadyLongEnough, Held>;

enum class TrackKind : std::uint8_t { Video, Audio, Other };

// One track's time range on the movie timeline, in lowest terms.
struct TrackTiming {
  ExactTime start;
  ExactTime duration;
  TrackKind kind = TrackKind::Other;

  friend bool operator==(const TrackTiming&, const TrackTiming&) = default;
};

// Reads each track's time range from a movie, in track order.
using TimingReader = std::function<HoldResult<std::vector<TrackTiming>>(const std::filesystem::path&)>;

// The time ranges as the written movie box states them (see track_timing.hpp), checked against
// what libavformat opens.
HoldResult<std::vector<TrackTiming>> read_track_timing(const std::filesystem::path& path);

// Holds the final frame of the recording at `path` until its audio ends or, without audio, until
// value/timescale seconds (the duration the recorder reported). Blocks for the copy and the
// checks.
HoldResult<FinalFrameHold> hold_final_video_frame(const std::filesystem::path& path, std::int64_t value,
                                                  std::int32_t timescale);
// The same with the timing reader handed in, for tests that make the check see another movie.
HoldResult<FinalFrameHold> hold_final_video_frame(const std::filesystem::path& path, std::int64_t value,
                                                  std::int32_t timescale, const TimingReader& read_timing);

}  // namespace capture_core::final_frame_hold
