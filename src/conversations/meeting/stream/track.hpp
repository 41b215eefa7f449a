#pragma once
// One track of the live preview: its speech gate, its streaming session to the cloud and the
// live lines that session sends back. A session is opened when speech starts, reopened after a
// disconnect on a growing schedule, and given up after five reconnects in a row or a refusal
// until the language changes. Chunks that cannot be sent are dropped: the preview shows recent
// speech, never a backlog.
//
// Used from the preview worker's thread alone.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/report.hpp"
#include "meeting/stream/vad.hpp"

namespace tavrin::meeting::stream {

struct LiveLine {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  friend bool operator==(const LiveLine&, const LiveLine&) = default;
};

struct LiveTranscript {
  std::vector<LiveLine> final_lines;    // will not change any more
  std::vector<LiveLine> current_lines;  // the service may still revise them
  std::optional<LiveLine> buffer;       // the unstable tail after the current lines
  friend bool operator==(const LiveTranscript&, const LiveTranscript&) = default;
};

// What a session hears from the service.
struct LinesEvent {
  std::vector<std::string> texts;
  std::optional<std::string> buffer;
};
struct ResetEvent {};
struct CommitEvent {};
struct ClosedEvent {
  enum class Kind : std::uint8_t { normal = 0, retry = 1, fatal = 2 };
  Kind kind = Kind::normal;
  std::string message;
};
using SessionEvent = std::variant<LinesEvent, ResetEvent, CommitEvent, ClosedEvent>;

class Session {
 public:
  virtual ~Session() = default;
  virtual base::Result<void> send(std::span<const std::uint8_t> pcm) = 0;
  virtual std::vector<SessionEvent> poll() = 0;
  // Signals the end of the audio; the events that came after.
  virtual std::vector<SessionEvent> finish() = 0;
  virtual std::uint64_t bytes_sent() const = 0;
};

struct OpenError {
  std::string text;
  bool refused = false;  // live transcription is refused for this account: do not retry
};
using Opener = std::function<std::expected<std::unique_ptr<Session>, OpenError>(const std::string& language)>;

// Opens a session of the signed-in account's cloud live transcription.
Opener cloud_opener();

inline constexpr std::size_t MAX_RECONNECTS = 5;
// The pause before reconnect `attempt` (1-based).
std::chrono::milliseconds reconnect_delay(std::size_t attempt);

struct StepResult {
  bool changed = false;
  bool stopped = false;
};

class TrackStream {
 public:
  TrackStream(std::string source, std::string language, bool live, Opener opener, const base::Clock& clock);

  // Speech gate and session part of one step: the whole chunks of `pending` are judged (the
  // rest stays), `echo` says per chunk whether it is loudspeaker echo.
  StepResult step(std::vector<float>& pending, const std::function<bool(std::uint64_t, std::uint64_t)>& echo,
                  bool exiting);
  // The session part alone, with the chunks the gate chose.
  StepResult send_chunks(std::vector<vad::Pcm> chunks, bool exiting);
  bool apply_event(const SessionEvent& event, std::uint64_t now_ms);
  bool poll_for_snapshot();
  // `tail` is what is left of the track's samples when the recording ends.
  bool finish(bool commit, bool exiting, std::span<const float> tail = {});
  struct LanguageChange {
    bool changed = false;
    bool reason_cleared = false;
  };
  LanguageChange change_language(const std::string& language, bool live);
  // The finished log line, when the track tried to open at least once.
  void log_finished() const;

  const std::string& source() const { return source_; }
  const LiveTranscript& transcript() const { return transcript_; }
  const std::optional<std::string>& stop_reason() const { return stop_reason_; }
  bool stopped() const { return stopped_; }
  bool live() const { return live_; }
  const std::string& language() const { return language_; }
  // The track's time base: its start offset plus the 16 kHz samples it advanced by.
  std::uint64_t covered_ms() const { return start_offset_ms.value_or(0) + samples_counted_ / 16; }
  std::uint64_t samples_counted() const { return samples_counted_; }
  void count_samples(std::uint64_t samples) { samples_counted_ += samples; }
  bool has_session() const { return session_ != nullptr; }
  std::size_t retries() const { return retries_; }
  std::optional<base::Clock::time_point> retry_at() const { return retry_at_; }

  vad::Gate gate;
  std::optional<std::uint64_t> start_offset_ms;  // set by the first chunk
  std::uint32_t requests = 0;
  std::uint32_t failed = 0;
  std::uint64_t frames_sent = 0;
  std::uint64_t transcript_frames = 0;
  std::optional<std::uint64_t> last_transcript_ms;
  std::uint64_t closed_bytes_sent = 0;

 private:
  void close_session();
  void commit_current(bool keep_buffer);
  bool reconnect(const std::string& reason);
  void stop(std::string reason);

  std::string source_;
  std::string language_;
  bool live_ = false;
  Opener opener_;
  const base::Clock* clock_;
  std::uint64_t samples_counted_ = 0;
  LiveTranscript transcript_;
  std::unique_ptr<Session> session_;
  std::optional<base::Clock::time_point> opened_at_;
  std::optional<base::Clock::time_point> retry_at_;
  std::size_t retries_ = 0;
  bool stopped_ = false;
  std::optional<std::string> stop_reason_;
  bool stall_warned_ = false;
};

}  // namespace tavrin::meeting::stream
