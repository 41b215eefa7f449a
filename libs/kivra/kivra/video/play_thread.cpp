#include "kivra/video/play_thread.hpp"

#include <algorithm>
#include <cmath>

#include "base/thread.hpp"
#include "kivra/video/av.hpp"

extern "C" {
#include <libswresample/swresample.h>
}

namespace kivra::video::play {

namespace {

constexpr unsigned kAudioRate = 48'000;
constexpr std::size_t kFramesAhead = 4;
// Audio needs more than a few frames of video ahead; the frames may then grow up to this many.
constexpr std::size_t kFramesAtMost = 30;
constexpr double kAudioAhead = 0.5;
// Samples this far behind the clock are late (after a stall): they are skipped, not played.
constexpr double kAudioLate = 0.25;

struct ResampleFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

}  // namespace

Decoder::Decoder(std::string path, MediaKind kind, double start, foreign::Headers headers)
    : path_(std::move(path)), kind_(kind), headers_(std::move(headers)) {
  if (start > 0.0) seek_to_ = start;
  auto thread = base::try_spawn("kivra-media-play", [this](std::stop_token stop) { run(stop); });
  if (!thread) {
    state_ = State::Failed;
    error_ = "the video player can't start its thread: " + thread.error().alternate();
    return;
  }
  thread_ = std::move(*thread);
}

Decoder::~Decoder() {
  stopping_.store(true);
  if (thread_.joinable()) {
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
  }
}

Decoder::State Decoder::state() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

std::string Decoder::error() const {
  const std::lock_guard lock(mutex_);
  return error_;
}

Info Decoder::info() const {
  const std::lock_guard lock(mutex_);
  return info_;
}

std::optional<host::AudioFormat> Decoder::audio_format() const {
  const std::lock_guard lock(mutex_);
  return audio_;
}

void Decoder::seek(double seconds) {
  {
    const std::lock_guard lock(mutex_);
    seek_to_ = std::max(seconds, 0.0);
    ++epoch_;
    frames_.clear();
    samples_.clear();
    end_ = false;
  }
  wake_.notify_all();
}

std::optional<Frame> Decoder::take_due(double time) {
  std::optional<Frame> due;
  {
    const std::lock_guard lock(mutex_);
    while (!frames_.empty() && frames_.front().time <= time + 1e-6) {
      due = std::move(frames_.front());
      frames_.pop_front();
    }
  }
  if (due) wake_.notify_all();
  return due;
}

bool Decoder::drained() const {
  const std::lock_guard lock(mutex_);
  return end_ && !seek_to_ && frames_.empty() && samples_.empty();
}

void Decoder::set_audio(bool running, bool muted, double clock) {
  const std::lock_guard lock(mutex_);
  audio_running_ = running;
  audio_muted_ = muted;
  audio_clock_ = clock;
}

void Decoder::render(std::span<float> out, unsigned channels) {
  std::size_t filled = 0;
  bool took = false;
  {
    const std::lock_guard lock(mutex_);
    const unsigned own = audio_ ? audio_->channels : 0;
    if (audio_running_ && own == channels && channels > 0) {
      const double late = audio_clock_ - kAudioLate;
      while (filled < out.size() && !samples_.empty()) {
        Samples& s = samples_.front();
        const double at = s.time + static_cast<double>(s.at / channels) / kAudioRate;
        const std::size_t left = s.data.size() - s.at;
        if (at + static_cast<double>(left / channels) / kAudioRate < late) {
          samples_.pop_front();  // wholly late
          took = true;
          continue;
        }
        const std::size_t n = std::min(left, out.size() - filled);
        if (audio_muted_) {
          std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(filled), n, 0.0F);
        } else {
          std::copy_n(s.data.begin() + static_cast<std::ptrdiff_t>(s.at), n,
                      out.begin() + static_cast<std::ptrdiff_t>(filled));
        }
        s.at += n;
        filled += n;
        took = true;
        if (s.at == s.data.size()) samples_.pop_front();
      }
      // The clock moves on with what was played, so that samples are never counted late twice.
      audio_clock_ += static_cast<double>(filled / channels) / kAudioRate;
    }
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled), out.end(), 0.0F);
  if (took) wake_.notify_all();
}

