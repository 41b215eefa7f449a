#pragma once
// Dates a stream's buffers by the frames it has delivered instead of by when each one arrived.
//
// A sound server may hand audio over in bursts: a large fragment, or a source that writes half a
// second at a time. Each burst arrives late and the one after it early, so dating every buffer by
// its own arrival turns the wait between two bursts into audio that seems lost. The clock counts
// the stream's frames from the earliest arrival it has seen (a buffer can arrive late, never
// before it was captured), and moves forward only when every buffer over a whole window came in
// later than the count says: frames that were really never delivered, as from a suspended source
// or an overflow. That step forward is the gap the next buffer's time shows.

#include <cstdint>
#include <deque>
#include <utility>

namespace tavrin::audio::device {

class SampleClock {
 public:
  // Longer than the longest pause between the bursts of a healthy stream; a real gap shows at
  // most this long after the audio resumes.
  static constexpr std::uint64_t kWindowNs = 1'000'000'000;

  explicit SampleClock(std::uint32_t rate, std::uint64_t window_ns = kWindowNs) : rate_(rate), window_ns_(window_ns) {}

  // The end of the next buffer of `frames` frames, which its arrival at host time `now_ns` dates
  // as ending at `arrived_end_ns`. Never later than `arrived_end_ns`.
  std::uint64_t end_ns(std::uint64_t arrived_end_ns, std::uint64_t frames, std::uint64_t now_ns);

 private:
  std::int64_t counted_ns() const;

  std::uint32_t rate_;
  std::uint64_t window_ns_;
  std::uint64_t frames_ = 0;
  bool started_ = false;
  std::uint64_t first_arrival_ns_ = 0;
  // Arrival end minus the counted frames' duration: when the first frame was heard, as far as
  // each buffer can tell.
  std::int64_t origin_ns_ = 0;
  std::deque<std::pair<std::uint64_t, std::int64_t>> window_;  // (arrival, origin it implied)
};

}  // namespace tavrin::audio::device
