#pragma once
// The real-time side of a player: a thread of its own ("kivra-media-play") that opens the media
// and decodes a little ahead of the clock: a few video frames as upright BGRA rows, and half a
// second of audio as interleaved float samples at 48 kHz for the sound output. The main thread
// takes the frame due at each painted time; the sound output's thread takes the samples.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "kivra/video/host.hpp"
#include "kivra/video/video.hpp"

namespace kivra::video::play {

struct Frame {
  double time = 0.0;  // when it starts showing, in seconds of the media
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

class Decoder {
 public:
  enum class State : std::uint8_t { Loading, Ready, Failed };

  // Opens `path` on the new thread (an http(s) address asked for with `headers`) and decodes from
  // `start` seconds; audio is decoded when the media has a track of it (for an audio player, it must).
  Decoder(std::string path, MediaKind kind, double start, foreign::Headers headers = {});
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  State state() const;
  std::string error() const;
  Info info() const;
  // The audio the decoder hands out, none when the media has no audio track.
  std::optional<host::AudioFormat> audio_format() const;

  // Drops every frame and sample decoded so far and decodes from `seconds` on.
  void seek(double seconds);
  // The newest frame that starts by `time`, dropping those before it; none when no new frame is due.
  std::optional<Frame> take_due(double time);
  // Decoding reached the end of the media and every frame and sample was taken.
  bool drained() const;

  // What the sound output plays: while `running`, the samples from the clock's time on (samples
  // more than a quarter second behind it are skipped); silence while paused, and zeros in their
  // place while muted.
  void set_audio(bool running, bool muted, double clock);
  void render(std::span<float> out, unsigned channels);

 private:
  struct Samples {
    double time = 0.0;  // of the first sample
    std::vector<float> data;
    std::size_t at = 0;  // samples already played
  };

  void run(std::stop_token stop);
  bool wants_more() const;  // under mutex_
  double buffered_audio() const;  // seconds, under mutex_

  const std::string path_;
  const MediaKind kind_;
  const foreign::Headers headers_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  State state_ = State::Loading;  // the fields below are under mutex_
  std::string error_;
  Info info_;
  std::optional<host::AudioFormat> audio_;
  std::optional<double> seek_to_;
  std::uint64_t epoch_ = 0;  // advanced by each seek: frames of an older one are not queued
  std::deque<Frame> frames_;
  std::deque<Samples> samples_;
  bool end_ = false;
  bool audio_running_ = false;
  bool audio_muted_ = false;
  double audio_clock_ = 0.0;

  std::jthread thread_;  // last: stopped and joined before the fields above go
};

}  // namespace kivra::video::play
