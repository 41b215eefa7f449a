#include "kivra/video/decode.hpp"

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace kivra::video::decode {

namespace {

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct FormatClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecClose {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Format = std::unique_ptr<AVFormatContext, FormatClose>;

std::expected<Format, std::string> open_file(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (const int opened = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); opened < 0) {
    return std::unexpected("the video player can't open " + path + ": " + av_text(opened));
  }
  Format format(raw);
  if (const int found = avformat_find_stream_info(format.get(), nullptr); found < 0) {
    return std::unexpected("the video player can't read " + path + ": " + av_text(found));
  }
  return format;
}

double seconds_of(std::int64_t ts, AVRational base) { return static_cast<double>(ts) * av_q2d(base); }

}  // namespace

std::expected<Info, std::string> probe(const std::string& path, MediaKind kind) {
  auto format = open_file(path);
  if (!format) return std::unexpected(format.error());
  const AVMediaType type = kind == MediaKind::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  const int index = av_find_best_stream(format->get(), type, -1, -1, nullptr, 0);
  if (index < 0) {
    return std::unexpected(path + " holds no " + (kind == MediaKind::Video ? "video" : "audio") +
                           " track the video player can read");
  }
  const AVStream* stream = (*format)->streams[index];
  Info info;
  if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
    info.duration = seconds_of(stream->duration, stream->time_base);
  } else if ((*format)->duration > 0) {
    info.duration = static_cast<double>((*format)->duration) / AV_TIME_BASE;
  }
  if (kind == MediaKind::Video) {
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) info.frame_duration = av_q2d(av_inv_q(rate));
    const AVCodecParameters* par = stream->codecpar;
    if (par->width > 0 && par->height > 0) {
      info.size = std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(par->width),
                                               static_cast<std::uint32_t>(par->height)};
    }
  }
  return info;
}

std::expected<Frame, std::string> frame_at(const std::string& path, double seconds) {
  auto format = open_file(path);
  if (!format) return std::unexpected(format.error());
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(format->get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || codec == nullptr) return std::unexpected(path + " holds no video track the video player can read");
  AVStream* stream = (*format)->streams[index];
  std::unique_ptr<AVCodecContext, CodecClose> decoder(avcodec_alloc_context3(codec));
  if (!decoder) return std::unexpected("the video player is out of memory");
  if (const int copied = avcodec_parameters_to_context(decoder.get(), stream->codecpar); copied < 0) {
    return std::unexpected("the video player can't decode " + path + ": " + av_text(copied));
  }
  // One thread: the same frames in the same order on every run.
  decoder->thread_count = 1;
  if (const int opened = avcodec_open2(decoder.get(), codec, nullptr); opened < 0) {
    return std::unexpected("the video player can't decode " + path + ": " + av_text(opened));
  }
  const double wanted = std::max(seconds, 0.0);
  const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  const auto ts = start + static_cast<std::int64_t>(std::floor(wanted / av_q2d(stream->time_base)));
  (void)av_seek_frame(format->get(), index, ts, AVSEEK_FLAG_BACKWARD);

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVFrame, FrameFree> kept(av_frame_alloc());
  if (!packet || !frame || !kept) return std::unexpected("the video player is out of memory");
  bool have = false;
  bool done = false;
  const auto take = [&]() {
    // Frames in presentation order: keep the last that starts by the time wanted.
    while (!done) {
      const int got = avcodec_receive_frame(decoder.get(), frame.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      if (got < 0) {
        done = true;
        return;
      }
      const std::int64_t pts = frame->best_effort_timestamp;
      const double at = pts == AV_NOPTS_VALUE ? 0.0 : seconds_of(pts - start, stream->time_base);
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
      if (avcodec_send_packet(decoder.get(), packet.get()) >= 0) take();
    }
    av_packet_unref(packet.get());
  }
  if (!done) {
    (void)avcodec_send_packet(decoder.get(), nullptr);
    take();
  }
  if (!have) return std::unexpected("the video player found no frame in " + path);

  const int w = kept->width;
  const int h = kept->height;
  std::unique_ptr<SwsContext, ScaleFree> scale(sws_getContext(w, h, static_cast<AVPixelFormat>(kept->format), w, h,
                                                               AV_PIX_FMT_BGRA, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT,
                                                               nullptr, nullptr, nullptr));
  if (!scale) return std::unexpected("the video player can't convert the frames of " + path);
  Frame out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.bgra.assign(std::size_t{out.width} * out.height * 4, 0);
  std::uint8_t* planes[4] = {out.bgra.data(), nullptr, nullptr, nullptr};
  int pitches[4] = {w * 4, 0, 0, 0};
  sws_scale(scale.get(), kept->data, kept->linesize, 0, h, planes, pitches);
  for (std::size_t i = 3; i < out.bgra.size(); i += 4) out.bgra[i] = 0xFF;
  return out;
}

}  // namespace kivra::video::decode
