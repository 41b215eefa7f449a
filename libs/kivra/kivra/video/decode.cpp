#include "kivra/video/decode.hpp"

#include <cmath>

#include "kivra/video/av.hpp"

namespace kivra::video::decode {

std::expected<Info, Error> probe(const std::string& path, MediaKind kind, const foreign::Headers& headers) {
  auto format = av::open_file(path, nullptr, headers);
  if (!format) return std::unexpected(format.error());
  const AVMediaType type = kind == MediaKind::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  const int index = av_find_best_stream(format->get(), type, -1, -1, nullptr, 0);
  if (index < 0) {
    return std::unexpected(Error(ErrorKind::no_track, path + " holds no " +
                                                          (kind == MediaKind::Video ? "video" : "audio") +
                                                          " track the video player can read"));
  }
  return av::stream_info(**format, *(*format)->streams[index], kind);
}

struct Reader::State {
  std::string path;
  av::Format format;
  av::Codec decoder;
  AVStream* stream = nullptr;
  int index = -1;
  av::Scale scale;
};

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

std::expected<Reader, Error> Reader::open(const std::string& path, const foreign::Headers& headers) {
  auto state = std::make_unique<State>();
  state->path = path;
  auto format = av::open_file(path, nullptr, headers);
  if (!format) return std::unexpected(format.error());
  state->format = std::move(*format);
  state->index = av_find_best_stream(state->format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (state->index < 0) {
    return std::unexpected(Error(ErrorKind::no_track, path + " holds no video track the video player can read"));
  }
  state->stream = state->format->streams[state->index];
  // One thread: the same frames in the same order on every run.
  auto decoder = av::open_decoder(path, *state->stream, 1);
  if (!decoder) return std::unexpected(decoder.error());
  state->decoder = std::move(*decoder);
  return Reader(std::move(state));
}

std::expected<Frame, Error> Reader::frame_at(double seconds, std::uint32_t max_side) {
  State& st = *state_;
  AVStream* stream = st.stream;
  const double wanted = std::max(seconds, 0.0);
  const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  const auto ts = start + static_cast<std::int64_t>(std::floor(wanted / av_q2d(stream->time_base)));
  (void)av_seek_frame(st.format.get(), st.index, ts, AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(st.decoder.get());

  av::Packet packet(av_packet_alloc());
  av::Picture frame(av_frame_alloc());
  av::Picture kept(av_frame_alloc());
  if (!packet || !frame || !kept) {
    return std::unexpected(Error(ErrorKind::out_of_memory, "the video player is out of memory"));
  }
  bool have = false;
  bool done = false;
  const auto take = [&]() {
    // Frames in presentation order: keep the last that starts by the time wanted.
    while (!done) {
      const int got = avcodec_receive_frame(st.decoder.get(), frame.get());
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
  while (!done && av_read_frame(st.format.get(), packet.get()) >= 0) {
    if (packet->stream_index == st.index) {
      if (avcodec_send_packet(st.decoder.get(), packet.get()) >= 0) take();
    }
    av_packet_unref(packet.get());
  }
  if (!done) {
    (void)avcodec_send_packet(st.decoder.get(), nullptr);
    take();
  }
  // A drained decoder takes packets again only after a flush; the next call flushes first.
  if (!have) return std::unexpected(Error(ErrorKind::undecodable, "the video player found no frame in " + st.path));

  auto bgra = av::to_bgra(*kept, av::quarter_turns(*stream), max_side, st.scale);
  if (!bgra) return std::unexpected(Error(bgra.error().kind(), bgra.error().message() + " (" + st.path + ")"));
  return Frame{bgra->width, bgra->height, std::move(bgra->bytes)};
}

std::expected<Frame, Error> frame_at(const std::string& path, double seconds, std::uint32_t max_side) {
  auto reader = Reader::open(path);
  if (!reader) return std::unexpected(reader.error());
  return reader->frame_at(seconds, max_side);
}

}  // namespace kivra::video::decode
