#include "marvex_helper/movie.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>

namespace marvex_helper::movie {
namespace {

base::Report ffmpeg_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return base::Report(std::string(text));
}

void quiet() {
  // FFmpeg's own log would mix its lines into the helper's one message on standard error.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FormatClose {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleFree {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using Format = std::unique_ptr<AVFormatContext, FormatClose>;

base::Result<Format> open_input(const std::string& url, bool camera) {
  quiet();
  const AVInputFormat* format = nullptr;
  if (camera) {
    static std::once_flag devices;
    std::call_once(devices, [] { avdevice_register_all(); });
    format = av_find_input_format("video4linux2");
    if (format == nullptr) return std::unexpected(base::Report("FFmpeg has no V4L2 input"));
  }
  AVFormatContext* raw = nullptr;
  if (const int status = avformat_open_input(&raw, url.c_str(), format, nullptr); status < 0) {
    return std::unexpected(ffmpeg_error(status));
  }
  Format context(raw);
  if (const int status = avformat_find_stream_info(context.get(), nullptr); status < 0) {
    return std::unexpected(ffmpeg_error(status));
  }
  return context;
}

int first_video(const AVFormatContext& context) {
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream& stream = *context.streams[i];
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The display matrix's turn, clockwise, in quarter turns (0 to 3).
int quarter_turns(const AVStream& stream) {
  const auto* matrix = reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (matrix == nullptr) return 0;
  const double angle = -av_display_rotation_get(matrix);  // counter-clockwise in the matrix
  if (!std::isfinite(angle)) return 0;
  const long turns = std::lround(angle / 90.0);
  return static_cast<int>(((turns % 4) + 4) % 4);
}

double nominal_fps(const AVStream& stream) {
  for (const AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate}) {
    if (rate.num > 0 && rate.den > 0) return av_q2d(rate);
  }
  return 0.0;
}

// `from` (width × height pixels of `channels` bytes) turned clockwise by `turns` quarter turns.
std::vector<std::uint8_t> turned(const std::vector<std::uint8_t>& from, std::uint32_t width, std::uint32_t height,
                                 int channels, int turns) {
  std::vector<std::uint8_t> out(from.size());
  const std::size_t w = width, h = height, c = static_cast<std::size_t>(channels);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::size_t to = 0;
      if (turns == 1) to = x * h + (h - 1 - y);                  // out is h wide
      else if (turns == 2) to = (h - 1 - y) * w + (w - 1 - x);   // out is w wide
      else to = (w - 1 - x) * h + y;                              // turns == 3, out is h wide
      std::copy_n(&from[(y * w + x) * c], c, &out[to * c]);
    }
  }
  return out;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit(std::uint32_t width, std::uint32_t height, std::uint32_t edge) {
  const std::uint32_t longer = std::max(width, height);
  if (edge == 0 || longer <= edge) return {width, height};
  const double scale = static_cast<double>(edge) / longer;
  const auto side = [scale](std::uint32_t n) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n * scale)));
  };
  return {side(width), side(height)};
}

base::Result<Facts> facts(const std::string& path) {
  auto context = BASE_TRY(open_input(path, false));
  Facts out;
  if (context->duration != AV_NOPTS_VALUE && context->duration >= 0) out.duration_us = context->duration;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++out.audio_tracks;
  }
  if (const int index = first_video(*context); index >= 0) {
    const AVStream& stream = *context->streams[index];
    VideoFacts video{.width = static_cast<std::uint32_t>(std::abs(stream.codecpar->width)),
                     .height = static_cast<std::uint32_t>(std::abs(stream.codecpar->height)),
                     .fps = nominal_fps(stream)};
    if (quarter_turns(stream) % 2 == 1) std::swap(video.width, video.height);
    out.video = video;
  }
  return out;
}

struct Reader::State {
  Format format;
  std::unique_ptr<AVCodecContext, CodecFree> codec;
  std::unique_ptr<AVFrame, FrameFree> frame{av_frame_alloc()};
  // What the decoder hands out lands here first: it empties the frame it is given even when it
  // has none to give, and the last picture must outlive the end of the movie.
  std::unique_ptr<AVFrame, FrameFree> incoming{av_frame_alloc()};
  std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
  std::unique_ptr<SwsContext, ScaleFree> scale;
  int stream = -1;
  int turns = 0;
  bool draining = false;
  bool has_frame = false;
};

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

base::Result<Reader> Reader::open(const std::string& url, bool camera, int threads) {
  auto state = std::make_unique<State>();
  if (!state->frame || !state->incoming || !state->packet) return std::unexpected(ffmpeg_error(AVERROR(ENOMEM)));
  state->format = BASE_TRY(open_input(url, camera));
  state->stream = first_video(*state->format);
  if (state->stream < 0) return std::unexpected(base::Report("Movie has no video track"));
  const AVStream& stream = *state->format->streams[state->stream];
  const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
  if (decoder == nullptr) return std::unexpected(ffmpeg_error(AVERROR_DECODER_NOT_FOUND));
  state->codec.reset(avcodec_alloc_context3(decoder));
  if (!state->codec) return std::unexpected(ffmpeg_error(AVERROR(ENOMEM)));
  if (const int status = avcodec_parameters_to_context(state->codec.get(), stream.codecpar); status < 0) {
    return std::unexpected(ffmpeg_error(status));
  }
  state->codec->pkt_timebase = stream.time_base;
  state->codec->thread_count = threads;
  if (const int status = avcodec_open2(state->codec.get(), decoder, nullptr); status < 0) {
    return std::unexpected(ffmpeg_error(status));
  }
  state->turns = quarter_turns(stream);
  return Reader(std::move(state));
}