double Decoder::buffered_audio() const {
  if (!audio_ || audio_->channels == 0) return 0.0;
  std::size_t n = 0;
  for (const Samples& s : samples_) n += s.data.size() - s.at;
  return static_cast<double>(n / audio_->channels) / kAudioRate;
}

bool Decoder::wants_more() const {
  if (end_ || frames_.size() >= kFramesAtMost) return false;
  const bool video = kind_ == MediaKind::Video && info_.size;
  if (video && frames_.size() < kFramesAhead) return true;
  return audio_ && buffered_audio() < kAudioAhead;
}

void Decoder::run(std::stop_token stop) {
  const auto fail = [this](std::string message) {
    const std::lock_guard lock(mutex_);
    state_ = State::Failed;
    error_ = std::move(message);
  };
  auto format = av::open_file(path_, &stopping_, headers_);
  if (!format) return fail(format.error().message());
  AVFormatContext* fc = format->get();

  const int video_index =
      kind_ == MediaKind::Video ? av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
  const int audio_index = av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const int main_index = kind_ == MediaKind::Video ? video_index : audio_index;
  if (main_index < 0) {
    return fail(path_ + " holds no " + (kind_ == MediaKind::Video ? "video" : "audio") +
                " track the video player can read");
  }
  const AVStream* main_stream = fc->streams[main_index];

  av::Codec video;
  int turns = 0;
  std::int64_t video_start = 0;
  if (video_index >= 0) {
    // Two threads keep ahead of the clock without a thread per core for every element.
    auto opened = av::open_decoder(path_, *fc->streams[video_index], 2);
    if (!opened) return fail(opened.error().message());
    video = std::move(*opened);
    turns = av::quarter_turns(*fc->streams[video_index]);
    const std::int64_t s = fc->streams[video_index]->start_time;
    video_start = s == AV_NOPTS_VALUE ? 0 : s;
  }
  av::Codec audio;
  std::unique_ptr<SwrContext, ResampleFree> resample;
  unsigned channels = 0;
  std::int64_t audio_start = 0;
  if (audio_index >= 0) {
    // A video whose audio can't be decoded still plays, silent; an audio player fails.
    auto opened = av::open_decoder(path_, *fc->streams[audio_index], 1);
    if (opened) {
      channels = (*opened)->ch_layout.nb_channels >= 2 ? 2U : 1U;
      AVChannelLayout out_layout{};
      av_channel_layout_default(&out_layout, static_cast<int>(channels));
      SwrContext* raw = nullptr;
      if (swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLT, kAudioRate, &(*opened)->ch_layout,
                              (*opened)->sample_fmt, (*opened)->sample_rate, 0, nullptr) >= 0 &&
          swr_init(raw) >= 0) {
        resample.reset(raw);
        audio = std::move(*opened);
        const std::int64_t s = fc->streams[audio_index]->start_time;
        audio_start = s == AV_NOPTS_VALUE ? 0 : s;
      } else {
        swr_free(&raw);
      }
      av_channel_layout_uninit(&out_layout);
    }
    if (!audio && kind_ == MediaKind::Audio) return fail("the video player can't decode the audio of " + path_);
  }
  {
    const std::lock_guard lock(mutex_);
    info_ = av::stream_info(*fc, *main_stream, kind_);
    if (audio) audio_ = host::AudioFormat{channels, kAudioRate};
    state_ = State::Ready;
  }

  av::Packet packet(av_packet_alloc());
  av::Picture picture(av_frame_alloc());
  if (!packet || !picture) return fail("the video player is out of memory");
  av::Scale scale;
  // From a seek on, frames that end before its time are passed over, but the last of them is
  // held: a seek past the last frame still shows that frame.
  double floor = 0.0;
  std::optional<Frame> held;
  bool queued_since_seek = false;
  std::uint64_t epoch = 0;

  const auto queue_frame = [&](Frame frame) {
    const std::lock_guard lock(mutex_);
    if (epoch != epoch_) return;
    frames_.push_back(std::move(frame));
  };
  const auto take_pictures = [&]() {
    while (avcodec_receive_frame(video.get(), picture.get()) >= 0) {
      const std::int64_t pts = picture->best_effort_timestamp;
      const AVRational base = fc->streams[video_index]->time_base;
      const double at = pts == AV_NOPTS_VALUE ? 0.0 : av::seconds_of(pts - video_start, base);
      const double length = picture->pkt_duration > 0 ? av::seconds_of(picture->pkt_duration, base) : info_.frame_duration;
      const bool early = at + length <= floor + 1e-6;
      if (early && held && held->time > at) {
        av_frame_unref(picture.get());
        continue;
      }
      auto bgra = av::to_bgra(*picture, turns, 0, scale);
      av_frame_unref(picture.get());
      if (!bgra) continue;
      Frame frame{at, bgra->width, bgra->height, std::move(bgra->bytes)};
      if (early) {
        held = std::move(frame);
      } else {
        queued_since_seek = true;
        held.reset();
        queue_frame(std::move(frame));
      }
    }
  };
  const auto take_samples = [&]() {
    while (avcodec_receive_frame(audio.get(), picture.get()) >= 0) {
      const std::int64_t pts = picture->best_effort_timestamp;
      double at = pts == AV_NOPTS_VALUE ? 0.0 : av::seconds_of(pts - audio_start, fc->streams[audio_index]->time_base);
      const int room = swr_get_out_samples(resample.get(), picture->nb_samples);
      std::vector<float> data(std::size_t(std::max(room, 0)) * channels);
      auto* out = reinterpret_cast<std::uint8_t*>(data.data());
      const int got = swr_convert(resample.get(), &out, room, const_cast<const std::uint8_t**>(picture->extended_data),
                                  picture->nb_samples);
      av_frame_unref(picture.get());
      if (got <= 0) continue;
      data.resize(std::size_t(got) * channels);
      // Samples before the seek's time are cut off.
      if (at < floor) {
        const auto skip = std::min(data.size() / channels, static_cast<std::size_t>((floor - at) * kAudioRate));
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(skip * channels));
        at += static_cast<double>(skip) / kAudioRate;
      }
      if (data.empty()) continue;
      const std::lock_guard lock(mutex_);
      if (epoch != epoch_) continue;
      samples_.push_back(Samples{at, std::move(data), 0});
    }
  };

  while (!stop.stop_requested()) {
    std::optional<double> seek;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [&] { return seek_to_.has_value() || wants_more(); });
      if (stop.stop_requested()) return;
      seek = std::exchange(seek_to_, std::nullopt);
      epoch = epoch_;
    }
    if (seek) {
      floor = *seek;
      held.reset();
      queued_since_seek = false;
      const auto ts = static_cast<std::int64_t>(floor * AV_TIME_BASE);
      (void)avformat_seek_file(fc, -1, INT64_MIN, ts, ts, 0);
      if (video) avcodec_flush_buffers(video.get());
      if (audio) {
        avcodec_flush_buffers(audio.get());
        (void)swr_init(resample.get());
      }
    }
    const int read = av_read_frame(fc, packet.get());
    if (read < 0) {
      // The end: what the decoders still hold, then the held frame when nothing came after it.
      if (video) {
        (void)avcodec_send_packet(video.get(), nullptr);
        take_pictures();
        if (held && !queued_since_seek) {
          queue_frame(std::move(*held));
          held.reset();
        }
        avcodec_flush_buffers(video.get());
      }
      if (audio) {
        (void)avcodec_send_packet(audio.get(), nullptr);
        take_samples();
        avcodec_flush_buffers(audio.get());
      }
      const std::lock_guard lock(mutex_);
      if (epoch == epoch_) end_ = true;
      continue;
    }
    if (video && packet->stream_index == video_index) {
      if (avcodec_send_packet(video.get(), packet.get()) >= 0) take_pictures();
    } else if (audio && packet->stream_index == audio_index) {
      if (avcodec_send_packet(audio.get(), packet.get()) >= 0) take_samples();
    }
    av_packet_unref(packet.get());
  }
}

}  // namespace kivra::video::play
