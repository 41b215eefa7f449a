#include "meeting/whole/whole.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/log.hpp"
#include "base/pcm16.hpp"
#include "base/wav.hpp"
#include "meeting/transcript/lines.hpp"
#include "transcription/speech_detector.hpp"

namespace tavrin::meeting::whole {

namespace {

constexpr std::string_view kSpansTarget = "tavrin::meeting::whole";
constexpr float kLoud = 0.0031622776F;  // −50 dB of full scale
constexpr std::uint64_t kPad = 4'800;     // 300 ms
constexpr std::uint64_t kJoin = 32'000;   // 2 s
constexpr std::uint64_t kShortest = 1'600;  // 100 ms
constexpr std::uint64_t kGap = 16'000;    // 1 s of silence between two spans

std::uint64_t ceil_frame(std::uint64_t position) { return (position + FRAME - 1) / FRAME; }

bool bleed_at(const BleedMask& mask, std::uint64_t frame) { return frame < mask.size() && mask[frame]; }

bool any_bleed(const BleedMask& mask, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t f = from; f < to && f < mask.size(); ++f) {
    if (mask[f]) return true;
  }
  return false;
}

// The segments cut at bleed frames; runs under 100 ms are dropped unless no bleed frame was met.
std::vector<Segment> runs_without_bleed(std::span<const Segment> segments, const BleedMask& mask) {
  std::vector<Segment> runs;
  for (const Segment& seg : segments) {
    // A flag and a value rather than an optional: GCC's -O2 flow analysis misreads the optional.
    bool is_open = false;
    std::uint64_t open = 0;
    for (std::uint64_t j = seg.start / FRAME; j < ceil_frame(seg.end); ++j) {
      if (!bleed_at(mask, j)) {
        if (!is_open) {
          open = std::max(seg.start, FRAME * j);
          is_open = true;
        }
      } else if (is_open) {
        const std::uint64_t close = std::min(seg.end, FRAME * j);
        if (close >= open && close - open >= kShortest) runs.push_back({open, close});
        is_open = false;
      }
    }
    if (is_open && ((seg.end >= open && seg.end - open >= kShortest) || open <= seg.start)) {
      runs.push_back({open, seg.end});
    }
  }
  return runs;
}

std::vector<Segment> pad_and_merge(std::span<const Segment> segments, std::uint64_t n, const BleedMask* mask) {
  std::vector<Segment> merged;
  for (const Segment& seg : segments) {
    const std::uint64_t ps = seg.start < kPad ? 0 : seg.start - kPad;
    const std::uint64_t pe = std::min(seg.end + kPad, n);
    Segment next{ps, pe};
    if (mask) {
      std::uint64_t f = seg.start / FRAME;
      while (f > ps / FRAME && !bleed_at(*mask, f - 1)) --f;
      next.start = std::min(seg.start, std::max(FRAME * f, ps));
      const std::uint64_t from = ceil_frame(seg.end);
      const std::uint64_t to = ceil_frame(pe);
      std::uint64_t g = from < to ? to : from;
      for (std::uint64_t k = from; k < to; ++k) {
        if (bleed_at(*mask, k)) {
          g = k;
          break;
        }
      }
      next.end = std::min(std::max(seg.end, std::min(FRAME * g, pe)), n);
    }
    if (!merged.empty() && next.start <= merged.back().end + kJoin) {
      Segment& last = merged.back();
      const bool bleed_between =
          mask && last.end < next.start && any_bleed(*mask, last.end / FRAME, ceil_frame(next.start));
      if (!bleed_between) {
        last.end = std::max(last.end, next.end);
        continue;
      }
    }
    merged.push_back(next);
  }
  return merged;
}

std::uint64_t as_ms(std::uint64_t samples) { return samples * 1000 / RATE; }

void put_u16(unsigned char* at, std::uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

std::vector<Segment> level_segments(std::span<const float> samples, std::uint64_t offset) {
  std::vector<Segment> segments;
  for (std::size_t at = 0; at < samples.size(); at += FRAME) {
    const std::size_t end = std::min<std::size_t>(at + FRAME, samples.size());
    bool loud = false;
    for (std::size_t i = at; i < end && !loud; ++i) loud = std::fabs(samples[i]) >= kLoud;
    if (!loud) continue;
    if (!segments.empty() && segments.back().end == at) {
      segments.back().end = end;
    } else {
      segments.push_back({at, end});
    }
  }
  for (Segment& s : segments) {
    s.start += offset;
    s.end += offset;
  }
  return segments;
}

Detector shared_detector() {
  return [](std::span<const float> samples) -> std::optional<std::vector<Segment>> {
    auto found = transcription::speech_detector::detect(samples);
    if (!found) return std::nullopt;
    std::vector<Segment> segments;
    segments.reserve(found->size());
    for (const auto& s : *found) segments.push_back({s.start, s.end});
    return segments;
  };
}

std::vector<Segment> speech_segments(std::span<const float> samples, std::uint64_t offset, const Detector& detect) {
  if (samples.empty()) return {};
  auto found = detect ? detect(samples) : std::nullopt;
  if (!found) return level_segments(samples, offset);
  for (Segment& s : *found) {
    s.start += offset;
    s.end += offset;
  }
  return std::move(*found);
}

Stretches upload_stretches(std::span<const Segment> segments, std::uint64_t track_length,
                           const std::optional<BleedMask>& mask) {
  if (!mask) return {pad_and_merge(segments, track_length, nullptr), false};
  const std::uint64_t before = upload_spans(pad_and_merge(segments, track_length, nullptr)).total;
  const std::vector<Segment> runs = runs_without_bleed(segments, *mask);
  if (runs.empty()) {
    BASE_INFO(kSpansTarget, "gated pure speaker bleed from microphone track before upload",
              {"before_ms", as_ms(before)}, {"kept_ms", std::uint64_t{0}});
    return {{}, true};
  }
  Stretches out{pad_and_merge(runs, track_length, &*mask), false};
  BASE_INFO(kSpansTarget, "gated speaker bleed from microphone track before upload", {"before_ms", as_ms(before)},
            {"kept_ms", as_ms(upload_spans(out.merged).total)});
  return out;
}

UploadPlan upload_spans(std::span<const Segment> stretches) {
  UploadPlan plan;
  for (const Segment& s : stretches) {
    const std::uint64_t length = s.end > s.start ? s.end - s.start : 0;
    const std::uint64_t at =
        plan.spans.empty() ? 0 : plan.spans.back().upload_start + plan.spans.back().length + kGap;
    plan.spans.push_back({at, s.start, length});
  }
  if (!plan.spans.empty()) plan.total = plan.spans.back().upload_start + plan.spans.back().length;
  return plan;
}

UploadAudio::UploadAudio(SampleReader track, std::vector<UploadSpan> spans)
    : track_(std::move(track)), spans_(std::move(spans)) {
  if (!spans_.empty()) total_ = spans_.back().upload_start + spans_.back().length;
}

base::Result<std::optional<std::int16_t>> UploadAudio::next_sample() {
  while (span_ < spans_.size()) {
    const UploadSpan& span = spans_[span_];
    if (upload_at_ >= span.upload_start + span.length) {
      ++span_;
      continue;
    }
    while (!track_ended_ && track_at_ < span.track_start) {
      auto got = BASE_TRY(track_());
      if (!got) track_ended_ = true;
      else ++track_at_;
    }
    if (upload_at_ < span.upload_start) {
      ++upload_at_;
      return std::int16_t{0};
    }
    ++upload_at_;
    if (track_ended_) return std::int16_t{0};
    auto got = BASE_TRY(track_());
    if (!got) {
      track_ended_ = true;
      return std::int16_t{0};
    }
    ++track_at_;
    return base::pcm16::from_float(*got);
  }
  return std::nullopt;
}

base::Result<std::size_t> UploadAudio::read(std::span<char> buffer) {
  // The header is laid out when the service starts reading, as it costs a pass over the length.
  if (header_at_ == 0 && header_.empty()) header_ = BASE_TRY(base::wav::header({16'000, 1}, total_));
  std::size_t n = 0;
  while (n < buffer.size() && header_at_ < header_.size()) {
    buffer[n++] = static_cast<char>(header_[header_at_++]);
  }
  while (n < buffer.size()) {
    if (pending_at_ == pending_.size()) {
      auto sample = next_sample();
      if (!sample) return std::unexpected(std::move(sample.error()));
      if (!*sample) break;
      put_u16(pending_.data(), static_cast<std::uint16_t>(**sample));
      pending_at_ = 0;
    }
    buffer[n++] = static_cast<char>(pending_[pending_at_++]);
  }
  return n;
}

namespace {

std::uint64_t mapped(std::int64_t t, std::span<const UploadSpan> spans) {
  const std::uint64_t u = static_cast<std::uint64_t>(std::max<std::int64_t>(t, 0)) * 16;
  const UploadSpan* span = &spans.front();
  for (const UploadSpan& s : spans) {
    if (s.upload_start <= u) span = &s;
  }
  const std::uint64_t offset = std::min(u > span->upload_start ? u - span->upload_start : 0, span->length);
  return (span->track_start + offset) * 1000 / RATE;
}

}  // namespace

std::vector<Word> map_word_times(std::span<const Word> words, std::span<const UploadSpan> spans,
                                 std::uint64_t track_start_ms) {
  std::vector<Word> out;
  out.reserve(words.size());
  const auto base = static_cast<std::int64_t>(track_start_ms);
  for (const Word& w : words) {
    Word m{w.text, base, base};
    if (!spans.empty()) {
      const std::uint64_t start = mapped(w.start_ms, spans);
      const std::uint64_t end = std::max(mapped(w.end_ms, spans), start);
      m.start_ms = base + static_cast<std::int64_t>(start);
      m.end_ms = base + static_cast<std::int64_t>(end);
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<TranscriptEntry> entries_from_words(std::span<const Word> words,
                                                std::span<const std::optional<std::string>> labels,
                                                std::span<const UploadSpan> spans, std::uint64_t track_start_ms,
                                                MeetingSource source) {
  const std::vector<Word> timed = map_word_times(words, spans, track_start_ms);
  auto label_of = [&](std::size_t i) { return i < labels.size() ? labels[i] : std::nullopt; };
  std::vector<TranscriptEntry> entries;
  std::size_t run = 0;
  while (run < timed.size()) {
    std::size_t run_end = run + 1;
    while (run_end < timed.size() && label_of(run_end) == label_of(run)) ++run_end;
    const std::span<const Word> run_words(timed.data() + run, run_end - run);
    for (const auto& [first, last] : transcript::split_lines(run_words)) {
      TranscriptEntry e;
      e.source = source;
      e.start_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(run_words[first].start_ms, 0));
      std::int64_t end = run_words[first].end_ms;
      for (std::size_t i = first; i < last; ++i) {
        end = std::max(end, run_words[i].end_ms);
        if (i > first) e.text += ' ';
        e.text += run_words[i].text;
      }
      e.end_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(end, 0));
      e.speaker = label_of(run);
      entries.push_back(std::move(e));
    }
    run = run_end;
  }
  return entries;
}

std::array<std::optional<std::vector<TranscriptEntry>>, 2> entries_for_keys(std::uint16_t keys,
                                                                             const std::array<bool, 256>& marked,
                                                                             std::span<const TranscriptEntry> entries) {
  std::array<std::optional<std::vector<TranscriptEntry>>, 2> out;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto key = static_cast<std::uint8_t>(keys >> (8 * i));
    if (!marked[key]) continue;
    auto& list = out[i].emplace();
    for (const TranscriptEntry& e : entries) {
      if (static_cast<std::uint8_t>(e.source) == key) list.push_back(e);
    }
  }
  return out;
}

}  // namespace tavrin::meeting::whole
