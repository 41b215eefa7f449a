#include "capture_core/x11_clip_ring.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include <base/file.hpp>
#include <base/log.hpp>
#include <base/thread.hpp>
#include <platform/pulse_record.hpp>
#include <platform/x11_screen.hpp>

namespace capture_core::clip_ring {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = PlatformErrorKind;
constexpr AVRational kMicros{1, 1'000'000};
constexpr int kAudioRate = 48000;
constexpr auto kReopenEvery = std::chrono::seconds(5);

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::unexpected<PlatformError> fail(Kind kind, std::string text) { return std::unexpected(PlatformError(kind, std::move(text))); }

std::int64_t micros_since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

struct Packet {
  std::vector<std::uint8_t> data;
  std::int64_t pts = 0;  // microseconds from the ring's start
  bool key = false;
};

// Packets from one key frame to the next; closed segments are shared with exports as they are.
struct Segment {
  std::int64_t start = 0;
  std::vector<Packet> packets;
  std::size_t bytes = 0;
};

// Mono samples at 48 kHz, the first heard at `start` (microseconds from the ring's start).
struct AudioRing {
  std::deque<float> samples;
  std::int64_t start = 0;
  bool started = false;
};

// The frees libav wants for what an export opened, on every path.
struct ExportFiles {
  AVFormatContext* out = nullptr;
  AVCodecContext* aac = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = av_packet_alloc();
  ~ExportFiles() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&aac);
    if (out && out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
  }
};

}  // namespace

struct ClipRing::State {
  RingConfig config;
  LeftOut left_out;
  Stopped stopped;
  Clock::time_point origin = Clock::now();

  std::unique_ptr<::platform::x11::Grabber> grabber;
  platform::x11_backing::FrameSource source;  // in place of the grabber when given
  std::optional<Clock::time_point> reopened;  // when the grabber was last opened again
  AVCodecContext* codec = nullptr;
  AVCodecParameters* parameters = avcodec_parameters_alloc();  // the encoder's, for the clips
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scale = nullptr;
  std::uint32_t scale_width = 0, scale_height = 0;
  bool have_picture = false;
  std::int64_t last_pts = -1;

  mutable std::mutex lock;  // the segments, the open segment and the audio
  std::deque<std::shared_ptr<const Segment>> closed;
  std::shared_ptr<Segment> open;
  std::size_t closed_bytes = 0;
  AudioRing audio;
  std::unique_ptr<::platform::pulse::RecordStream> microphone;

  std::jthread thread;

  ~State() {
    microphone.reset();
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
    sws_freeContext(scale);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avcodec_parameters_free(&parameters);
  }

