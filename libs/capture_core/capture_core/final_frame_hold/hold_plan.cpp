#include "capture_core/final_frame_hold/hold_plan.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "capture_core/final_frame_hold/sample_tables.hpp"

namespace capture_core::final_frame_hold {

namespace {

constexpr Int128 kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr Int128 kI64Max = std::numeric_limits<std::int64_t>::max();

// ceil(a × b ÷ c) for a, b ≥ 0 and c > 0.
Int128 scaled_up(Int128 a, Int128 b, Int128 c) {
  const Int128 product = a * b;
  return (product + c - 1) / c;
}

}  // namespace

HoldResult<std::variant<HoldPlan, LongEnough>> plan_hold(const Mp4Box& moov, std::int64_t value, std::int32_t timescale) {
  if (find_child(moov, fourcc("mvex")) != nullptr) return unsupported("fragmented movie");
  const Mp4Box* mvhd = find_child(moov, fourcc("mvhd"));
  if (mvhd == nullptr || mvhd->payload() == nullptr) return malformed("missing mvhd");
  const std::uint32_t movie_timescale = BASE_TRY(read_timescale_and_duration(*mvhd->payload())).timescale;
  if (movie_timescale == 0) return malformed("movie timescale");

  HoldPlan plan;
  plan.movie_timescale = movie_timescale;
  std::optional<std::uint64_t> audio_end;
  std::uint64_t longest_other = 0;
  const Mp4Box* video = nullptr;
  const auto& children = *moov.children();
  for (std::size_t index = 0; index < children.size(); ++index) {
    const Mp4Box& trak = children[index];
    if (trak.fourcc != fourcc("trak")) continue;
    const Bytes* hdlr = find_path(trak, {fourcc("mdia"), fourcc("hdlr")});
    const auto handler = hdlr ? handler_type(*hdlr) : std::nullopt;
    if (!handler) return malformed("missing hdlr");
    const Mp4Box* tkhd = find_child(trak, fourcc("tkhd"));
    if (tkhd == nullptr || tkhd->payload() == nullptr) return malformed("missing tkhd");
    const std::uint64_t duration = BASE_TRY(read_track_duration(*tkhd->payload()));
    if (*handler == fourcc("soun")) audio_end = std::max(audio_end.value_or(0), duration);
    if (*handler == fourcc("vide")) {
      if (video != nullptr) return unsupported("multiple video tracks");
      video = &trak;
      plan.video_track_index = index;
      plan.video_end = duration;
    } else {
      longest_other = std::max(longest_other, duration);
    }
  }
  if (video == nullptr) return unsupported("no video");

  const Int128 movie_scale = movie_timescale;
  if (audio_end) {
    // The audio decides where the recording ends; the reported duration is not used at all.
    plan.target_end = *audio_end;
  } else {
    if (value < 0 || timescale < 0) return duration_overflow();
    if (timescale == 0) return malformed("timescale");
    const Int128 target = scaled_up(value, movie_scale, timescale);
    if (target > kU64Max) return duration_overflow();
    plan.target_end = static_cast<std::uint64_t>(target);
  }

  const Bytes* mdhd = find_path(*video, {fourcc("mdia"), fourcc("mdhd")});
  if (mdhd == nullptr) return malformed("mdhd");
  const std::uint32_t media_timescale = BASE_TRY(read_timescale_and_duration(*mdhd)).timescale;
  if (media_timescale == 0) return malformed("media timescale");
  const Int128 media_scale = media_timescale;
  const MediaEnd media = BASE_TRY(media_presentation_end(*video));
  plan.reordered = media.reordered;

  const Int128 target = plan.target_end;
  Int128 held_media_end = 0;
  Int128 video_end = plan.video_end;
  bool long_enough = false;
  if (const Bytes* elst = find_path(*video, {fourcc("edts"), fourcc("elst")})) {
    const auto edits = BASE_TRY(parse_edit_list(*elst));
    if (edits.empty()) return unsupported("empty edit list");
    plan.edit_list = true;
    Int128 earlier = 0;
    for (std::size_t i = 0; i + 1 < edits.size(); ++i) earlier += edits[i].segment_duration;
    if (earlier > kU64Max) return duration_overflow();
    const EditEntry& last = edits.back();
    const bool plain = last.media_time >= 0 && last.media_rate == kPlainPlayback;
    if (plain) {
      const Int128 covered = std::max<Int128>(0, Int128{media.end} - last.media_time);
      const Int128 shown = std::min<Int128>(scaled_up(covered, movie_scale, media_scale), last.segment_duration);
      video_end = std::min(video_end, earlier + shown);
      if (video_end > kU64Max) return duration_overflow();
    }
    long_enough = video_end >= target;
    if (!long_enough) {
      if (!plain) return unsupported("final edit is not plain playback");
      if (target < earlier) return malformed("edit list");
      plan.last_edit_duration = static_cast<std::uint64_t>(target - earlier);
      held_media_end = last.media_time + scaled_up(target - earlier, media_scale, movie_scale);
      if (held_media_end > kI64Max) return duration_overflow();
    }
  } else {
    video_end = std::min(video_end, scaled_up(media.end, movie_scale, media_scale));
    long_enough = video_end >= target;
    if (!long_enough) {
      held_media_end = scaled_up(target, media_scale, movie_scale);
      if (held_media_end > kI64Max) return duration_overflow();
    }
  }
  plan.video_end = static_cast<std::uint64_t>(video_end);
  plan.held_media_end = static_cast<std::int64_t>(held_media_end);
  plan.media_hold = std::max<std::int64_t>(0, plan.held_media_end - media.end);
  plan.movie_duration = std::max(plan.target_end, longest_other);
  if (movie_timescale >= (1U << 31) || video_end > kI64Max) return duration_overflow();
  if (long_enough) {
    return LongEnough{*reduced(video_end, movie_scale)};
  }
  if (target > kI64Max) return duration_overflow();
  return plan;
}

HoldResult<void> apply_hold_durations(Mp4Box& moov, const HoldPlan& plan) {
  Mp4Box* mvhd = find_child(moov, fourcc("mvhd"));
  if (mvhd == nullptr || mvhd->payload() == nullptr) return malformed("mvhd");
  BASE_TRY(write_duration(*mvhd->payload(), plan.movie_duration));
  Mp4Box& trak = (*moov.children())[plan.video_track_index];
  Mp4Box* tkhd = find_child(trak, fourcc("tkhd"));
  if (tkhd == nullptr || tkhd->payload() == nullptr) return malformed("tkhd");
  BASE_TRY(write_track_duration(*tkhd->payload(), plan.target_end));
  if (Bytes* elst = find_path(trak, {fourcc("edts"), fourcc("elst")}); elst && plan.edit_list) {
    BASE_TRY(set_last_edit_duration(*elst, plan.last_edit_duration));
  }
  // A reordered video was held by its new sample, which set the media's own durations.
  if (plan.reordered) return {};

  Bytes* mdhd = find_path(trak, {fourcc("mdia"), fourcc("mdhd")});
  if (mdhd == nullptr) return malformed("mdhd");
  const std::uint64_t duration = BASE_TRY(read_timescale_and_duration(*mdhd)).duration;
  std::uint64_t grown = 0;
  if (__builtin_add_overflow(duration, static_cast<std::uint64_t>(plan.media_hold), &grown)) return duration_overflow();
  BASE_TRY(write_duration(*mdhd, grown));
  Bytes* stts = find_path(trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("stts")});
  if (stts == nullptr) return malformed("missing stts");
  BASE_TRY(extend_last_sample(*stts, static_cast<std::uint64_t>(plan.media_hold)));
  if (Bytes* cslg = find_path(trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("cslg")})) {
    BASE_TRY(extend_composition_end(*cslg, static_cast<std::uint64_t>(plan.media_hold)));
  }
  return {};
}

}  // namespace capture_core::final_frame_hold
