#pragma once
// Playback on the default PulseAudio output (PipeWire's PulseAudio server too): a stream of
// interleaved 32-bit float frames that a render callback fills on the audio thread.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/report.hpp"

namespace platform::sound_output {

struct Format {
  unsigned channels = 0;
  unsigned rate = 0;
};

// Fills the whole span with interleaved frames of `channels` samples. Runs on the audio thread,
// from the first request of the server on (which may come before `open` returns): it must not
// block.
using Render = std::function<void(std::span<float> frames, unsigned channels)>;

class Stream {
 public:
  // Opens a playback stream on the default sink. With `format`, the stream takes that format
  // and the server converts; without it, the stream takes the default sink's own channel count
  // and rate. `name` is the stream's name in the server's lists.
  static base::Result<std::unique_ptr<Stream>> open(const std::string& name, std::optional<Format> format,
                                                   Render render);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  Format format() const { return format_; }

  struct State;  // the server connection, opaque outside

 private:
  Stream() = default;
  std::unique_ptr<State> state_;
  Format format_;
};

}  // namespace platform::sound_output
