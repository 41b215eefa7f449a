#include "capture_host/sink/sink.hpp"

#include <algorithm>

#include "audio/instant.hpp"
#include "base/log.hpp"

namespace tavrin::capture_host::sink {

namespace {

constexpr std::uint64_t kShortestGap = 50'000'000;
using audio::instant::saturating_diff;

// a × b / c without overflow for the sample counts and nanosecond spans of a capture.
std::uint64_t scaled(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>(Wide(a) * b / c);
}

}  // namespace

void append_recorded_audio(MicrophoneTrack& track, std::span<const float> samples, std::uint64_t end_ns) {
  if (track.full || samples.empty()) return;
  if (!track.first_ns) track.first_ns = saturating_diff(end_ns, std::uint64_t(samples.size()) * kSampleNs);
  const std::size_t room = track.capacity - std::min(track.capacity, track.samples.size());
  track.samples.insert(track.samples.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(room, samples.size())));
  if (samples.size() <= room) return;
  BASE_WARN("tavrin::capture_host", "capture reached its length limit; dropping the rest of its audio");
  track.full = true;
  track.full_ns = *track.first_ns + std::uint64_t(track.capacity) * kSampleNs;
}

void push_capture_audio(MicrophoneTrack& track, std::span<const float> samples, std::uint32_t rate, std::uint64_t end_ns) {
  if (samples.empty() || rate == 0 || end_ns <= track.start_ns) return;
  const auto duration = scaled(samples.size(), 1'000'000'000U, rate);
  std::uint64_t begin = duration > end_ns ? end_ns : end_ns - duration;
  if (begin < track.start_ns) {
    const auto drop = scaled(track.start_ns - begin, rate, 1'000'000'000U);
    samples = samples.subspan(std::min<std::size_t>(samples.size(), drop));
    begin = track.start_ns;
  } else if (track.first_ns && begin > track.last_end_ns + kShortestGap) {
    record_audio_gap(track, track.last_end_ns, begin);
  }
  track.last_end_ns = std::max(track.last_end_ns, end_ns);
  if (samples.empty()) return;
  if (!track.first_ns) track.first_ns = begin;
  if (track.resampler_rate != rate) {
    flush_recorded_audio(track);
    track.resampler_rate = rate;
    if (rate != kTrackRate) {
      track.resampler = track.make_resampler ? track.make_resampler(rate) : nullptr;
      if (!track.resampler) {
        BASE_WARN("tavrin::capture_host", "capture audio cannot be resampled", {"error", "no converter for this rate"},
                  {"sample_rate", rate});
        track.resampler_rate = 0;
        record_audio_gap(track, begin, end_ns);
        return;
      }
    }
  }
  if (track.resampler) {
    append_recorded_audio(track, track.resampler->process(samples), end_ns);
  } else {
    append_recorded_audio(track, samples, end_ns);
  }
}

void record_audio_gap(MicrophoneTrack& track, std::uint64_t from_ns, std::uint64_t to_ns) {
  if (track.full || !track.first_ns || saturating_diff(to_ns, from_ns) <= kShortestGap) return;
  flush_recorded_audio(track);
  if (track.full) return;
  const std::uint64_t first = *track.first_ns;
  const std::uint64_t last = first + std::uint64_t(track.capacity) * kSampleNs;
  const std::uint64_t from = std::clamp(from_ns, first, last);
  const std::uint64_t to = std::clamp(to_ns, first, last);
  if (to <= from) return;
  track.gaps.push_back({to_ms(saturating_diff(from, track.start_ns)), to_ms(saturating_diff(to, track.start_ns))});
  // Silence stands where the microphone was quiet, so that later audio keeps its place in time.
  const std::size_t until = std::min<std::size_t>((to - first) / kSampleNs, track.capacity + 1);
  if (track.samples.size() < until) track.samples.resize(until, 0.0F);
}

void flush_recorded_audio(MicrophoneTrack& track) {
  auto resampler = std::move(track.resampler);
  track.resampler_rate = 0;
  if (!resampler) return;
  const auto tail = resampler->flush();
  if (tail.empty()) return;
  const std::uint64_t end = track.first_ns ? *track.first_ns + std::uint64_t(track.samples.size() + tail.size()) * kSampleNs
                                           : track.start_ns;
  append_recorded_audio(track, tail, end);
}

marvex_capture::audio::RecordedAudio finish_recorded_audio(MicrophoneTrack& track, std::uint64_t end_ns,
                                                           const std::optional<LastAudio>& last_audio,
                                                           std::uint64_t movie_ms) {
  if (last_audio) {
    if (last_audio->pending_gap) record_audio_gap(track, last_audio->pending_gap->first, last_audio->pending_gap->second);
    if (last_audio->end_ns && *last_audio->end_ns < end_ns)
      record_audio_gap(track, std::max(*last_audio->end_ns, track.start_ns), end_ns);
  }
  flush_recorded_audio(track);
  if (track.full && track.full_ns)
    track.gaps.push_back({to_ms(saturating_diff(*track.full_ns, track.start_ns)), to_ms(saturating_diff(end_ns, track.start_ns))});
  if (!track.first_ns) {
    // No microphone audio arrived: an empty recording placed at the capture's end.
    return {{}, kTrackRate, to_ms(saturating_diff(end_ns, track.start_ns)), {}};
  }
  const std::uint64_t first = *track.first_ns;
  track.samples.resize(std::min<std::size_t>(track.samples.size(), saturating_diff(end_ns, first) / kSampleNs));
  const std::uint64_t offset_ms = to_ms(saturating_diff(first, track.start_ns));
  if (!track.samples.empty()) {
    const std::uint64_t heard_ms = offset_ms + track.samples.size() * 1000 / kTrackRate;
    if (movie_ms > heard_ms) {
      track.samples.resize((movie_ms - offset_ms) * kTrackRate / 1000, 0.0F);
      if (!track.gaps.empty() && track.gaps.back().end_ms + 1 >= heard_ms) track.gaps.back().end_ms = movie_ms;
      else track.gaps.push_back({heard_ms, movie_ms});
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
  gaps.reserve(track.gaps.size());
  for (const Gap& gap : track.gaps) gaps.emplace_back(gap.start_ms, gap.end_ms);
  return {std::move(track.samples), kTrackRate, offset_ms, std::move(gaps)};
}

}  // namespace tavrin::capture_host::sink
