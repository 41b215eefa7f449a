#pragma once
// Speaker bleed on a meeting's microphone track. Without headphones the microphone also hears
// what the speakers play, a little later and quieter; to tell that from the user's own voice
// each track keeps a loudness level per 20 ms frame, the microphone's lag behind the system
// audio is estimated window by window (500 frames, 10 s), and the bleed's loudness relative to
// the system audio is measured. On those: the gate that marks the frames where the microphone
// only hears the speakers, and the verdict over one range of microphone speech.
//
// Frames are numbered from 0 at the meeting's time origin (frame = ms / 20). A lag L compares
// microphone frame k with system frame k - L. Levels are dB; -100 is silence or no frame.
// Plain computation: no input or output, one thread at a time.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace tavrin::meeting::echo {

inline constexpr float SILENT_DB = -100.0f;
inline constexpr std::int64_t WINDOW_FRAMES = 500;
inline constexpr std::size_t SYSTEM = 0;
inline constexpr std::size_t MICROPHONE = 1;

// One track's levels, fed with its samples as they come.
struct LevelTrack {
  std::vector<float> levels;
  std::uint64_t anchor_ms = 0;  // the time of the first sample counted since the last resync
  std::uint64_t counted = 0;    // samples since the anchor
  double frame_sum = 0;         // the current frame's sum of squares
  std::uint32_t frame_count = 0;
  std::uint32_t rate = 0;  // 0 until the first push

  void push(std::uint64_t t_ms, std::span<const float> samples, std::uint32_t rate);
};

struct DelayEstimate {
  bool found = false;
  float correlation = 0;  // meaningful only when found
  std::int64_t lag = 0;
  friend bool operator==(const DelayEstimate&, const DelayEstimate&) = default;
};

struct Correlation {
  std::size_t pairs = 0;
  float value = 0;
};

// The value at position round((n - 1) * q) of the ascending values; -100 for none.
float percentile(std::vector<float> values, double q);

class EchoMeter {
 public:
  // Adds the samples of `track` (SYSTEM or MICROPHONE) that begin at `t_ms`.
  void push(std::size_t track, std::uint64_t t_ms, std::span<const float> samples, std::uint32_t rate);

  const LevelTrack& track(std::size_t index) const { return tracks_[index]; }
  std::int64_t length(std::size_t index) const { return static_cast<std::int64_t>(tracks_[index].levels.size()); }
  float sys(std::int64_t frame) const { return level(SYSTEM, frame); }
  float mic(std::int64_t frame) const { return level(MICROPHONE, frame); }

  // The estimate for the window that holds the middle of [first, end), kept once that window's
  // data is complete.
  DelayEstimate estimate_delay(std::int64_t first, std::int64_t end);
  // Lags -15 to +30 over [a, b); `minimum` none takes every lag with enough pairs.
  DelayEstimate search_delay(std::int64_t a, std::int64_t b, std::optional<float> minimum) const;
  // Lags -500 to +500: every second lag over every second frame, then the three best refined.
  DelayEstimate search_delay_wide(std::int64_t a, std::int64_t b, float minimum) const;
  Correlation correlation_at(std::int64_t lag, std::int64_t a, std::int64_t b, std::int64_t step = 1) const;
  // The loudest system level around `centre`, 1.5 dB less per frame away.
  float decayed_peak_db(std::int64_t centre) const;
  // How many dB the microphone sits below the system peak while the system is loud.
  std::optional<float> coupling_db(std::int64_t lag, std::int64_t a, std::int64_t b, std::size_t minimum) const;

  std::optional<DelayEstimate> cached(std::uint64_t window) const;
  void store(std::uint64_t window, DelayEstimate estimate) { cache_[window] = estimate; }

 private:
  float level(std::size_t index, std::int64_t frame) const {
    const auto& levels = tracks_[index].levels;
    if (frame < 0 || frame >= static_cast<std::int64_t>(levels.size())) return SILENT_DB;
    return levels[static_cast<std::size_t>(frame)];
  }

  struct Last {
    DelayEstimate estimate;
    std::uint64_t window = 0;
    std::int64_t available = 0;
  };
  std::array<LevelTrack, 2> tracks_;
  std::unordered_map<std::uint64_t, DelayEstimate> cache_;
  std::optional<Last> last_;
};

// One flag per frame of [start, start + duration): true where the microphone hears only the
// speakers. None for an empty range or track, or when no window could be modelled. Each
// window's chosen estimate goes into the meter's cache.
std::optional<std::vector<bool>> bleed_gate(EchoMeter& meter, std::uint64_t start_ms, std::uint64_t duration_ms);

enum class EchoVerdict : std::uint8_t { echo = 0, speech = 1, unsure = 2 };

// Whether the microphone in [start, end) carries the user's own sound or only speaker bleed.
EchoVerdict range_verdict(EchoMeter& meter, std::uint64_t start_ms, std::uint64_t end_ms);

}  // namespace tavrin::meeting::echo