  Result<void> open_encoder() {
    // libx264's banner and statistics are no warnings; the log keeps those and errors.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
      if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
    });
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) return fail(Kind::encoder, "libavcodec has no libx264 encoder");
    codec = avcodec_alloc_context3(x264);
    codec->width = int(config.pixel_width);
    codec->height = int(config.pixel_height);
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = kMicros;
    codec->framerate = {int(config.frame_rate), 1};
    // The clips are muxed later: the parameter sets go into the extradata, not the stream.
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Segments start where the ring asks for a key frame; the encoder adds none of its own before
    // that, and a picture asked to be one becomes an IDR frame.
    codec->gop_size = int(config.frame_rate * 600);
    av_opt_set(codec->priv_data, "preset", "ultrafast", 0);
    av_opt_set(codec->priv_data, "tune", "zerolatency", 0);
    av_opt_set(codec->priv_data, "forced-idr", "1", 0);
    // A bound on what a busy screen costs the ring: constant quality up to about 4 Mbit/s, and
    // one encoding thread, which keeps the encoder's own pictures few.
    av_opt_set(codec->priv_data, "crf", "28", 0);
    codec->rc_max_rate = 4'000'000;
    codec->rc_buffer_size = 4'000'000;
    codec->thread_count = 1;
    if (int code = avcodec_open2(codec, x264, nullptr); code < 0) return fail(Kind::encoder, av_text(code));
    avcodec_parameters_from_context(parameters, codec);
    frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = codec->width;
    frame->height = codec->height;
    if (int code = av_frame_get_buffer(frame, 0); code < 0) return fail(Kind::encoder, av_text(code));
    packet = av_packet_alloc();
    return {};
  }

  Result<void> start_microphone() {
    namespace pulse = ::platform::pulse;
    pulse::RecordCallbacks callbacks;
    callbacks.data = [this](std::span<const std::byte> data, std::uint64_t latency_ns) {
      const std::span samples(reinterpret_cast<const float*>(data.data()), data.size() / sizeof(float));
      keep_audio(samples, latency_ns);
    };
    callbacks.hole = [this](std::size_t size) {
      const std::vector<float> silence(size / sizeof(float), 0.0f);
      keep_audio(silence, 0);
    };
    auto stream = pulse::RecordStream::open(*config.microphone, {pulse::SampleFormat::float32, kAudioRate, 1},
                                            std::nullopt, std::move(callbacks));
    if (!stream) return fail(Kind::audio, *config.microphone + ": " + stream.error().message());
    if (auto started = (*stream)->start(); !started) return fail(Kind::audio, started.error().message());
    microphone = std::move(*stream);
    return {};
  }

  void keep_audio(std::span<const float> samples, std::uint64_t latency_ns) {
    const auto now = Clock::now();
    const auto length = std::chrono::nanoseconds(std::int64_t(samples.size()) * 1'000'000'000 / kAudioRate);
    std::lock_guard guard(lock);
    if (!audio.started) {
      audio.started = true;
      audio.start = micros_since(origin, now - length - std::chrono::nanoseconds(latency_ns));
    }
    audio.samples.insert(audio.samples.end(), samples.begin(), samples.end());
    // The samples cover the kept time and two seconds more.
    const std::size_t limit = std::size_t(
        (std::chrono::duration_cast<std::chrono::milliseconds>(config.keep).count() + 2000) * kAudioRate / 1000);
    if (audio.samples.size() > limit) {
      const std::size_t removed = audio.samples.size() - limit;
      audio.samples.erase(audio.samples.begin(), audio.samples.begin() + std::ptrdiff_t(removed));
      audio.start += std::int64_t(removed) * 1'000'000 / kAudioRate;
    }
  }

  // Moves the encoder's packets into the segments: a key packet closes the open segment.
  void drain() {
    for (;;) {
      const int code = avcodec_receive_packet(codec, packet);
      if (code < 0) return;
      const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      Packet kept{std::vector<std::uint8_t>(packet->data, packet->data + packet->size), packet->pts, key};
      av_packet_unref(packet);
      std::lock_guard guard(lock);
      if (key || !open) {
        if (open && !open->packets.empty()) {
          closed_bytes += open->bytes;
          closed.push_back(std::move(open));
        }
        open = std::make_shared<Segment>();
        open->start = kept.pts;
      }
      open->bytes += kept.data.size();
      open->packets.push_back(std::move(kept));
      trim();
    }
  }

  // Drops the oldest segments the ring can do without: while the rest still covers the kept time,
  // and whenever the bytes pass the limit (down to the open segment).
  void trim() {
    const std::int64_t newest = open ? open->start : 0;
    const std::int64_t keep = std::chrono::duration_cast<std::chrono::microseconds>(config.keep).count();
    while (!closed.empty()) {
      const std::int64_t next_start = closed.size() > 1 ? closed[1]->start : newest;
      const bool covered_without = newest - next_start >= keep;
      const bool too_big = closed_bytes + (open ? open->bytes : 0) > config.byte_limit;
      if (!covered_without && !too_big) break;
      closed_bytes -= closed.front()->bytes;
      closed.pop_front();
    }
  }

  void encode(std::int64_t pts, bool key) {
    if (pts <= last_pts) pts = last_pts + 1;
    last_pts = pts;
    frame->pts = pts;
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(codec, frame) < 0) return;
    drain();
  }

  // A new connection for the grabs after one failed, at most once in `kReopenEvery`: a failure
  // that comes back at once is the display's, not the connection's.
  bool reopen_grabber(const std::string& why) {
    const auto now = Clock::now();
    if (reopened && now - *reopened < kReopenEvery) return false;
    reopened = now;
    const auto& c = config;
    auto fresh = ::platform::x11::Grabber::open_area({c.x, c.y, c.width, c.height}, c.monitor);
    if (!fresh) return false;
    grabber = std::move(*fresh);
    BASE_WARN("capture_core::clip_ring", "the replay buffer's screen grab failed; grabbing again on a new connection",
              {"error", why});
    return true;
  }

  void run(std::stop_token stop) {
    base::lower_background_priority();
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / std::max<std::uint32_t>(config.frame_rate, 1));
    const std::int64_t segment = std::chrono::duration_cast<std::chrono::microseconds>(config.segment).count();
    std::int64_t segment_start = -segment;
    auto next = Clock::now();
    ::platform::x11::Grab spare;
    std::set<std::uint32_t> before;
    while (!stop.stop_requested()) {
      auto leaving = left_out ? left_out() : std::set<std::uint32_t>{};
      auto grabbed = source ? source(false, leaving, std::move(spare)) : grabber->grab(false, leaving, std::move(spare));
      if (!grabbed) {
        // A refused grab ends the ring only when a new connection cannot grab either: the seconds
        // the ring holds are kept, and the next picture follows them on the same clock.
        if (source || !reopen_grabber(grabbed.error().message())) {
          if (stopped) stopped(grabbed.error().message());
          return;
        }
        continue;
      }
      const bool changed = grabbed->changed || leaving != before || !have_picture;
      before = std::move(leaving);
      const std::int64_t pts = micros_since(origin, Clock::now());
      const bool key = pts - segment_start >= segment;
      const auto image = grabbed->pixels();
      if (changed && image.data && image.width && image.height) {
        if (!scale || scale_width != image.width || scale_height != image.height) {
          sws_freeContext(std::exchange(scale, nullptr));
          scale = sws_getContext(int(image.width), int(image.height), AV_PIX_FMT_BGRA, codec->width, codec->height,
                                 AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
          scale_width = image.width, scale_height = image.height;
        }
        if (scale && av_frame_make_writable(frame) >= 0) {
          const std::uint8_t* planes[1] = {image.data};
          const int strides[1] = {int(image.stride)};
          sws_scale(scale, planes, strides, 0, int(image.height), frame->data, frame->linesize);
          have_picture = true;
          encode(pts, key);
          if (key) segment_start = pts;
        }
      } else if (key && have_picture) {
        // A still screen: the last picture again, as the key frame that starts the next segment.
        encode(pts, true);
        segment_start = pts;
      }
      spare = std::move(grabbed->image);
      next += interval;
      const auto now = Clock::now();
      if (next < now) next = now;
      std::mutex idle;
      std::condition_variable_any wake;
      std::unique_lock hold(idle);
      wake.wait_until(hold, stop, next, [] { return false; });
    }
  }

  // The AAC track of the samples from `from` to `to` (microseconds from the ring's start).
  Result<void> write_audio(ExportFiles& files, AVStream* stream, std::int64_t from, std::int64_t to) {
    std::vector<float> samples;
    std::int64_t start = 0;
    {
      std::lock_guard guard(lock);
      if (audio.samples.empty()) return {};
      const std::int64_t first = std::max<std::int64_t>(0, (from - audio.start) * kAudioRate / 1'000'000);
      const std::int64_t last = std::min<std::int64_t>(std::int64_t(audio.samples.size()),
                                                       (to - audio.start) * kAudioRate / 1'000'000);
      if (last <= first) return {};
      samples.assign(audio.samples.begin() + first, audio.samples.begin() + last);
      start = audio.start + first * 1'000'000 / kAudioRate - from;
    }
    AVCodecContext* aac = files.aac;
    std::int64_t pts = std::max<std::int64_t>(0, start) * kAudioRate / 1'000'000;
    const std::size_t chunk = std::size_t(aac->frame_size);
    const auto send = [&](const AVFrame* f) -> Result<void> {
      if (int code = avcodec_send_frame(aac, f); code < 0 && code != AVERROR_EOF) return fail(Kind::encoder, av_text(code));
      for (;;) {
        const int code = avcodec_receive_packet(aac, files.packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
        if (code < 0) return fail(Kind::encoder, av_text(code));
        av_packet_rescale_ts(files.packet, aac->time_base, stream->time_base);
        files.packet->stream_index = stream->index;
        if (int written = av_interleaved_write_frame(files.out, files.packet); written < 0)
          return fail(Kind::encoder, av_text(written));
      }
    };
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      const std::size_t count = std::min(chunk, samples.size() - at);
      if (int code = av_frame_make_writable(files.frame); code < 0) return fail(Kind::encoder, av_text(code));
      files.frame->nb_samples = int(count);
      std::copy_n(samples.begin() + std::ptrdiff_t(at), count, reinterpret_cast<float*>(files.frame->data[0]));
      files.frame->pts = pts;
      pts += std::int64_t(count);
      if (auto sent = send(files.frame); !sent) return sent;
    }
    return send(nullptr);
  }

  Result<ClipRing::Exported> export_clip(const std::filesystem::path& path, double seconds) {
    std::vector<std::shared_ptr<const Segment>> chosen;
    std::int64_t cut_segment = 0;
    std::shared_ptr<const Segment> open_copy;
    std::int64_t wanted_from = 0;  // the cut: `seconds` before the newest picture's end
    {
      std::lock_guard guard(lock);
      if (open) open_copy = std::make_shared<const Segment>(*open);
      std::vector<std::shared_ptr<const Segment>> all(closed.begin(), closed.end());
      if (open_copy) all.push_back(open_copy);
      if (all.empty() || all.back()->packets.empty()) return fail(Kind::stream, "the replay buffer holds no picture yet");
      const std::int64_t frame_us = 1'000'000 / std::max<std::uint32_t>(config.frame_rate, 1);
      wanted_from = all.back()->packets.back().pts + frame_us - std::int64_t(seconds * 1'000'000);
      // The first segment that starts inside the time asked for: a clip starts with a key frame and
      // is not encoded again, so it is cut at the segment boundary after the cut, never before it,
      // and lasts at most what was asked for (a segment less at worst).
      std::size_t from = all.size() - 1;
      for (std::size_t i = all.size(); i-- > 0;)
        if (all[i]->start >= wanted_from) from = i;
      // The segment before the first one inside held the asked-for start.
      if (from > 0 && all[from]->start >= wanted_from) cut_segment = all[from]->start - all[from - 1]->start;
      chosen.assign(all.begin() + std::ptrdiff_t(from), all.end());
    }
    const std::int64_t frame_us = 1'000'000 / std::max<std::uint32_t>(config.frame_rate, 1);
    const std::int64_t start = chosen.front()->start;
    const std::int64_t end = chosen.back()->packets.back().pts + frame_us;

    if (auto created = base::file::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); !created)
      return fail(Kind::file, path.string() + ": " + created.error().code().message());
    ExportFiles files;
    const auto failed = [&](std::string text) {
      if (files.out && files.out->pb) avio_closep(&files.out->pb);
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return fail(Kind::encoder, std::move(text));
    };
    if (int code = avformat_alloc_output_context2(&files.out, nullptr, "mp4", path.c_str()); code < 0)
      return failed(av_text(code));
    AVStream* video = avformat_new_stream(files.out, nullptr);
    if (!video) return failed("libavformat cannot add a stream");
    avcodec_parameters_copy(video->codecpar, parameters);
    video->codecpar->codec_tag = 0;
    video->time_base = kMicros;
    AVStream* sound = nullptr;
    bool has_audio = false;
    {
      std::lock_guard guard(lock);
      has_audio = !audio.samples.empty();
    }
    if (has_audio) {
      const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
      if (!aac) return failed("libavcodec has no AAC encoder");
      files.aac = avcodec_alloc_context3(aac);
      files.aac->sample_fmt = AV_SAMPLE_FMT_FLTP;
      files.aac->sample_rate = kAudioRate;
      av_channel_layout_default(&files.aac->ch_layout, 1);
      files.aac->bit_rate = 96000;
      files.aac->time_base = {1, kAudioRate};
      files.aac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      if (int code = avcodec_open2(files.aac, aac, nullptr); code < 0) return failed(av_text(code));
      sound = avformat_new_stream(files.out, nullptr);
      if (!sound) return failed("libavformat cannot add a stream");
      sound->time_base = files.aac->time_base;
      avcodec_parameters_from_context(sound->codecpar, files.aac);
      files.frame = av_frame_alloc();
      files.frame->format = AV_SAMPLE_FMT_FLTP;
      files.frame->sample_rate = kAudioRate;
      files.frame->nb_samples = files.aac->frame_size;
      av_channel_layout_copy(&files.frame->ch_layout, &files.aac->ch_layout);
      if (int code = av_frame_get_buffer(files.frame, 0); code < 0) return failed(av_text(code));
    }
    if (int code = avio_open(&files.out->pb, path.c_str(), AVIO_FLAG_WRITE); code < 0) return failed(av_text(code));
    if (int code = avformat_write_header(files.out, nullptr); code < 0) return failed(av_text(code));
    for (const auto& segment : chosen) {
      for (std::size_t i = 0; i < segment->packets.size(); ++i) {
        const Packet& p = segment->packets[i];
        if (av_new_packet(files.packet, int(p.data.size())) < 0) return failed("out of memory for a packet");
        std::copy(p.data.begin(), p.data.end(), files.packet->data);
        files.packet->pts = files.packet->dts = p.pts - start;
        files.packet->duration = frame_us;
        if (p.key) files.packet->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(files.packet, kMicros, video->time_base);
        files.packet->stream_index = video->index;
        if (int code = av_interleaved_write_frame(files.out, files.packet); code < 0) return failed(av_text(code));
      }
    }
    if (sound) {
      if (auto wrote = write_audio(files, sound, start, end); !wrote) return failed(wrote.error().message());
    }
    if (int code = av_write_trailer(files.out); code < 0) return failed(av_text(code));
    if (int code = avio_closep(&files.out->pb); code < 0) return failed(av_text(code));
    return ClipRing::Exported{std::chrono::microseconds(end - start), std::chrono::microseconds(cut_segment)};
  }
};

