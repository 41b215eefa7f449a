#include "capture_core/x11_stream.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include <base/file.hpp>
#include <base/log.hpp>
#include <base/thread.hpp>
#include <platform/pulse_record.hpp>
#include <platform/x11_screen.hpp>

#include "capture_core/final_frame_hold/boxes.hpp"
#include "capture_core/i420.hpp"
#include "capture_core/time.hpp"

namespace capture_core::platform::x11_backing {
namespace {

using time::HostTime;
using Clock = std::chrono::steady_clock;

// The muxed stream's clock: host microseconds from the first written frame.
constexpr AVRational microseconds{1, 1'000'000};
// The audio tracks: AAC, 48 kHz stereo, from interleaved float samples.
constexpr int audio_rate = 48000;
constexpr int audio_channels = 2;

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// One grabbed frame on its way from the grabber to the encoder.
struct Queued {
  ::platform::x11::Grabber::Frame frame;
  HostTime display_time;
};

class Mp4Output final : public RecordingOutput {
  struct AudioTrack {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    std::vector<float> pending;  // interleaved samples short of a whole frame
    std::optional<std::int64_t> next_pts;  // in samples; none before the track's first samples
  };

 public:
  Mp4Output(std::filesystem::path path, OutputDelegate delegate) : path_(std::move(path)), delegate_(std::move(delegate)) {}

  ~Mp4Output() override {
    if (finisher_.joinable()) finisher_.join();
    close();
  }

  // Pictures shown and sound heard after `stop` are left out; the detach ends the duration there.
  void end_at(HostTime stop) override {
    std::lock_guard lock(time_mutex_);
    if (!ends_at_ || stop.ticks() < ends_at_->ticks()) ends_at_ = stop;
  }

