#pragma once
// The dictation microphone, kept open across unplugged devices, lid changes, a changed default
// and restarts of the sound server. It lives on the dictation audio thread; reopening runs on
// short-lived threads, one at a time, and a better microphone is swapped in only when the thread
// says no recording is in progress.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/choice.hpp"
#include "audio/microphone.hpp"
#include "base/channel.hpp"

namespace tavrin::audio {

struct PollNothing {};
struct PollLost {};
struct PollReopened {};
struct PollOpenFailed {
  std::string text;
};
using PollResult = std::variant<MicrophoneChunk, PollNothing, PollLost, PollReopened, PollOpenFailed>;

class DictationMicrophone {
 public:
  using Clock = std::chrono::steady_clock;
  using Opener = std::function<OpenOutcome(const MicrophoneRequest&)>;

  enum class State : std::uint8_t { probe = 0, switch_ = 1, lost = 2, idle = 255 };

  // What a holder is made with besides its names; the defaults are the app's.
  struct Seams {
    std::shared_ptr<const Opener> opener;            // default: open_microphone
    std::function<std::uint64_t()> device_changes;   // default: DEVICE_CHANGES
    std::shared_ptr<const base::Clock> clock;        // default: the steady clock
    // Hung on every stream and background open, so that `poll` waits for them and for whatever
    // else rings it instead of looking in turns; none: `poll` waits out its timeout.
    std::shared_ptr<base::Doorbell> doorbell;
    // The silence an open stream's stall check lets pass; default MicrophoneStream::kStallAfter.
    std::optional<std::chrono::nanoseconds> stall_after;
  };

  static DictationMicrophone make(std::optional<std::string> required, std::uint64_t generation,
                                  std::optional<std::string> saved, Seams seams = {});
  static DictationMicrophone open(std::optional<std::string> required, std::uint64_t generation,
                                  std::optional<std::string> saved, Seams seams = {});

  PollResult poll(std::chrono::nanoseconds timeout, bool may_switch);
  // How long until `poll` has something timed to do (a background open that falls due, the open
  // stream's stall check); none: nothing but a ring can give it work. With a doorbell, a change
  // of devices, a restart of the sound server, the stream's audio and its failure all ring it.
  std::optional<std::chrono::nanoseconds> next_check();
  // Holds the open stream's audio back from the doorbell while nobody needs it at once (see
  // MicrophoneStream::hold_audio), `latest_end` following the chunks' ends; a stream taken later
  // follows suit.
  void hold_audio(bool held, std::shared_ptr<std::atomic<std::uint64_t>> latest_end = nullptr);
  bool audio_held() const { return stream_ && stream_->audio_held(); }
  void set_saved_microphone(std::uint64_t generation, std::optional<std::string> name);
  void close();

  bool has_stream() const { return stream_ != nullptr; }
  // Valid only while a stream is open.
  const std::string& device_name() const { return stream_->device_name(); }
  std::uint32_t sample_rate() const { return stream_->sample_rate(); }
  State state() const { return state_; }
  const std::optional<std::string>& first_error() const { return first_error_; }
  std::optional<Clock::time_point> retry_at() const { return retry_at_; }
  std::chrono::milliseconds retry_delay() const { return retry_delay_; }
  bool awaiting_answer() const { return reply_.has_value(); }

 private:
  struct Answer {
    std::uint64_t generation = 0;
    std::variant<MicrophoneStreamPtr, Keep, std::string> outcome;
  };

  DictationMicrophone() = default;
  void first_open();
  void spawn_replacement();
  void reset();
  void schedule_recheck();
  void fail_later(const std::string& text);
  void take_stream(MicrophoneStreamPtr stream);
  std::uint64_t current_generation() const { return pending_switch_ ? pending_generation_ : generation_; }
  Clock::time_point now() const { return clock_->now(); }

  bool pending_switch_ = false;
  std::uint64_t pending_generation_ = 0;
  std::chrono::milliseconds retry_delay_{250};
  std::optional<Clock::time_point> retry_at_;
  State state_ = State::idle;
  MicrophoneStreamPtr stream_;
  std::optional<base::Receiver<Answer>> reply_;
  std::optional<std::string> required_;
  std::optional<std::string> saved_;
  std::optional<std::string> last_reported_error_;
  std::optional<std::string> first_error_;
  std::chrono::milliseconds probe_delay_{250};
  std::shared_ptr<const Opener> opener_;
  std::function<std::uint64_t()> device_changes_;
  std::uint64_t generation_ = 0;
  std::uint64_t seen_device_changes_ = 0;
  bool follow_device_changes_ = true;
  std::shared_ptr<const base::Clock> clock_;
  std::shared_ptr<base::Doorbell> doorbell_;
  bool hold_audio_ = false;
  std::shared_ptr<std::atomic<std::uint64_t>> latest_end_;
  std::chrono::nanoseconds stall_after_ = MicrophoneStream::kStallAfter;
  std::chrono::nanoseconds stall_wait_ = MicrophoneStream::kStallAfter;  // grows while reopened streams stay silent
};

}  // namespace tavrin::audio