std::optional<std::int64_t> Reader::duration_us() const {
  const std::int64_t duration = state_->format->duration;
  if (duration == AV_NOPTS_VALUE || duration < 0) return std::nullopt;
  return duration;
}

base::Result<void> Reader::seek_before(std::int64_t ms) {
  const AVStream& stream = *state_->format->streams[state_->stream];
  std::int64_t target = av_rescale_q(ms, AVRational{1, 1000}, stream.time_base);
  if (stream.start_time != AV_NOPTS_VALUE) target += stream.start_time;
  if (const int status = av_seek_frame(state_->format.get(), state_->stream, target, AVSEEK_FLAG_BACKWARD); status < 0) {
    return std::unexpected(ffmpeg_error(status));
  }
  avcodec_flush_buffers(state_->codec.get());
  state_->draining = false;
  state_->has_frame = false;
  return {};
}

base::Result<bool> Reader::next() {
  State& s = *state_;
  for (;;) {
    const int received = avcodec_receive_frame(s.codec.get(), s.incoming.get());
    if (received == 0) {
      av_frame_unref(s.frame.get());
      av_frame_move_ref(s.frame.get(), s.incoming.get());
      s.has_frame = true;
      return true;
    }
    if (received == AVERROR_EOF) return false;
    if (received != AVERROR(EAGAIN)) return std::unexpected(ffmpeg_error(received));
    const int read = av_read_frame(s.format.get(), s.packet.get());
    if (read == AVERROR_EOF) {
      if (s.draining) return false;
      s.draining = true;
      avcodec_send_packet(s.codec.get(), nullptr);
      continue;
    }
    if (read < 0) return std::unexpected(ffmpeg_error(read));
    int sent = 0;
    if (s.packet->stream_index == s.stream) sent = avcodec_send_packet(s.codec.get(), s.packet.get());
    av_packet_unref(s.packet.get());
    // A damaged packet is left behind; the decoder goes on from the next one.
    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) return std::unexpected(ffmpeg_error(sent));
  }
}

std::optional<std::int64_t> Reader::time_ms() const {
  const State& s = *state_;
  if (!s.has_frame) return std::nullopt;
  std::int64_t at = s.frame->best_effort_timestamp;
  if (at == AV_NOPTS_VALUE) at = s.frame->pts;
  if (at == AV_NOPTS_VALUE) return std::nullopt;
  const AVStream& stream = *s.format->streams[s.stream];
  if (stream.start_time != AV_NOPTS_VALUE) at -= stream.start_time;
  return av_rescale_q_rnd(at, stream.time_base, AVRational{1, 1000},
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

base::Result<Picture> Reader::picture(Pixels pixels, std::uint32_t edge, std::uint32_t limit) {
  State& s = *state_;
  const AVFrame& frame = *s.frame;
  if (!s.has_frame || frame.width <= 0 || frame.height <= 0) return std::unexpected(base::Report("Could not convert frame"));
  const bool quarter = s.turns % 2 == 1;
  std::uint32_t upright_w = static_cast<std::uint32_t>(quarter ? frame.height : frame.width);
  std::uint32_t upright_h = static_cast<std::uint32_t>(quarter ? frame.width : frame.height);
  std::tie(upright_w, upright_h) = fit(upright_w, upright_h, edge);
  std::tie(upright_w, upright_h) = fit(upright_w, upright_h, limit);
  const std::uint32_t w = quarter ? upright_h : upright_w;
  const std::uint32_t h = quarter ? upright_w : upright_h;
  const int channels = pixels == Pixels::rgba ? 4 : 3;
  s.scale.reset(sws_getCachedContext(s.scale.release(), frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                     static_cast<int>(w), static_cast<int>(h),
                                     pixels == Pixels::rgba ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr));
  if (!s.scale) return std::unexpected(base::Report("Could not convert frame"));
  Picture out{.bytes = std::vector<std::uint8_t>(std::size_t{w} * h * channels), .width = w, .height = h};
  std::uint8_t* planes[4] = {out.bytes.data(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(w) * channels, 0, 0, 0};
  if (sws_scale(s.scale.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != static_cast<int>(h)) {
    return std::unexpected(base::Report("Could not convert frame"));
  }
  if (s.turns != 0) {
    out.bytes = turned(out.bytes, w, h, channels, s.turns);
    out.width = upright_w;
    out.height = upright_h;
  }
  return out;
}

}  // namespace marvex_helper::movie
