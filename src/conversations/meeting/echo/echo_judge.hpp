#pragma once
// What the final transcript asks of the echo measurement of a meeting's two tracks: it is fed
// each track's audio on the meeting clock while the track is read (system first), then gives the
// microphone's bleed mask and a three-valued verdict over a time range. `metered_echo` is the
// level meter of both tracks; `undecided_echo` answers "undecided" and no mask, so that the text
// similarity alone decides.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "meeting/manifest.hpp"

namespace tavrin::meeting::echo {

enum class Verdict : std::uint8_t { bleed = 0, own_speech = 1, undecided = 2 };

class EchoJudge {
 public:
  virtual ~EchoJudge() = default;
  // Forgets the track's level history and the cached lag estimates.
  virtual void clear(MeetingSource source) = 0;
  // Audio of the track starting at `at_ms` on the meeting clock.
  virtual void observe(MeetingSource source, std::uint64_t at_ms, std::span<const float> samples,
                       std::uint32_t rate) = 0;
  // One flag per 20 ms frame of the microphone over [start_ms, end_ms): true where it is only the
  // system audio picked up again. None: the gate cannot tell.
  virtual std::optional<std::vector<bool>> bleed_mask(std::uint64_t start_ms, std::uint64_t end_ms) = 0;
  virtual Verdict verdict(std::uint64_t start_ms, std::uint64_t end_ms) = 0;
};

// A judge without any measurement.
std::unique_ptr<EchoJudge> undecided_echo();
// The tracks' level meter with its bleed gate and range verdict.
std::unique_ptr<EchoJudge> metered_echo();
class EchoMeter;
// The same judge over a meter that its owner feeds (the live preview's); the meter must outlive
// the judge (which keeps its delay estimates in it), and `observe` and `clear` leave it alone.
std::unique_ptr<EchoJudge> judge_of(EchoMeter& meter);

// Makes the fresh judge of one meeting's final assembly.
using JudgeFactory = std::function<std::unique_ptr<EchoJudge>()>;

}  // namespace tavrin::meeting::echo
