#pragma once
// The microphone track of a screen capture: 16 kHz mono samples placed on the host clock, with
// the gaps where the microphone delivered nothing, closed at the capture's end instant.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "marvex_capture/audio.hpp"

namespace tavrin::capture_host::sink {

inline constexpr std::uint32_t kTrackRate = 16'000;
inline constexpr std::uint64_t kSampleNs = 62'500;  // one 16 kHz sample

// Milliseconds relative to the capture's start.
struct Gap {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const Gap&) const = default;
};

// Brings the device's rate to 16 kHz; what it still holds comes out at the flush.
class TrackResampler {
 public:
  virtual ~TrackResampler() = default;
  virtual std::vector<float> process(std::span<const float> samples) { return {samples.begin(), samples.end()}; }
  virtual std::vector<float> flush() = 0;
};

struct MicrophoneTrack {
  std::vector<float> samples;
  std::optional<std::uint64_t> first_ns;  // instant of sample 0, once audio arrived
  std::size_t capacity = 0;               // in samples
  bool full = false;
  std::optional<std::uint64_t> full_ns;  // when the capacity was reached
  std::uint64_t start_ns = 0;            // the capture's start
  std::vector<Gap> gaps;
  std::unique_ptr<TrackResampler> resampler;
  std::uint32_t resampler_rate = 0;  // the rate `resampler` was made for
  std::uint64_t last_end_ns = 0;     // the end of the latest buffer taken
  // Makes a converter to 16 kHz for a device rate; none when the rate cannot be converted.
  std::function<std::unique_ptr<TrackResampler>(std::uint32_t rate)> make_resampler;
};

// What the microphone source reports of its last audio when the capture ends.
struct LastAudio {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pending_gap;  // from, to (instants)
  std::optional<std::uint64_t> end_ns;                                 // when its last audio ended
};

// One microphone buffer at `rate` whose last sample ends at `end_ns`: audio before the capture's
// start is cut off, a stall of more than 50 ms since the previous buffer becomes a gap, and the
// samples are brought to 16 kHz (a change of rate drains the previous converter first).
void push_capture_audio(MicrophoneTrack& track, std::span<const float> samples, std::uint32_t rate, std::uint64_t end_ns);
// Appends 16 kHz samples whose end is `end_ns`, up to the track's capacity.
void append_recorded_audio(MicrophoneTrack& track, std::span<const float> samples, std::uint64_t end_ns);
// A stretch without microphone audio: kept when above 50 ms, clipped to the track, filled with silence.
void record_audio_gap(MicrophoneTrack& track, std::uint64_t from_ns, std::uint64_t to_ns);
// Appends what the resampler still holds and lets it go.
void flush_recorded_audio(MicrophoneTrack& track);
// The capture library's record of the track, closed at `end_ns`: 16 kHz samples, the first one
// placed after the capture's start, and the gaps. The movie runs on a little past the stop the
// audio ends at; when `movie_ms` (on the capture clock) is later than the audio's end, silence
// fills up to it as one more gap (or the end of the last), so that "audio.wav" lasts as long as
// the capture. A track that heard nothing stays empty.
marvex_capture::audio::RecordedAudio finish_recorded_audio(MicrophoneTrack& track, std::uint64_t end_ns,
                                                           const std::optional<LastAudio>& last_audio,
                                                           std::uint64_t movie_ms = 0);

// Nanoseconds to whole milliseconds, truncating.
constexpr std::uint64_t to_ms(std::uint64_t ns) { return ns / 1'000'000; }

}  // namespace tavrin::capture_host::sink
