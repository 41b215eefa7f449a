#pragma once
// The system audio of a recording in a file of its own (AAC in M4A), on the host clock. The
// stream's audio handler appends buffers; the session sets the stop time when the user stops and
// finishes the writer on its finishing thread. The file itself is written by an encoder behind
// a small asset-writer interface, so that tests can script refusals, failures and hangs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "capture_core/cursor.hpp"
#include "capture_core/session.hpp"

namespace capture_core::system_audio {

using cursor::MediaTime;

// One buffer of system audio: interleaved stereo samples at 48 kHz, stamped on the host clock.
struct AudioBuffer {
  MediaTime presentation;  // flags bit 0: valid
  MediaTime duration;
  std::vector<float> samples;
};

enum class WriterStatus : std::int32_t { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

// What writes the file: started on the first buffer, finished on a worker that calls `done`.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual bool start_writing() = 0;
  virtual void start_session(MediaTime at) = 0;
  virtual WriterStatus status() = 0;
  virtual std::optional<std::string> error() = 0;  // the failure's own text, when it has one
  virtual bool ready() = 0;
  virtual bool append(const AudioBuffer& buffer) = 0;
  virtual void mark_finished() = 0;
  virtual void end_session(MediaTime at) = 0;
  virtual void finish_writing(std::function<void()> done) = 0;
  virtual void cancel() = 0;
};

using EncoderFactory = std::function<std::expected<std::unique_ptr<Encoder>, WriteError>(const std::filesystem::path&)>;

// AAC at 48 kHz stereo, 192 kb/s, in an M4A file at the path.
std::expected<std::unique_ptr<Encoder>, WriteError> m4a_encoder(const std::filesystem::path& path);

class Writer final : public session::SystemAudio {
 public:
  // Fails with "<path> already exists" when anything is at the path.
  static std::expected<std::shared_ptr<Writer>, WriteError> create(const std::filesystem::path& path,
                                                                   const EncoderFactory& factory);

  void append(const AudioBuffer& buffer);
  void set_stop_time(time::HostTime stop) override;
  session::SystemAudioOutcome finish() override;

  // How long a finish waits for the encoder; tests shorten it.
  std::chrono::milliseconds finish_timeout{10'000};

  Writer(std::filesystem::path path, std::unique_ptr<Encoder> encoder);

 private:
  static std::string failure(std::string_view label, Encoder& encoder);
  void record(std::string_view label);  // keeps the first error only

  const std::filesystem::path path_;
  std::mutex mutex_;
  bool started_ = false;
  MediaTime first_;
  std::optional<MediaTime> last_end_;
  std::optional<std::uint64_t> stop_;  // host ticks
  std::optional<std::string> error_;
  std::unique_ptr<Encoder> encoder_;
  std::uint64_t dropped_ = 0;
  bool finished_ = false;
};

}  // namespace capture_core::system_audio
