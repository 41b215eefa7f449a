#include "kivra/video/decode.hpp"

#include <cmath>

#include "kivra/video/av.hpp"

namespace kivra::video::decode {

std::expected<Info, std::string> probe(const std::string& path, MediaKind kind) {
  auto format = av::open_file(path);
  if (!format) return std::unexpected(format.error());
  const AVMediaType type = kind == MediaKind::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  const int index = av_find_best_stream(format->get(), type, -1, -1, nullptr, 0);
  if (index < 0) {
    return std::unexpected(path + " holds no " + (kind == MediaKind::Video ? "video" : "audio") +
                           " track the video player can read");
  }
  return av::stream_info(**format, *(*format)->streams[index], kind);
}

std::expected<Frame, std::string> frame_at(const std::string& path, double seconds, std::uint32_t max_side) {
  auto format = av::open_file(path);
  if (!format) return std::unexpected(format.error());
  const int index = av_find_best_stream(format->get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return std::unexpected(path + " holds no video track the video player can read");
  AVStream* stream = (*format)->streams[index];
  // One thread: the same frames in the same order on every run.
  auto decoder = av::open_decoder(path, *stream, 1);
  if (!decoder) return std::unexpected(decoder.error());
  const double wanted = std::max(seconds, 0.0);
  const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  const auto ts = start + static_cast<std::int64_t>(std::floor(wanted / av_q2d(stream->time_base)));
  (void)av_seek_frame(format->get(), index, ts, AVSEEK_FLAG_BACKWARD);

  av::Packet packet(av_packet_alloc());
  av::Picture frame(av_frame_alloc());
  av::Picture kept(av_frame_alloc());
  if (!packet || !frame || !kept) return std::unexpected("the video player is out of memory");
  bool have = false;
  bool done = false;
  const auto take = [&]() {
    // Frames in presentation order: keep the last that starts by the time wanted.
    while (!done) {
      const int got = avcodec_receive_frame(decoder->get(), frame.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      if (got < 0) {
        done = true;
        return;
      }
      const std::int64_t pts = frame->best_effort_timestamp;
      const double at = pts == AV_NOPTS_VALUE ? 0.0 : av::seconds_of(pts - start, stream->time_base);
      if (at <= wanted + 1e-6 || !have) {
        av_frame_unref(kept.get());
        av_frame_move_ref(kept.get(), frame.get());
        have = true;
        if (at > wanted + 1e-6) done = true;
      } else {
        done = true;
      }
      av_frame_unref(frame.get());
    }
  };
  while (!done && av_read_frame(format->get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      if (avcodec_send_packet(decoder->get(), packet.get()) >= 0) take();
    }
    av_packet_unref(packet.get());
  }
  if (!done) {
    (void)avcodec_send_packet(decoder->get(), nullptr);
    take();
  }
  if (!have) return std::unexpected("the video player found no frame in " + path);

  av::Scale scale;
  auto bgra = av::to_bgra(*kept, av::quarter_turns(*stream), max_side, scale);
  if (!bgra) return std::unexpected(bgra.error() + " (" + path + ")");
  return Frame{bgra->width, bgra->height, std::move(bgra->bytes)};
}

}  // namespace kivra::video::decode