ClipRing::ClipRing(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClipRing::~ClipRing() = default;

Result<std::unique_ptr<ClipRing>> ClipRing::start(RingConfig config, LeftOut left_out, Stopped stopped,
                                                  platform::x11_backing::OpenFrameSource open) {
  if (config.pixel_width < 2 || config.pixel_height < 2 || config.frame_rate == 0)
    return fail(Kind::stream, "the replay buffer has no size");
  auto state = std::make_unique<State>();
  state->config = std::move(config);
  state->left_out = std::move(left_out);
  state->stopped = std::move(stopped);
  const auto& c = state->config;
  if (open) {
    auto source = open();
    if (!source) return std::unexpected(source.error());
    state->source = std::move(*source);
  } else {
    auto grabber = ::platform::x11::Grabber::open_area({c.x, c.y, c.width, c.height}, c.monitor);
    if (!grabber) return fail(Kind::display, grabber.error().message());
    state->grabber = std::move(*grabber);
  }
  if (auto opened = state->open_encoder(); !opened) return std::unexpected(opened.error());
  if (c.microphone) {
    // The picture goes on without the microphone; its absence is logged once.
    if (auto heard = state->start_microphone(); !heard)
      BASE_WARN("capture_core::clip_ring", "the replay buffer keeps no microphone", {"error", heard.error().message()});
  }
  auto* raw = state.get();
  auto thread = base::try_spawn("capture-replay-ring", [raw](std::stop_token stop) { raw->run(stop); });
  if (!thread) return fail(Kind::stream, thread.error().message());
  state->thread = std::move(*thread);
  return std::unique_ptr<ClipRing>(new ClipRing(std::move(state)));
}

Result<ClipRing::Exported> ClipRing::export_clip(const std::filesystem::path& path, double seconds) {
  return state_->export_clip(path, seconds);
}

ClipRing::Held ClipRing::held() const {
  std::lock_guard guard(state_->lock);
  Held held;
  held.video_bytes = state_->closed_bytes + (state_->open ? state_->open->bytes : 0);
  held.audio_bytes = state_->audio.samples.size() * sizeof(float);
  held.segments = state_->closed.size() + (state_->open ? 1 : 0);
  if (state_->open && !state_->open->packets.empty()) {
    const std::int64_t first = state_->closed.empty() ? state_->open->start : state_->closed.front()->start;
    held.covered = std::chrono::microseconds(state_->open->packets.back().pts - first);
  }
  return held;
}

}  // namespace capture_core::clip_ring
