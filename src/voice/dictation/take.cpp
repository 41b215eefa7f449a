#include "dictation/take.hpp"

#include <algorithm>
#include <utility>


namespace tavrin::dictation {

namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kShortTail = 200 * kMs;
constexpr std::uint64_t kLongTail = 600 * kMs;
constexpr std::uint64_t kAfterSound = 60 * kMs;
constexpr std::uint64_t kTap = 300 * kMs;
constexpr std::uint64_t kPreRollCopy = 450 * kMs;
constexpr std::uint64_t kPreRollWindow = 10'000 * kMs;
constexpr int kVoicedRun = 5;
constexpr int kGapInRun = 2;
constexpr int kEndOfSpeech = 8;

constexpr std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// round(ns × rate / 1 s) in whole samples.
std::size_t samples_in(std::uint64_t ns, std::uint32_t rate) {
  return static_cast<std::size_t>((static_cast<long double>(ns) * rate / 1e9L) + 0.5L);
}

std::uint64_t frame_time_ns(std::size_t frame) { return std::uint64_t(frame) * kFrameSamples * 1'000'000'000ULL / kRecordingRate; }

}  // namespace

std::size_t Take::frame_index(const Current& take, std::uint64_t instant_ns) const {
  const std::uint64_t position = take.base_ns + sub(instant_ns, take.press_ns);
  return samples_in(position, kRecordingRate) / kFrameSamples;
}

void Take::set_input_rate(std::uint32_t input_rate) {
  if (input_rate == input_rate_) return;
  input_rate_ = input_rate;
  pre_roll_.samples.clear();
}

void Take::start(std::uint64_t press_ns, Recording::VoiceStep voice, TakeLanguage language, bool pre_roll) {
  const std::uint32_t input_rate = input_rate_;
  if (!language.early) language.early = [] { return TakeLanguage::EarlyDetector::new_(); };
  Current take{State::started, Recording(input_rate, std::move(voice)), 0, press_ns, 0, false, 0, 0, 0, input_rate,
               std::move(language), std::nullopt, std::nullopt, {}, {}, mark_recording()};
  if (input_rate != 0 && !pre_roll_.samples.empty()) {
    // Audio the stream delivered after the press belongs to the take whatever the lead.
    const std::uint64_t overlap = sub(pre_roll_.end_ns, press_ns);
    const std::size_t copy =
        std::min(pre_roll_.samples.size(), samples_in((pre_roll ? kPreRollCopy : 0) + overlap, input_rate));
    std::vector<float> tail(pre_roll_.samples.end() - static_cast<std::ptrdiff_t>(copy), pre_roll_.samples.end());
    take.recording.push(tail);
    take.input_frames = tail.size();
    take.base_ns = sub(std::uint64_t(copy) * 1'000'000'000ULL / input_rate, overlap);
    take.state = State::recording;
    take.last_chunk_end_ns = pre_roll_.end_ns;
    take.press_lead_ms = (static_cast<std::int64_t>(pre_roll_.end_ns) - static_cast<std::int64_t>(press_ns)) / 1'000'000;
  }
  take_ = std::move(take);
}

void Take::hold_environment(::tavrin::audio::recording_environment::Handle handle, ::tavrin::audio::recording_environment::Behaviour behaviour,
                            bool now) {
  if (!take_) return;
  take_->behaviour = behaviour;
  if (now) {
    take_->environment = ::tavrin::audio::recording_environment::take_token(handle, true, behaviour);
  } else {
    take_->environment = std::move(handle);
  }
}

EnvironmentSlot Take::take_environment() {
  if (!take_) return {};
  return std::exchange(take_->environment, EnvironmentSlot{});
}

void Take::push_chunk(std::span<const float> samples, std::uint64_t end_ns, std::optional<std::uint64_t> anchor_ns) {
  if (take_) {
    auto& take = *take_;
    if (take.state == State::recording && take.input_rate != 0) {
      const std::uint64_t start = sub(end_ns, std::uint64_t(samples.size()) * 1'000'000'000ULL / take.input_rate);
      take.largest_gap_ns = std::max(take.largest_gap_ns, sub(start, take.last_chunk_end_ns));
    }
    const std::size_t skip = std::min(take.samples_to_skip, samples.size());
    take.samples_to_skip -= skip;
    take.recording.push(samples.subspan(skip));
    take.input_frames += samples.size() - skip;
    take.state = State::recording;
    take.last_chunk_end_ns = end_ns;
  }
  // The pre-roll keeps 10 s, or back to the anchor and 0.45 s before it.
  const std::uint32_t rate = input_rate_;
  std::uint64_t window_ns = kPreRollWindow;
  if (anchor_ns) window_ns = std::max(window_ns, sub(end_ns, *anchor_ns) + kPreRollCopy);
  const std::size_t window = samples_in(window_ns, rate == 0 ? kRecordingRate : rate);
  if (samples.size() < window) {
    while (!pre_roll_.samples.empty() && pre_roll_.samples.size() + samples.size() > window) pre_roll_.samples.pop_front();
    pre_roll_.samples.insert(pre_roll_.samples.end(), samples.begin(), samples.end());
  } else {
    pre_roll_.samples.assign(samples.end() - static_cast<std::ptrdiff_t>(window), samples.end());
  }
  pre_roll_.end_ns = end_ns;
}

bool Take::mark_held(std::optional<::tavrin::audio::recording_environment::Behaviour> behaviour) {
  if (!take_ || take_->held) return false;
  take_->held = true;
  if (behaviour) take_->behaviour = *behaviour;
  if (auto* handle = std::get_if<::tavrin::audio::recording_environment::Handle>(&take_->environment))
    take_->environment = ::tavrin::audio::recording_environment::take_token(*handle, true, take_->behaviour);
  if (take_->language.on_hold) take_->language.on_hold();
  return true;
}

void Take::feed_language_id() {
  if (!take_ || !take_->held) return;
  auto& take = *take_;
  if (!take.early) take.early.emplace(take.language.early());
  const auto& samples = take.recording.samples();
  if (take.language.identify) take.language.identify(samples);
  take.early->feed(samples);
}

void Take::finish_language_id(Current& take, std::span<const float> samples, std::size_t tail_samples, bool long_tail) {
  // Without the tail first; the whole take too when the tail is long and the speech was short.
  take.early->stop(samples, tail_samples, long_tail);
  if (take.language.finished) take.language.finished();
}

TailDecision Take::release_tail(std::uint64_t release_ns, std::uint64_t sound_ns) const {
  if (!take_) return TailDecided{kShortTail};
  const auto& take = *take_;
  const auto& rec = take.recording;
  const std::uint64_t audio_end = take.state == State::recording ? take.last_chunk_end_ns : release_ns;
  if (audio_end < release_ns + kShortTail) return TailPending{false};
  const std::size_t first = rec.history_first();
  const std::size_t end = rec.history_end();
  const std::size_t top = std::min(frame_index(take, release_ns + kShortTail), end);
  if (top <= first) return TailDecided{kShortTail};

  // Speech must run up to the release: five voiced frames, at most two unvoiced in a row.
  const auto voiced_run = [&](std::size_t from, std::size_t bound) {
    int voiced = 0;
    int gap = 0;
    for (std::size_t i = from; i > bound; --i) {
      if (rec.voiced(i - 1)) {
        gap = 0;
        if (++voiced == kVoicedRun) return true;
      } else if (++gap > kGapInRun) {
        return false;
      }
    }
    return false;
  };
  if (!voiced_run(top, first)) return TailDecided{kShortTail};

  const std::size_t sound_end = sound_ns > 0 ? frame_index(take, release_ns + sound_ns + kAfterSound) : 0;
  const std::uint64_t long_end = release_ns + kLongTail;
  const std::size_t start = std::max(top, sound_end + kVoicedRun);
  if (frame_index(take, long_end) < start) return TailDecided{kShortTail};
  const auto wait_or = [&](std::uint64_t otherwise) -> TailDecision {
    if (audio_end < long_end) return TailPending{true};
    return TailDecided{otherwise};
  };
  if (end < sound_end + kVoicedRun) return wait_or(kShortTail);
  if (!voiced_run(start, std::max(sound_end, first))) return TailDecided{kShortTail};

  const std::uint64_t release_position = take.base_ns + sub(release_ns, take.press_ns);
  int unvoiced = 0;
  for (std::size_t k = start; k < end; ++k) {
    if (rec.voiced(k)) {
      unvoiced = 0;
      continue;
    }
    if (++unvoiced == kEndOfSpeech) {
      const std::uint64_t tail = sub(frame_time_ns(k + 1), release_position);
      return TailDecided{std::clamp(tail, kShortTail, kLongTail)};
    }
  }
  return wait_or(kLongTail);
}

std::optional<FinishedTake> Take::finish(std::uint64_t release_ns, std::uint64_t tail_ns) {
  if (!take_) return std::nullopt;
  if (!take_->held && sub(release_ns, take_->press_ns) < kTap) {
    take_.reset();  // a tap, not a hold
    return std::nullopt;
  }
  Current take = std::move(*take_);
  take_.reset();
  FinishedTake out;
  std::uint64_t kept = 0;
  if (take.state == State::recording) {
    const auto after = static_cast<std::int64_t>(take.last_chunk_end_ns) - static_cast<std::int64_t>(release_ns);
    out.audio_past_release_ms = after / 1'000'000;
    kept = after >= 0 ? std::min(tail_ns, std::uint64_t(after)) : 0;
  }
  // The cut by the capture clock: the audio that arrived after the cut-off comes off the end,
  // counted back from the newest buffer's end, so a stream whose buffers do not match the host
  // clock exactly still loses only what came after the cut-off.
  std::uint64_t frames = take.input_frames;
  const std::uint64_t cut_off = release_ns + kept;
  if (take.state == State::recording && take.last_chunk_end_ns >= cut_off)
    frames = sub(frames, samples_in(take.last_chunk_end_ns - cut_off, take.input_rate));
  const std::size_t keep =
      take.input_rate == 0 ? 0 : static_cast<std::size_t>(frames * kRecordingRate / take.input_rate);
  out.samples = take.recording.finish(keep);
  out.tail_samples = std::min(out.samples.size(), samples_in(kept, kRecordingRate));
  out.pre_roll_samples = std::min(out.samples.size(), samples_in(take.base_ns, kRecordingRate));
  if (take.early) finish_language_id(take, out.samples, out.tail_samples, kept > kShortTail);
  out.largest_chunk_gap_ns = take.largest_gap_ns;
  out.input_rate = take.input_rate;
  out.press_lead_ms = take.press_lead_ms;
  out.mark = std::move(take.gate_mark);
  return out;
}

}  // namespace tavrin::dictation
