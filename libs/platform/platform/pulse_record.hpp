#pragma once
// A capture stream on one PulseAudio source, on the shared connection: a lost server fails it at
// once, and it does not come back with the connection. The callbacks run on the connection's
// loop thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/report.hpp"
#include "platform/pulse_connection.hpp"

namespace platform::pulse {

// The highest sample rate and channel count a stream can be opened with: libpulse's limits.
std::uint32_t max_rate();
std::uint32_t max_channels();

struct RecordCallbacks {
  // One fragment of interleaved samples and the stream's latency when it was read.
  std::function<void(std::span<const std::byte> data, std::uint64_t latency_ns)> data;
  // A stretch the server has no data for (an idle output's monitor), in bytes; skipped without it.
  std::function<void(std::size_t size)> hole;
  // An overflow (`xrun` true; the stream goes on) or the end of the stream with the server's text.
  std::function<void(bool xrun, const std::string& text)> fault;
};

class RecordStream {
 public:
  // Connects a corked stream; `fragment_frames` none asks for 40 ms fragments, fit for live
  // capture (the server's own default is seconds long). With
  // `sink_input`, `source` is a sink's monitor and the stream hears only that one playback.
  static base::Result<std::unique_ptr<RecordStream>> open(const std::string& source, SampleSpec spec,
                                                          std::optional<std::uint32_t> fragment_frames,
                                                          RecordCallbacks callbacks,
                                                          std::optional<std::uint32_t> sink_input = std::nullopt);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  base::Result<void> start();
  // The fragment asked for, and the one the server granted: the pieces the audio arrives in.
  std::chrono::microseconds requested_fragment() const;
  std::chrono::microseconds fragment() const;
  // Asks for fragments `times` as long as the ones asked for at the open (1: those again), without
  // waiting for the answer; `fragment` follows once the server has granted them. The audio the
  // server holds meanwhile comes over in the new pieces.
  void stretch_fragment(std::uint32_t times);

  struct Inside;

 private:
  RecordStream() = default;
  std::unique_ptr<Inside> inside_;
};

}  // namespace platform::pulse
