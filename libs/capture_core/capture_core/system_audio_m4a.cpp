// The system audio file's encoder: libavcodec's AAC at 48 kHz stereo, 192 kb/s, in libavformat's
// M4A ("ipod") container. The trailer is written on a thread of its own, so that the writer's
// time-out on finishing holds whatever the file system does.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}


#include "base/thread.hpp"
#include "capture_core/system_audio.hpp"

namespace capture_core::system_audio {

namespace {

constexpr int rate = 48000;
constexpr int channels = 2;

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The libav state, shared with the thread that writes the trailer.
struct State {
  std::mutex mutex;
  std::filesystem::path path;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<float> pending;  // interleaved samples short of a whole frame
  std::int64_t next_pts = 0;
  MediaTime start;                    // the session's start
  std::optional<std::int64_t> limit;  // the session's end, in samples from its start
  WriterStatus status = WriterStatus::Unknown;
  std::optional<std::string> error;

  ~State() {
    if (format && format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  void fail(std::string text) {
    if (status == WriterStatus::Failed) return;
    status = WriterStatus::Failed;
    error = std::move(text);
  }

  void drain() {
    for (;;) {
      const int code = avcodec_receive_packet(codec, packet);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
      if (code < 0) return fail(av_text(code));
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (int written = av_interleaved_write_frame(format, packet); written < 0) return fail(av_text(written));
    }
  }

  void encode(std::span<const float> samples) {
    if (int code = av_frame_make_writable(frame); code < 0) return fail(av_text(code));
    const int count = int(samples.size() / channels);
    frame->nb_samples = count;
    for (int channel = 0; channel < channels; ++channel) {
      auto* plane = reinterpret_cast<float*>(frame->data[channel]);
      for (int i = 0; i < count; ++i) plane[i] = samples[std::size_t(i) * channels + std::size_t(channel)];
    }
    frame->pts = next_pts;
    next_pts += count;
    if (int code = avcodec_send_frame(codec, frame); code < 0) return fail(av_text(code));
    drain();
  }

  // Encodes the whole frames waiting; with `all` also the rest, then flushes the encoder.
  void encode_pending(bool all) {
    const std::size_t chunk = std::size_t(codec->frame_size) * channels;
    std::size_t used = 0;
    while (status == WriterStatus::Writing && pending.size() - used >= chunk) {
      encode(std::span(pending).subspan(used, chunk));
      used += chunk;
    }
    if (all && status == WriterStatus::Writing && used < pending.size()) {
      encode(std::span(pending).subspan(used));
      used = pending.size();
    }
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
  }
};

class M4aEncoder final : public Encoder {
 public:
  explicit M4aEncoder(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool start_writing() override {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (int code = avio_open(&s.format->pb, s.path.c_str(), AVIO_FLAG_WRITE); code < 0) {
      s.fail(av_text(code));
      return false;
    }
    if (int code = avformat_write_header(s.format, nullptr); code < 0) {
      s.fail(av_text(code));
      return false;
    }
    s.status = WriterStatus::Writing;
    return true;
  }
  void start_session(MediaTime at) override {
    std::lock_guard lock(state_->mutex);
    state_->start = at;
  }
  WriterStatus status() override {
    std::lock_guard lock(state_->mutex);
    return state_->status;
  }
  std::optional<std::string> error() override {
    std::lock_guard lock(state_->mutex);
    return state_->error;
  }
  bool ready() override { return true; }
  bool append(const AudioBuffer& buffer) override {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.status != WriterStatus::Writing) return false;
    s.pending.insert(s.pending.end(), buffer.samples.begin(), buffer.samples.end());
    s.encode_pending(false);
    return s.status == WriterStatus::Writing;
  }
  void mark_finished() override {}
  void end_session(MediaTime at) override {
    std::lock_guard lock(state_->mutex);
    const MediaTime& start = state_->start;
    if (at.timescale > 0 && at.timescale == start.timescale && at.value >= start.value)
      state_->limit = std::int64_t(static_cast<long double>(at.value - start.value) * rate / at.timescale);
  }
  void finish_writing(std::function<void()> done) override {
    // Detached, so that the writer's finish deadline holds even when the muxer hangs.
    base::spawn("capture-m4a-end", [state = state_, done = std::move(done)] {
      {
        State& s = *state;
        std::lock_guard lock(s.mutex);
        if (s.limit) {
          // What reaches past the session's end is left out.
          const std::int64_t room = std::max<std::int64_t>(*s.limit - s.next_pts, 0) * channels;
          if (std::int64_t(s.pending.size()) > room) s.pending.resize(std::size_t(room));
        }
        s.encode_pending(true);
        if (s.status == WriterStatus::Writing) {
          if (int code = avcodec_send_frame(s.codec, nullptr); code < 0 && code != AVERROR_EOF) s.fail(av_text(code));
          s.drain();
        }
        if (s.status == WriterStatus::Writing) {
          if (int code = av_write_trailer(s.format); code < 0) s.fail(av_text(code));
          if (int code = avio_closep(&s.format->pb); code < 0) s.fail(av_text(code));
          if (s.status == WriterStatus::Writing) s.status = WriterStatus::Completed;
        }
      }
      done();
    }).detach();
  }
  void cancel() override {
    std::lock_guard lock(state_->mutex);
    state_->status = WriterStatus::Cancelled;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

std::expected<std::unique_ptr<Encoder>, WriteError> m4a_encoder(const std::filesystem::path& path) {
  auto state = std::make_shared<State>();
  State& s = *state;
  s.path = path;
  if (int code = avformat_alloc_output_context2(&s.format, nullptr, "ipod", path.c_str()); code < 0 || !s.format)
    return std::unexpected(WriteError(WriteErrorKind::encoder, "the M4A container is unavailable: " + av_text(code)));
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!aac) return std::unexpected(WriteError(WriteErrorKind::encoder, "libavcodec has no AAC encoder"));
  s.codec = avcodec_alloc_context3(aac);
  s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  s.codec->sample_rate = rate;
  av_channel_layout_default(&s.codec->ch_layout, channels);
  s.codec->bit_rate = 192000;
  s.codec->time_base = {1, rate};
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int code = avcodec_open2(s.codec, aac, nullptr); code < 0) {
    return std::unexpected(WriteError(WriteErrorKind::encoder, "the writer cannot take an AAC input"));
  }
  s.stream = avformat_new_stream(s.format, nullptr);
  if (!s.stream) return std::unexpected(WriteError(WriteErrorKind::encoder, "the writer cannot take an AAC input"));
  s.stream->time_base = s.codec->time_base;
  avcodec_parameters_from_context(s.stream->codecpar, s.codec);
  s.frame = av_frame_alloc();
  s.frame->format = s.codec->sample_fmt;
  s.frame->sample_rate = rate;
  s.frame->nb_samples = s.codec->frame_size;
  av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
  if (int code = av_frame_get_buffer(s.frame, 0); code < 0) {
    return std::unexpected(WriteError(WriteErrorKind::encoder, av_text(code)));
  }
  s.packet = av_packet_alloc();
  return std::make_unique<M4aEncoder>(std::move(state));
}

}  // namespace capture_core::system_audio
