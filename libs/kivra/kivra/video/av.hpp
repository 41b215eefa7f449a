#pragma once
// The FFmpeg pieces the probe, the still frames and the real-time player share: owning handles,
// opening a file, and turning decoded pictures into upright BGRA rows.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "kivra/video/error.hpp"
#include "kivra/video/video.hpp"

namespace kivra::video::av {

std::string text(int code);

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
using Codec = std::unique_ptr<AVCodecContext, CodecClose>;
using Picture = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Scale = std::unique_ptr<SwsContext, ScaleFree>;

// Opens and reads the stream info of a file or an address; requests to an http(s) address carry
// `headers`. With `stop`, a read that waits (a pipe, a slow disk or server) gives up once it is set.
std::expected<Format, Error> open_file(const std::string& path, const std::atomic<bool>* stop = nullptr,
                                       const foreign::Headers& headers = {});

// A decoder for the stream, with `threads` threads (0: FFmpeg's choice).
std::expected<Codec, Error> open_decoder(const std::string& path, const AVStream& stream, int threads);

double seconds_of(std::int64_t ts, AVRational base);

// How far the picture turns clockwise to stand upright, in quarter turns (0 to 3), from the
// stream's display matrix.
int quarter_turns(const AVStream& stream);

// What a probe of the stream finds: the duration, the frame length from its rates (1/30 s when
// they are 0 or unknown) and the displayed size, after the turn.
Info stream_info(const AVFormatContext& format, const AVStream& stream, MediaKind kind);

struct Bgra {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
};

// A decoded picture as opaque BGRA rows, turned upright and, with `max_side`, scaled down to fit
// a square of that side. `scale` is reused from call to call.
std::expected<Bgra, Error> to_bgra(const AVFrame& picture, int quarter_turns, std::uint32_t max_side,
                                   Scale& scale);

}  // namespace kivra::video::av
