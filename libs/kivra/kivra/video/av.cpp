#include "kivra/video/av.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
}

namespace kivra::video::av {

std::string text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

namespace {
int interrupted(void* stop) { return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0; }
}  // namespace

std::expected<Format, Error> open_file(const std::string& path, const std::atomic<bool>* stop,
                                       const foreign::Headers& headers) {
  AVDictionary* options = nullptr;
  const bool web = path.starts_with("http://") || path.starts_with("https://");
  if (web && !headers.empty()) {
    if (auto fault = foreign::header_fault(headers)) {
      return std::unexpected(Error(ErrorKind::unreadable, "the video player can't open " + path + ": " + *fault));
    }
    // FFmpeg's HTTP client sends this block as it is, each line ended by CR LF.
    std::string block;
    for (const auto& [name, value] : headers) block += name + ": " + value + "\r\n";
    av_dict_set(&options, "headers", block.c_str(), 0);
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) {
    av_dict_free(&options);
    return std::unexpected(Error(ErrorKind::out_of_memory, "the video player is out of memory"));
  }
  if (stop != nullptr) {
    raw->interrupt_callback.callback = interrupted;
    raw->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(stop);
  }
  // A failed open frees the context.
  const int opened = avformat_open_input(&raw, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    return std::unexpected(Error(ErrorKind::unreadable, "the video player can't open " + path + ": " + text(opened)));
  }
  Format format(raw);
  if (const int found = avformat_find_stream_info(format.get(), nullptr); found < 0) {
    return std::unexpected(Error(ErrorKind::unreadable, "the video player can't read " + path + ": " + text(found)));
  }
  return format;
}

std::expected<Codec, Error> open_decoder(const std::string& path, const AVStream& stream, int threads) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) {
    return std::unexpected(Error(ErrorKind::undecodable, "the video player has no decoder for the media in " + path));
  }
  Codec decoder(avcodec_alloc_context3(codec));
  if (!decoder) return std::unexpected(Error(ErrorKind::out_of_memory, "the video player is out of memory"));
  if (const int copied = avcodec_parameters_to_context(decoder.get(), stream.codecpar); copied < 0) {
    return std::unexpected(Error(ErrorKind::undecodable, "the video player can't decode " + path + ": " + text(copied)));
  }
  decoder->thread_count = threads;
  decoder->pkt_timebase = stream.time_base;
  if (const int opened = avcodec_open2(decoder.get(), codec, nullptr); opened < 0) {
    return std::unexpected(Error(ErrorKind::undecodable, "the video player can't decode " + path + ": " + text(opened)));
  }
  return decoder;
}

double seconds_of(std::int64_t ts, AVRational base) { return static_cast<double>(ts) * av_q2d(base); }

int quarter_turns(const AVStream& stream) {
  const std::uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (matrix == nullptr) return 0;
  // The matrix gives the turn counter-clockwise; the picture is turned back by as much.
  const double degrees = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
  if (!std::isfinite(degrees)) return 0;
  const long turns = std::lround(degrees / 90.0);
  return static_cast<int>(((turns % 4) + 4) % 4);
}

Info stream_info(const AVFormatContext& format, const AVStream& stream, MediaKind kind) {
  Info info;
  if (stream.duration > 0 && stream.duration != AV_NOPTS_VALUE) {
    info.duration = seconds_of(stream.duration, stream.time_base);
  } else if (format.duration > 0) {
    info.duration = static_cast<double>(format.duration) / AV_TIME_BASE;
  }
  if (kind == MediaKind::Video) {
    const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    if (rate.num > 0 && rate.den > 0) info.frame_duration = av_q2d(av_inv_q(rate));
    const AVCodecParameters* par = stream.codecpar;
    if (par->width > 0 && par->height > 0) {
      auto w = static_cast<std::uint32_t>(par->width);
      auto h = static_cast<std::uint32_t>(par->height);
      if (quarter_turns(stream) % 2 == 1) std::swap(w, h);
      info.size = std::array<std::uint32_t, 2>{w, h};
    }
  }
  return info;
}

std::expected<Bgra, Error> to_bgra(const AVFrame& picture, int turns, std::uint32_t max_side, Scale& scale) {
  const int w = picture.width;
  const int h = picture.height;
  if (w <= 0 || h <= 0) return std::unexpected(Error(ErrorKind::undecodable, "decoded an empty frame"));
  // The size before the turn that fits `max_side` once turned: the cap is on both sides alike.
  double k = 1.0;
  if (max_side > 0) k = std::min({1.0, static_cast<double>(max_side) / w, static_cast<double>(max_side) / h});
  const int sw = std::max(1, static_cast<int>(std::lround(w * k)));
  const int sh = std::max(1, static_cast<int>(std::lround(h * k)));
  scale.reset(sws_getCachedContext(scale.release(), w, h, static_cast<AVPixelFormat>(picture.format), sw, sh,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                                   nullptr));
  if (!scale) return std::unexpected(Error(ErrorKind::undecodable, "the video player can't convert its frames"));
  std::vector<std::uint8_t> rows(std::size_t(sw) * sh * 4, 0);
  std::uint8_t* planes[4] = {rows.data(), nullptr, nullptr, nullptr};
  int pitches[4] = {sw * 4, 0, 0, 0};
  sws_scale(scale.get(), picture.data, picture.linesize, 0, h, planes, pitches);
  for (std::size_t i = 3; i < rows.size(); i += 4) rows[i] = 0xFF;
  Bgra out;
  if (turns == 0) {
    out.width = static_cast<std::uint32_t>(sw);
    out.height = static_cast<std::uint32_t>(sh);
    out.bytes = std::move(rows);
    return out;
  }
  const bool quarter = turns % 2 == 1;
  out.width = static_cast<std::uint32_t>(quarter ? sh : sw);
  out.height = static_cast<std::uint32_t>(quarter ? sw : sh);
  out.bytes.resize(rows.size());
  const std::size_t ow = out.width;
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      std::size_t tx = 0;
      std::size_t ty = 0;
      switch (turns) {
        case 1: tx = std::size_t(sh - 1 - y), ty = std::size_t(x); break;  // clockwise
        case 2: tx = std::size_t(sw - 1 - x), ty = std::size_t(sh - 1 - y); break;
        default: tx = std::size_t(y), ty = std::size_t(sw - 1 - x); break;  // counter-clockwise
      }
      std::memcpy(&out.bytes[(ty * ow + tx) * 4], &rows[(std::size_t(y) * sw + x) * 4], 4);
    }
  }
  return out;
}

}  // namespace kivra::video::av
