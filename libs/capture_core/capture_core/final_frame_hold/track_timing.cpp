// The timing reader. Linux has no asset reader that states a track's exact time range, and
// libavformat takes a video stream's length from its samples, so a lengthened edit list would not
// show there. The ranges are therefore read from the written movie box itself:
//   - kind: handler "vide" is video, "soun" audio, anything else other;
//   - start: the sum of the leading empty edits (media_time −1);
//   - duration: the sum of the other edits' segment durations;
// all in the movie timescale, and without an edit list start 0 and the `tkhd` duration.
// libavformat then has to open the same movie with the same number and kinds of streams, so a
// copy that no player could read fails the check.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <sys/stat.h>

#include <memory>
#include <string>

#include "base/unicode_text.hpp"
#include "capture_core/final_frame_hold.hpp"
#include "capture_core/final_frame_hold/boxes.hpp"

namespace capture_core::final_frame_hold {

namespace {

HoldResult<std::vector<TrackKind>> libav_stream_kinds(const std::string& path) {
  AVFormatContext* context = nullptr;
  const int opened = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
  if (opened < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(opened, text, sizeof text);
    return verify_error(std::string("libavformat cannot open ") + path + ": " + text);
  }
  std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> close(&context, avformat_close_input);
  std::vector<TrackKind> kinds;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVMediaType type = context->streams[i]->codecpar->codec_type;
    kinds.push_back(type == AVMEDIA_TYPE_VIDEO   ? TrackKind::Video
                    : type == AVMEDIA_TYPE_AUDIO ? TrackKind::Audio
                                                 : TrackKind::Other);
  }
  return kinds;
}

}  // namespace

HoldResult<std::vector<TrackTiming>> read_track_timing(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return verify_error(path.string() + " does not exist");
  if (!base::unicode::is_valid_utf8(path.native())) return verify_error(path.string() + " is not valid UTF-8");

  const MoovScan scan = BASE_TRY(scan_top_level(path));
  const auto boxes = BASE_TRY(parse_boxes(scan.moov, false));
  const Mp4Box& moov = boxes.front();
  const Mp4Box* mvhd = find_child(moov, fourcc("mvhd"));
  if (mvhd == nullptr || mvhd->payload() == nullptr) return malformed("missing mvhd");
  const std::uint32_t scale = BASE_TRY(read_timescale_and_duration(*mvhd->payload())).timescale;

  std::vector<TrackTiming> timings;
  for (const Mp4Box& trak : *moov.children()) {
    if (trak.fourcc != fourcc("trak")) continue;
    const Bytes* hdlr = find_path(trak, {fourcc("mdia"), fourcc("hdlr")});
    const auto handler = hdlr ? handler_type(*hdlr) : std::nullopt;
    TrackTiming timing;
    timing.kind = handler == fourcc("vide")   ? TrackKind::Video
                  : handler == fourcc("soun") ? TrackKind::Audio
                                              : TrackKind::Other;
    Int128 start = 0;
    Int128 duration = 0;
    if (const Bytes* elst = find_path(trak, {fourcc("edts"), fourcc("elst")})) {
      bool leading = true;
      for (const EditEntry& edit : BASE_TRY(parse_edit_list(*elst))) {
        leading = leading && edit.media_time == -1;
        (leading ? start : duration) += edit.segment_duration;
      }
    } else {
      const Mp4Box* tkhd = find_child(trak, fourcc("tkhd"));
      if (tkhd == nullptr || tkhd->payload() == nullptr) return malformed("missing tkhd");
      duration = BASE_TRY(read_track_duration(*tkhd->payload()));
    }
    const auto exact_start = reduced(start, scale);
    if (!exact_start) return verify_error("a track start is not an exact time");
    const auto exact_duration = reduced(duration, scale);
    if (!exact_duration) return verify_error("a track duration is not an exact time");
    timing.start = *exact_start;
    timing.duration = *exact_duration;
    timings.push_back(timing);
  }

  const auto streams = BASE_TRY(libav_stream_kinds(path.string()));
  bool same = streams.size() == timings.size();
  for (std::size_t i = 0; same && i < streams.size(); ++i) same = streams[i] == timings[i].kind;
  if (!same) return verify_error("libavformat opens other streams than the movie's tracks");
  return timings;
}

}  // namespace capture_core::final_frame_hold