  // The duration from the first written frame to the detach (or to now while attached).
  cursor::MediaTime recorded_duration() override {
    std::lock_guard lock(time_mutex_);
    if (!first_) return {0, 1'000'000'000, 1, 0};
    const HostTime end = detached_at_.value_or(HostTime::now());
    const std::uint64_t from = first_->as_nanos(), to = end.as_nanos();
    return {std::int64_t(to > from ? to - from : 0), 1'000'000'000, 1, 0};
  }

  // Creates the file (never over one that appeared since the start's checks) and the encoder.
  Result<> open(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate, std::size_t audio_tracks) {
    std::lock_guard lock(mutex_);
    if (format_) return std::unexpected(Error(ErrorKind::stream, "the recording output is already attached"));
    if (auto created = base::file::open(path_, O_WRONLY | O_CREAT | O_EXCL, 0644); !created) {
      return std::unexpected(Error(ErrorKind::file, path_.string() + ": " + created.error().code().message()));
    }
    auto opened = open_encoder(width, height, frame_rate, audio_tracks);
    if (!opened) {
      close();
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
      return opened;
    }
    delegate_.started();
    return {};
  }

  // Encodes one frame taken at `display_time`. A still screen's frames are idle: the first is
  // written, so that the file has a picture to hold, and then one every `still_repeat`, so that
  // the pictures the encoder holds back come out and the fragments go on reaching the file: a
  // recording killed on a still screen keeps nearly all of its length.
  void write(const ::platform::x11::Grabber::Rows& image, HostTime display_time, bool complete) {
    std::lock_guard lock(mutex_);
    if (!codec_ || detached_ || failed_ || !image.data || image.width == 0 || image.height == 0) return;
    if (!complete && written_ && display_time.as_nanos() < last_written_ns_ + still_repeat_ns) return;
    last_written_ns_ = display_time.as_nanos();
    std::uint64_t first_ns = 0;
    {
      std::lock_guard time_lock(time_mutex_);
      if (ends_at_ && display_time.ticks() > ends_at_->ticks()) return;
      if (!first_) first_ = display_time;
      first_ns = first_->as_nanos();
    }
    const std::uint64_t now_ns = display_time.as_nanos();
    std::int64_t pts = std::int64_t((now_ns > first_ns ? now_ns - first_ns : 0) / 1000);
    if (written_ && pts <= last_pts_) pts = last_pts_ + 1;
    if (int code = av_frame_make_writable(frame_); code < 0) return fail(av_text(code));
    if (image.width == std::uint32_t(codec_->width) && image.height == std::uint32_t(codec_->height)) {
      i420::convert({image.data, image.stride, image.width, image.height},
                    {frame_->data[0], frame_->data[1], frame_->data[2], std::size_t(frame_->linesize[0]),
                     std::size_t(frame_->linesize[1]), std::size_t(frame_->linesize[2])});
    } else {
      if (!scale_ || scale_width_ != image.width || scale_height_ != image.height) {
        sws_freeContext(std::exchange(scale_, nullptr));
        scale_ = converter(int(image.width), int(image.height));
        scale_width_ = image.width, scale_height_ = image.height;
      }
      if (!scale_) return fail("the frame cannot be converted");
      const std::uint8_t* planes[1] = {image.data};
      const int strides[1] = {int(image.stride)};
      sws_scale(scale_, planes, strides, 0, int(image.height), frame_->data, frame_->linesize);
    }
    frame_->pts = pts;
    last_pts_ = pts;
    written_ = true;
    if (int code = avcodec_send_frame(codec_, frame_); code < 0) return fail(av_text(code));
    drain(codec_, stream_, frame_interval_);
  }

  // Adds interleaved stereo samples whose first was heard at `heard` to audio track `track`.
  // Audio starts with the first written video frame, on the same clock.
  void write_audio(std::size_t track, std::span<const float> samples, HostTime heard) {
    std::lock_guard lock(mutex_);
    if (!codec_ || detached_ || failed_ || !written_ || track >= audio_.size()) return;
    AudioTrack& t = audio_[track];
    const std::uint64_t at = heard.as_nanos();
    {
      std::lock_guard time_lock(time_mutex_);
      if (ends_at_) {
        const std::uint64_t end = ends_at_->as_nanos();
        if (at >= end) return;
        const std::size_t heard_before = std::size_t((end - at) * audio_rate / 1'000'000'000) * audio_channels;
        samples = samples.first(std::min(samples.size(), heard_before));
      }
    }
    if (!t.next_pts) {
      std::uint64_t first_ns = 0;
      {
        std::lock_guard time_lock(time_mutex_);
        first_ns = first_->as_nanos();
      }
      t.next_pts = at > first_ns ? std::int64_t((at - first_ns) * audio_rate / 1'000'000'000) : 0;
    }
    t.pending.insert(t.pending.end(), samples.begin(), samples.end());
    const std::size_t chunk = std::size_t(t.codec->frame_size) * audio_channels;
    std::size_t used = 0;
    while (!failed_ && t.pending.size() - used >= chunk) {
      encode_audio(t, std::span(t.pending).subspan(used, chunk));
      used += chunk;
    }
    t.pending.erase(t.pending.begin(), t.pending.begin() + std::ptrdiff_t(used));
  }

  // Stops taking frames and finishes the file on a worker: Finished, or Failed with libav's text.
  void detach() {
    {
      std::lock_guard lock(mutex_);
      if (detached_) return;
      detached_ = true;
    }
    std::optional<std::chrono::milliseconds> ends_by;
    {
      std::lock_guard time_lock(time_mutex_);
      const HostTime now = HostTime::now();
      detached_at_ = ends_at_ && ends_at_->ticks() < now.ticks() ? *ends_at_ : now;
      // Pictures grabbed between the stop and the detach went to the encoder already; the
      // rewrite leaves them out. Rounded up: a picture shown at the stop stays.
      if (ends_at_ && first_) {
        const std::uint64_t from = first_->as_nanos(), to = detached_at_->as_nanos();
        ends_by = std::chrono::milliseconds(to > from ? (to - from + 999'999) / 1'000'000 : 0);
      }
    }
    finisher_ = base::spawn("capture-output-finish", [this, ends_by] {
      std::lock_guard lock(mutex_);
      if (!failed_ && codec_) {
        if (int code = avcodec_send_frame(codec_, nullptr); code < 0 && code != AVERROR_EOF) fail(av_text(code));
        if (!failed_) drain(codec_, stream_, frame_interval_);
      }
      for (AudioTrack& t : audio_) {
        if (failed_ || !t.next_pts) break;
        if (!t.pending.empty()) encode_audio(t, t.pending);
        if (int code = avcodec_send_frame(t.codec, nullptr); code < 0 && code != AVERROR_EOF) fail(av_text(code));
        if (!failed_) drain(t.codec, t.stream, 0);
      }
      if (!failed_ && format_) {
        if (int code = av_write_trailer(format_); code < 0) fail(av_text(code));
      }
      const bool ok = !failed_;
      close();
      if (ok) {
        // A plain file for everything that reads it next (the final-frame hold, players).
        if (auto plain = rewrite_as_plain_mp4(path_, ends_by); !plain)
          BASE_WARN("capture_core::native", "kept the recording fragmented", {"error", plain.error().message()});
        delegate_.finished();
      }
    });
  }

 private:
  Result<> open_encoder(std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate, std::size_t audio_tracks) {
    // libx264's statistics at every close are no warnings; the log keeps those and errors.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
      if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
    });
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return std::unexpected(Error(ErrorKind::encoder, "libavcodec has no libx264 encoder"));
    if (int code = avformat_alloc_output_context2(&format_, nullptr, "mp4", path_.c_str()); code < 0)
      return std::unexpected(Error(ErrorKind::encoder, av_text(code)));
    codec_ = avcodec_alloc_context3(codec);
    codec_->width = int(width);
    codec_->height = int(height);
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = microseconds;
    codec_->framerate = {int(std::min<std::uint32_t>(frame_rate, 1000)), 1};
    codec_->codec_tag = MKTAG('a', 'v', 'c', '1');
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The preset ffmpeg's users record the screen with: files a third the size of a real-time
    // preset's for about the same CPU. Its look-ahead holds a few pictures back, which the finish
    // drains.
    av_opt_set(codec_->priv_data, "preset", "veryfast", 0);
    // Tuned for a screen, at the preset's constant quality: scrolled text is found where it was
    // up to 24 pixels away (an uneven multi-hexagon search) in any of the last three pictures,
    // and no B-pictures, so that pictures leave in the order they were shown and a recording cut
    // off ends with the last picture written. A 1080p screen of scrolling text (the bench's
    // scrolling xterms, encoded from the same lossless grab to the same SSIM) is 28 % smaller
    // scrolling as fast as it can for a tenth more CPU, and three quarters smaller scrolling a few
    // lines at a time for less CPU; with B-pictures the same search costs a third more CPU on the
    // fast scroll and falls behind the frame rate.
    av_opt_set(codec_->priv_data, "x264-params", "bframes=0:ref=3:me=umh:merange=24", 0);
    // At most four frame threads, where x264 would take one and a half a core: each thread's
    // picture may point only into the rows of the one before that its thread has finished, so
    // text that scrolls is predicted far worse with many (a 1080p screen of it: half the file at
    // four than at 22 threads, with less CPU and less than half the memory), and four keep up
    // with 60 frames a second at 1080p.
    const auto cores = static_cast<unsigned>(base::usable_cores());
    codec_->thread_count = int(std::min(4u, cores + cores / 2));
    // A key frame every 250 pictures as ffmpeg leaves x264 to place them (every five seconds at
    // most at low frame rates), so that a file cut off part-way still starts its last fragments
    // with a picture to decode from within seconds; more often spends key pictures' bits on a
    // screen that scrolls.
    codec_->gop_size = int(std::min<std::uint32_t>(250, std::clamp<std::uint32_t>(frame_rate, 1, 500) * 5));
    if (int code = avcodec_open2(codec_, codec, nullptr); code < 0)
      return std::unexpected(Error(ErrorKind::encoder, av_text(code)));
    stream_ = avformat_new_stream(format_, nullptr);
    if (!stream_) return std::unexpected(Error(ErrorKind::encoder, "libavformat cannot add a stream"));
    stream_->time_base = microseconds;
    avcodec_parameters_from_context(stream_->codecpar, codec_);
    for (std::size_t i = 0; i < audio_tracks; ++i)
      if (auto added = open_audio_track(); !added) return added;
    // The sound encoder's first packet is its priming, timed before the first picture. The
    // fragments start every track with its first packet, so the pictures decode that much before
    // they are shown: both tracks then start together, each picture stays with its sound, and the
    // first picture lasts as long as the others (started alone, it would reach to the second).
    // The plain rewrite shows the first picture at zero.
    int priming = 0;
    for (const AudioTrack& t : audio_) priming = std::max(priming, t.codec->initial_padding);
    lead_us_ = std::int64_t(priming) * 1'000'000 / audio_rate;
    if (int code = avio_open(&format_->pb, path_.c_str(), AVIO_FLAG_WRITE); code < 0)
      return std::unexpected(Error(ErrorKind::encoder, av_text(code)));
    // Fragmented: the header goes out first and a fragment about every second, so that the file
    // plays up to its last fragment whenever the process ends.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", "1000000", 0);
    // Each fragment reaches the file when it is complete, not when the write buffer fills: a
    // still screen's fragments are small.
    format_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    format_->flush_packets = 1;
    const int written = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (written < 0) return std::unexpected(Error(ErrorKind::encoder, av_text(written)));
    avio_flush(format_->pb);
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = int(width);
    frame_->height = int(height);
    if (int code = av_frame_get_buffer(frame_, 0); code < 0) return std::unexpected(Error(ErrorKind::encoder, av_text(code)));
    packet_ = av_packet_alloc();
    frame_interval_ = 1'000'000 / std::max<std::uint32_t>(frame_rate, 1);
    return {};
  }

  Result<> open_audio_track() {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return std::unexpected(Error(ErrorKind::encoder, "libavcodec has no AAC encoder"));
    AudioTrack t;
    t.codec = avcodec_alloc_context3(aac);
    audio_.push_back(t);
    AVCodecContext* c = t.codec;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = audio_rate;
    av_channel_layout_default(&c->ch_layout, audio_channels);
    c->bit_rate = 128000;
    c->time_base = {1, audio_rate};
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int code = avcodec_open2(c, aac, nullptr); code < 0) return std::unexpected(Error(ErrorKind::encoder, av_text(code)));
    AudioTrack& kept = audio_.back();
    kept.stream = avformat_new_stream(format_, nullptr);
    if (!kept.stream) return std::unexpected(Error(ErrorKind::encoder, "libavformat cannot add a stream"));
    kept.stream->time_base = c->time_base;
    avcodec_parameters_from_context(kept.stream->codecpar, c);
    kept.frame = av_frame_alloc();
    kept.frame->format = c->sample_fmt;
    kept.frame->sample_rate = audio_rate;
    kept.frame->nb_samples = c->frame_size;
    av_channel_layout_copy(&kept.frame->ch_layout, &c->ch_layout);
    if (int code = av_frame_get_buffer(kept.frame, 0); code < 0) return std::unexpected(Error(ErrorKind::encoder, av_text(code)));
    return {};
  }

  // One frame of interleaved samples (the last may be shorter) into the track's encoder.
  void encode_audio(AudioTrack& t, std::span<const float> samples) {
    if (int code = av_frame_make_writable(t.frame); code < 0) return fail(av_text(code));
    const int count = int(samples.size() / audio_channels);
    t.frame->nb_samples = count;
    for (int channel = 0; channel < audio_channels; ++channel) {
      auto* plane = reinterpret_cast<float*>(t.frame->data[channel]);
      for (int i = 0; i < count; ++i) plane[i] = samples[std::size_t(i) * audio_channels + std::size_t(channel)];
    }
    t.frame->pts = *t.next_pts;
    *t.next_pts += count;
    if (int code = avcodec_send_frame(t.codec, t.frame); code < 0) return fail(av_text(code));
    drain(t.codec, t.stream, 0);
  }

  // BGRA of another size than the encoder's (a resized window) scaled to the encoder's yuv420p, the
  // rows converted by several threads so that the conversion keeps pace with the frame rate.
  SwsContext* converter(int width, int height) {
    SwsContext* context = sws_alloc_context();
    if (!context) return nullptr;
    av_opt_set_int(context, "srcw", width, 0);
    av_opt_set_int(context, "srch", height, 0);
    av_opt_set_int(context, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(context, "dstw", codec_->width, 0);
    av_opt_set_int(context, "dsth", codec_->height, 0);
    av_opt_set_int(context, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(context, "sws_flags", SWS_FAST_BILINEAR, 0);
    av_opt_set_int(context, "threads", 4, 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
      sws_freeContext(context);
      return nullptr;
    }
    return context;
  }

  // Moves every packet the encoder has ready into the file. Called with `mutex_` held.
  void drain(AVCodecContext* codec, AVStream* stream, std::int64_t default_duration) {
    for (;;) {
      const int code = avcodec_receive_packet(codec, packet_);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
      if (code < 0) return fail(av_text(code));
      if (packet_->duration <= 0) packet_->duration = default_duration;
      if (codec == codec_ && packet_->dts != AV_NOPTS_VALUE) packet_->dts -= lead_us_;
      av_packet_rescale_ts(packet_, codec->time_base, stream->time_base);
      packet_->stream_index = stream->index;
      if (int written = av_interleaved_write_frame(format_, packet_); written < 0) return fail(av_text(written));
    }
  }

  void fail(std::string text) {
    if (failed_) return;
    failed_ = true;
    delegate_.failed(std::move(text));
  }

  void close() {
    if (format_ && format_->pb) avio_closep(&format_->pb);
    avformat_free_context(std::exchange(format_, nullptr));
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(std::exchange(scale_, nullptr));
    for (AudioTrack& t : audio_) {
      avcodec_free_context(&t.codec);
      av_frame_free(&t.frame);
    }
    audio_.clear();
  }


  std::filesystem::path path_;
  OutputDelegate delegate_;
  std::mutex mutex_;  // the encoder and the file
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scale_ = nullptr;
  std::uint32_t scale_width_ = 0, scale_height_ = 0;
  std::vector<AudioTrack> audio_;  // system audio first, then the microphone
  std::int64_t frame_interval_ = 0;
  std::int64_t lead_us_ = 0;  // how long before it is shown a picture decodes: the sound's priming
  std::int64_t last_pts_ = 0;
  std::uint64_t last_written_ns_ = 0;  // when the last picture written was shown
  // A quarter of a second: the few pictures the encoder holds back then come out within a few
  // seconds, for a picture's cost that is nearly nothing when it repeats the one before.
  static constexpr std::uint64_t still_repeat_ns = 250'000'000;
  bool written_ = false;
  bool detached_ = false;
  bool failed_ = false;
  std::mutex time_mutex_;
  std::optional<HostTime> first_;
  std::optional<HostTime> detached_at_;
  std::optional<HostTime> ends_at_;  // when the stop was asked, once told
  std::jthread finisher_;
};

class X11Stream final : public Stream {
 public:
  X11Stream(ContentFilter filter, StreamConfig config, OpenFrameSource open, StopCallback on_stop)
      : filter_(std::move(filter)), config_(std::move(config)), open_(std::move(open)), on_stop_(std::move(on_stop)) {}

  ~X11Stream() override { (void)stop_capture(); }

  Result<std::uint64_t> add_output(OutputType, VideoHandler handler) override {
    std::lock_guard lock(mutex_);
    handlers_.emplace(++next_handler_, std::move(handler));
    return next_handler_;
  }

  Result<bool> remove_output(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    return handlers_.erase(id) == 1;
  }

  Result<> add_recording_output(std::shared_ptr<RecordingOutput> added) override {
    auto output = std::dynamic_pointer_cast<Mp4Output>(added);
    if (!output) return std::unexpected(Error(ErrorKind::stream, "the recording output was not made by this platform"));
    if (auto opened = output->open(config_.width, config_.height, config_.frame_rate, audio_track_count()); !opened)
      return opened;
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
    return {};
  }

  Result<> remove_recording_output() override {
    std::shared_ptr<Mp4Output> output;
    {
      std::lock_guard lock(mutex_);
      output = std::exchange(output_, nullptr);
    }
    if (output) output->detach();
    return {};
  }

  Result<> start_capture() override {
    std::lock_guard lock(control_);
    if (grabber_thread_.joinable()) return std::unexpected(Error(ErrorKind::stream, "the capture already runs"));
    auto source = open_();
    if (!source) return std::unexpected(source.error());
    if (auto audio = start_audio(); !audio) {
      audio_.clear();
      return audio;
    }
    auto started = base::try_spawn("capture-grabber", [this, source = std::move(*source)](std::stop_token stop) {
      run_grabber(source, stop);
    });
    if (!started) return std::unexpected(Error(ErrorKind::stream, started.error().message()));
    grabber_thread_ = std::move(*started);
    encoder_thread_ = base::spawn("capture-encoder", [this] { run_encoder(); });
    return {};
  }

  Result<> stop_capture() override {
    std::lock_guard lock(control_);
    audio_.clear();
    if (grabber_thread_.joinable()) {
      grabber_thread_.request_stop();
      wake_.notify_all();
      grabber_thread_.join();
    }
    if (encoder_thread_.joinable()) encoder_thread_.join();
    std::lock_guard queue_lock(queue_mutex_);
    if (dropped_ > 0) {
      BASE_INFO("capture_core::native", "the encoder fell behind and frames were dropped", {"dropped", std::exchange(dropped_, 0)});
    }
    return {};
  }

  Result<> update_filter(const ContentFilter& filter) override {
    std::lock_guard lock(filter_mutex_);
    filter_.excluded_windows = filter.excluded_windows;
    filter_.excluded_apps = filter.excluded_apps;
    apps_checked_.reset();
    return {};
  }

 private:
  std::size_t audio_track_count() const {
    return std::size_t(config_.captures_audio) + std::size_t(config_.captures_microphone && config_.microphone_id);
  }

  // The system audio (the default output's monitor), then the microphone (a PulseAudio source
  // named by its id), each as one track of the attached output.
  Result<> start_audio() {
    namespace pulse = ::platform::pulse;
    std::vector<std::string> sources;
    if (config_.captures_audio) {
      auto info = pulse::Connection::shared().server_info();
      if (!info) return std::unexpected(Error(ErrorKind::audio, info.error().message()));
      sources.push_back(info->default_sink + ".monitor");
    }
    if (config_.captures_microphone && config_.microphone_id) sources.push_back(*config_.microphone_id);
    for (std::size_t track = 0; track < sources.size(); ++track) {
      pulse::RecordCallbacks callbacks;
      callbacks.data = [this, track](std::span<const std::byte> data, std::uint64_t latency_ns) {
        const std::span samples(reinterpret_cast<const float*>(data.data()), data.size() / sizeof(float));
        feed_audio(track, samples, latency_ns);
      };
      // An idle output's monitor has holes: silence keeps the track as long as the video.
      callbacks.hole = [this, track](std::size_t size) {
        const std::vector<float> silence(size / sizeof(float), 0.0f);
        feed_audio(track, silence, 0);
      };
      auto stream = pulse::RecordStream::open(
          sources[track], {pulse::SampleFormat::float32, std::uint32_t(audio_rate), std::uint8_t(audio_channels)},
          std::nullopt, std::move(callbacks));
      if (!stream) return std::unexpected(Error(ErrorKind::audio, sources[track] + ": " + stream.error().message()));
      if (auto started = (*stream)->start(); !started) {
        return std::unexpected(Error(ErrorKind::audio, started.error().message()));
      }
      audio_.push_back(std::move(*stream));
    }
    return {};
  }

  void feed_audio(std::size_t track, std::span<const float> samples, std::uint64_t latency_ns) {
    std::shared_ptr<Mp4Output> output;
    {
      std::lock_guard lock(mutex_);
      output = output_;
    }
    // The first of these samples was heard their own length and the stream's latency ago.
    const std::uint64_t length_ns = std::uint64_t(samples.size() / audio_channels) * 1'000'000'000 / audio_rate;
    const std::uint64_t now = HostTime::now().as_nanos();
    const std::uint64_t heard = now > latency_ns + length_ns ? now - latency_ns - length_ns : 0;
    if (track == 0 && config_.captures_audio && config_.system_audio_sink) config_.system_audio_sink(samples, heard);
    if (output) output->write_audio(track, samples, HostTime::from_nanos(heard));
  }

  // The windows a display or region frame leaves out: the app's capture-excluded set, the
  // filter's windows, and the windows of its applications (looked up twice a second).
  std::set<std::uint32_t> left_out() {
    if (filter_.kind == ContentFilter::Kind::Window) return {};
    std::set<std::uint32_t> out = ::platform::x11::capture_excluded_windows();
    std::lock_guard lock(filter_mutex_);
    out.insert(filter_.excluded_windows.begin(), filter_.excluded_windows.end());
    if (filter_.excluded_apps.empty()) return out;
    const auto now = Clock::now();
    if (!apps_checked_ || now - *apps_checked_ > std::chrono::milliseconds(500)) {
      apps_checked_ = now;
      app_windows_.clear();
      if (auto screen = ::platform::x11::read_screen()) {
        for (const auto* list : {&screen->windows, &screen->unmanaged})
          for (const auto& window : *list)
            if (window.pid && std::ranges::find(filter_.excluded_apps, *window.pid) != filter_.excluded_apps.end())
              app_windows_.insert(window.id);
      }
    }
    out.insert(app_windows_.begin(), app_windows_.end());
    return out;
  }

  void run_grabber(const FrameSource& source, std::stop_token stop) {
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / std::max<std::uint32_t>(config_.frame_rate, 1));
    auto next = Clock::now();
    std::set<std::uint32_t> left_out_before;
    while (!stop.stop_requested()) {
      auto leaving_out = left_out();
      auto frame = source(config_.shows_cursor, leaving_out, take_spare());
      // A window newly left out (or back in) changes the picture without any damage.
      if (frame && leaving_out != left_out_before) frame->changed = true;
      left_out_before = std::move(leaving_out);
      if (!frame) {
        // A window destroyed or a monitor removed ends the stream; an attached output still
        // finishes its file when the session detaches it.
        if (!stop.stop_requested()) on_stop_(frame.error().message());
        break;
      }
      push({std::move(*frame), HostTime::now()});
      next += interval;
      const auto now = Clock::now();
      if (next < now) next = now;
      std::unique_lock lock(queue_mutex_);
      wake_.wait_until(lock, stop, next, [] { return false; });
    }
    std::lock_guard lock(queue_mutex_);
    ended_ = true;
    ready_.notify_all();
  }

  // A buffer of a frame the encoder is done with, for the next grab to fill.
  ::platform::x11::Grab take_spare() {
    std::lock_guard lock(queue_mutex_);
    if (spares_.empty()) return {};
    auto spare = std::move(spares_.back());
    spares_.pop_back();
    return spare;
  }

  void give_back(::platform::x11::Grab used) {
    std::lock_guard lock(queue_mutex_);
    if (spares_.size() < 2) spares_.push_back(std::move(used));
  }

  // At most the queue depth waits; when the encoder lags the oldest waiting frame is dropped.
  void push(Queued queued) {
    std::lock_guard lock(queue_mutex_);
    while (queue_.size() >= std::max<std::uint32_t>(config_.queue_depth, 1)) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_.push_back(std::move(queued));
    ready_.notify_all();
  }

  void run_encoder() {
    std::vector<VideoHandler> handlers;
    for (;;) {
      Queued queued;
      {
        std::unique_lock lock(queue_mutex_);
        ready_.wait(lock, [&] { return ended_ || !queue_.empty(); });
        if (queue_.empty()) return;
        queued = std::move(queue_.front());
        queue_.pop_front();
      }
      const auto& frame = queued.frame;
      VideoFrame video;
      video.status = frame.changed ? 0 : 1;
      video.display_time = queued.display_time.ticks();
      video.screen_rect = Rect{frame.rect.x, frame.rect.y, frame.rect.width, frame.rect.height};
      video.presentation = {std::int64_t(queued.display_time.as_nanos()), 1'000'000'000, 1, 0};
      const auto rows = frame.pixels();
      const PixelView pixels{rows.data, rows.stride * rows.height, rows.width, rows.height,
                             std::uint32_t(rows.stride)};
      if (rows.data && rows.width && rows.height) video.pixels = &pixels;
      std::shared_ptr<Mp4Output> output;
      {
        std::lock_guard lock(mutex_);
        handlers.clear();
        for (const auto& [id, handler] : handlers_) handlers.push_back(handler);
        output = output_;
      }
      for (const auto& handler : handlers) handler(video);
      if (output) output->write(rows, queued.display_time, frame.changed);
      if (queued.frame.image.pixels.capacity() > 0) give_back(std::move(queued.frame.image));
    }
  }

  std::mutex filter_mutex_;
  ContentFilter filter_;
  std::optional<Clock::time_point> apps_checked_;
  std::set<std::uint32_t> app_windows_;
  const StreamConfig config_;
  const OpenFrameSource open_;
  StopCallback on_stop_;

  std::mutex mutex_;  // the handlers and the attached output
  std::map<std::uint64_t, VideoHandler> handlers_;
  std::uint64_t next_handler_ = 0;
  std::shared_ptr<Mp4Output> output_;

  std::mutex queue_mutex_;
  std::condition_variable ready_;
  std::condition_variable_any wake_;
  std::deque<Queued> queue_;
  std::vector<::platform::x11::Grab> spares_;
  bool ended_ = false;
  std::uint64_t dropped_ = 0;

  std::mutex control_;
  std::vector<std::unique_ptr<::platform::pulse::RecordStream>> audio_;
  std::jthread grabber_thread_;
  std::jthread encoder_thread_;
};

// Closes both sides of a remux, whatever step it reached.
struct Remux {
  AVFormatContext* in = nullptr;
  AVFormatContext* out = nullptr;
  AVPacket* packet = av_packet_alloc();
  ~Remux() {
    av_packet_free(&packet);
    avformat_close_input(&in);
    if (out && out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
  }
};

// A movie whose samples are all in its movie box: finished, and maybe held since, so that a
// rewrite would only lose what the hold set.
bool plain_mp4(const std::filesystem::path& movie) {
  namespace hold = final_frame_hold;
  auto scan = hold::scan_top_level(movie);
  if (!scan) return false;
  auto boxes = hold::parse_boxes(scan->moov, false);
  return boxes && !boxes->empty() && hold::find_child(boxes->front(), hold::fourcc("mvex")) == nullptr;
}

// When the pictures of track `video` end, on the track's clock as read: the latest picture's time
// plus the shortest time a picture lasted (a picture's time); none without two pictures.
std::optional<std::int64_t> pictures_end(const std::filesystem::path& movie, int video) {
  Remux r;
  if (!r.packet || avformat_open_input(&r.in, movie.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<std::int64_t> latest, last_dts;
  std::int64_t shortest = 0;
  const auto lasted = [&](std::int64_t length) {
    if (length > 0 && (shortest == 0 || length < shortest)) shortest = length;
  };
  while (av_read_frame(r.in, r.packet) >= 0) {
    if (r.packet->stream_index == video) {
      if (r.packet->pts != AV_NOPTS_VALUE) latest = std::max(latest.value_or(r.packet->pts), r.packet->pts);
      lasted(r.packet->duration);
      if (r.packet->dts != AV_NOPTS_VALUE) {
        if (last_dts) lasted(r.packet->dts - *last_dts);
        last_dts = r.packet->dts;
      }
    }
    av_packet_unref(r.packet);
  }
  if (!latest || shortest == 0) return std::nullopt;
  return *latest + shortest;
}

}  // namespace

Result<> rewrite_as_plain_mp4(const std::filesystem::path& movie, std::optional<std::chrono::milliseconds> ends_by) {
  const auto fail = [](std::string text) { return std::unexpected(Error(ErrorKind::encoder, std::move(text))); };
  if (plain_mp4(movie)) return {};
  const std::filesystem::path hidden = movie.parent_path() / ("." + movie.filename().string() + ".tmp");
  std::error_code ignored;
  std::filesystem::remove(hidden, ignored);
  // Created here, never through a link planted at its name.
  if (auto created = base::file::open(hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); !created)
    return fail(hidden.string() + ": " + created.error().code().message());
  Remux r;
  const auto failed = [&](std::string text) {
    std::filesystem::remove(hidden, ignored);
    return fail(std::move(text));
  };
  if (int code = avformat_open_input(&r.in, movie.c_str(), nullptr, nullptr); code < 0)
    return failed(movie.string() + ": " + av_text(code));
  if (int code = avformat_find_stream_info(r.in, nullptr); code < 0) return failed(av_text(code));
  if (int code = avformat_alloc_output_context2(&r.out, nullptr, "mp4", hidden.c_str()); code < 0)
    return failed(av_text(code));
  for (unsigned i = 0; i < r.in->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(r.out, nullptr);
    if (!stream) return failed("libavformat cannot add a stream");
    if (int code = avcodec_parameters_copy(stream->codecpar, r.in->streams[i]->codecpar); code < 0)
      return failed(av_text(code));
    stream->codecpar->codec_tag = 0;
    stream->time_base = r.in->streams[i]->time_base;
  }
  // The recording's clock starts with its first picture. The fragments cannot say that the
  // pictures held back for reordering decode before it, so their writer moved every track later
  // by that hold-back (on a still screen, up to the time of the next pictures); the plain file
  // takes the tracks back and starts its video with the first picture, through an edit list.
  const int video = av_find_best_stream(r.in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVRational origin_base{1, 1};
  std::int64_t origin = 0;
  if (video >= 0 && r.in->streams[video]->start_time != AV_NOPTS_VALUE) {
    origin = r.in->streams[video]->start_time;
    origin_base = r.in->streams[video]->time_base;
  }
  // No picture lasts past the latest one shown by more than a picture's time: one held back for
  // reordering would last by decode time, up to the time of the next pictures on a still screen.
  std::optional<std::int64_t> shown_until;
  if (video >= 0)
    if (auto end = pictures_end(movie, video)) shown_until = *end - origin;
  if (int code = avio_open(&r.out->pb, hidden.c_str(), AVIO_FLAG_WRITE); code < 0) return failed(av_text(code));
  if (int code = avformat_write_header(r.out, nullptr); code < 0) return failed(av_text(code));
  // Each track's packet waits for the next, whose decode time ends it when it came without a
  // duration; the last of a track lasts as long as the one before it.
  std::vector<AVPacket*> waiting(r.in->nb_streams, nullptr);
  std::vector<std::int64_t> last_duration(r.in->nb_streams, 0);
  struct Waiting {
    std::vector<AVPacket*>& packets;
    ~Waiting() {
      for (AVPacket*& p : packets) av_packet_free(&p);
    }
  } freed{waiting};
  const auto put = [&](AVPacket* packet) {
    const int index = packet->stream_index;
    if (packet->duration <= 0) packet->duration = last_duration[std::size_t(index)];
    last_duration[std::size_t(index)] = packet->duration;
    // No picture or sound lasts past the recording's end.
    if (ends_by && packet->pts != AV_NOPTS_VALUE) {
      const std::int64_t end = av_rescale_q(ends_by->count(), AVRational{1, 1000}, r.in->streams[index]->time_base);
      if (packet->pts + packet->duration > end) packet->duration = std::max<std::int64_t>(1, end - packet->pts);
    }
    if (index == video && shown_until && packet->pts != AV_NOPTS_VALUE && packet->pts + packet->duration > *shown_until)
      packet->duration = std::max<std::int64_t>(1, *shown_until - packet->pts);
    av_packet_rescale_ts(packet, r.in->streams[index]->time_base, r.out->streams[index]->time_base);
    packet->pos = -1;
    const int code = av_interleaved_write_frame(r.out, packet);
    av_packet_unref(packet);
    return code;
  };
  std::size_t packets = 0;
  // A track's packets from the first shown at or after the end on (in decode order, so that no
  // kept picture refers to a dropped one) were recorded after the recording ended; a track's
  // first packet stays.
  std::vector<bool> ended(r.in->nb_streams, false);
  // A file cut off part-way ends in a fragment that cannot be read whole: what reads is kept.
  while (av_read_frame(r.in, r.packet) >= 0) {
    const std::size_t index = std::size_t(r.packet->stream_index);
    if (index >= waiting.size()) {
      av_packet_unref(r.packet);
      continue;
    }
    const std::int64_t shift = av_rescale_q(origin, origin_base, r.in->streams[index]->time_base);
    if (r.packet->pts != AV_NOPTS_VALUE) r.packet->pts -= shift;
    if (r.packet->dts != AV_NOPTS_VALUE) r.packet->dts -= shift;
    if (ends_by && waiting[index] && r.packet->pts != AV_NOPTS_VALUE &&
        r.packet->pts >= av_rescale_q(ends_by->count(), AVRational{1, 1000}, r.in->streams[index]->time_base))
      ended[index] = true;
    if (ended[index]) {
      av_packet_unref(r.packet);
      continue;
    }
    if (AVPacket* before = waiting[index]) {
      if (before->duration <= 0 && before->dts != AV_NOPTS_VALUE && r.packet->dts != AV_NOPTS_VALUE)
        before->duration = r.packet->dts - before->dts;
      if (int code = put(before); code < 0) return failed(av_text(code));
      ++packets;
    } else {
      waiting[index] = av_packet_alloc();
      if (!waiting[index]) return failed("libavformat cannot hold a packet");
    }
    av_packet_move_ref(waiting[index], r.packet);
  }
  for (AVPacket* last : waiting) {
    if (!last || !last->data) continue;
    if (int code = put(last); code < 0) return failed(av_text(code));
    ++packets;
  }
  if (packets == 0) return failed(movie.string() + " holds no packet");
  if (int code = av_write_trailer(r.out); code < 0) return failed(av_text(code));
  if (int code = avio_closep(&r.out->pb); code < 0) return failed(av_text(code));
  std::filesystem::rename(hidden, movie, ignored);
  if (ignored) return failed("could not rename " + hidden.string() + ": " + ignored.message());
  return {};
}

std::shared_ptr<RecordingOutput> mp4_output(const std::filesystem::path& path, OutputDelegate delegate) {
  return std::make_shared<Mp4Output>(path, std::move(delegate));
}

Result<> open_output(RecordingOutput& output, std::uint32_t width, std::uint32_t height, std::uint32_t frame_rate,
                     std::size_t audio_tracks) {
  auto* mp4 = dynamic_cast<Mp4Output*>(&output);
  if (!mp4) return std::unexpected(Error(ErrorKind::stream, "the recording output was not made by this platform"));
  return mp4->open(width, height, frame_rate, audio_tracks);
}

void write_picture(RecordingOutput& output, const ::platform::x11::Grabber::Rows& picture, HostTime shown, bool changed) {
  if (auto* mp4 = dynamic_cast<Mp4Output*>(&output)) mp4->write(picture, shown, changed);
}

void write_sound(RecordingOutput& output, std::size_t track, std::span<const float> samples, HostTime heard) {
  if (auto* mp4 = dynamic_cast<Mp4Output*>(&output)) mp4->write_audio(track, samples, heard);
}

void detach_output(RecordingOutput& output) {
  if (auto* mp4 = dynamic_cast<Mp4Output*>(&output)) mp4->detach();
}

Result<std::shared_ptr<Stream>> grabbed_stream(const ContentFilter& filter, const StreamConfig& config,
                                               OpenFrameSource open, StopCallback on_stop) {
  if (config.width == 0 || config.height == 0) return std::unexpected(Error(ErrorKind::stream, "the stream has no size"));
  return std::make_shared<X11Stream>(filter, config, std::move(open), std::move(on_stop));
}

Result<std::shared_ptr<Stream>> x11_stream(const ContentFilter& filter, const StreamConfig& config, Rect area,
                                           StopCallback on_stop) {
  auto open = [window = filter.kind == ContentFilter::Kind::Window, target = filter.target, area]() -> Result<FrameSource> {
    auto grabber = window ? ::platform::x11::Grabber::open_window(target)
                          : ::platform::x11::Grabber::open_area({area.x, area.y, area.width, area.height}, target);
    if (!grabber) return std::unexpected(Error(ErrorKind::display, grabber.error().message()));
    std::shared_ptr<::platform::x11::Grabber> shared = std::move(*grabber);
    // Lent: the encoder reads the server's shared memory, with no copy between.
    return [shared](bool draw_pointer, const std::set<std::uint32_t>& left_out, ::platform::x11::Grab reuse) {
      return shared->grab_lent(draw_pointer, left_out, std::move(reuse));
    };
  };
  return grabbed_stream(filter, config, std::move(open), std::move(on_stop));
}

}  // namespace capture_core::platform::x11_backing
