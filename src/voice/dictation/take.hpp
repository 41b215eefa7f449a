#pragma once
// The audio timeline of one dictation take: the rolling pre-roll kept beside it, the take's own
// 16 kHz recording while the key is down, tap or hold, and the tail after the release that keeps
// the last word from being clipped. Times are host-clock capture instants in nanoseconds.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "audio/recording_environment.hpp"
#include "dictation/captured_audio.hpp"
#include "dictation/recording.hpp"
#include "transcription/language_id/early.hpp"

namespace tavrin::dictation {

struct TailDecided {
  std::uint64_t tail_ns = 0;
  bool operator==(const TailDecided&) const = default;
};
struct TailPending {
  bool long_ = false;  // speech went on past the release
  bool operator==(const TailPending&) const = default;
};
using TailDecision = std::variant<TailDecided, TailPending>;

struct FinishedTake {
  std::vector<float> samples;  // 16 kHz mono
  std::optional<std::int64_t> press_lead_ms;  // how far the pre-roll reached past the press
  std::size_t tail_samples = 0;
  std::size_t pre_roll_samples = 0;
  std::uint64_t largest_chunk_gap_ns = 0;
  std::optional<std::int64_t> audio_past_release_ms;  // none when no audio arrived
  std::uint32_t input_rate = 0;
  RecordingMark mark;  // the take's, until the audio is handed on
};

// The rolling buffer of the newest raw input, whether or not a take runs.
struct PreRoll {
  std::deque<float> samples;
  std::uint64_t end_ns = 0;
};

// What one take does for the spoken language; the worker fills it at the press. Empty members
// do nothing, except `early`, which defaults to the detector the settings call for.
struct TakeLanguage {
  using EarlyDetector = transcription::language_id::early::EarlyDetector;
  // Makes the early detection state when a held take is first fed.
  std::function<EarlyDetector()> early;
  // Starts the take's identification stage when it waits for the hold.
  std::function<void()> on_hold;
  // Hands the identification stage all 16 kHz samples of the take so far.
  std::function<void(std::span<const float>)> identify;
  // Ends the identification stage once the take is finished.
  std::function<void()> finished;
};

// A take's hold on the recording environment: none, the handle it takes its token from once the
// hold is confirmed, or the token.
using EnvironmentSlot = std::variant<std::monostate, ::tavrin::audio::recording_environment::Handle, ::tavrin::audio::recording_environment::Token>;

// The worker's one take slot and the pre-roll beside it.
class Take {
 public:
  explicit Take(std::uint32_t input_rate) : input_rate_(input_rate) {}
  // Another microphone: the pre-roll of the old one no longer fits.
  void set_input_rate(std::uint32_t input_rate);
  // A new take at a press; up to 0.45 s of the pre-roll becomes the start of its recording
  // (none without `pre_roll`). The take holds a recording mark on the cloud gate until it is
  // dropped; a finished take hands it on with its audio.
  void start(std::uint64_t press_ns, Recording::VoiceStep voice = nullptr, TakeLanguage language = {},
             bool pre_roll = true);
  // The running take's environment: with `now` (a programmatic take) its token is taken at
  // once, else when the hold is confirmed. Tokens keep the machine awake.
  void hold_environment(::tavrin::audio::recording_environment::Handle handle, ::tavrin::audio::recording_environment::Behaviour behaviour,
                        bool now);
  // Takes the environment slot out of the running take (the release cue gives the token back).
  EnvironmentSlot take_environment();
  // Drops the take without audio.
  void cancel() { take_.reset(); }
  // Forgets the pre-roll (after a break in the stream).
  void clear_pre_roll() { pre_roll_.samples.clear(); }
  bool held() const { return take_ && take_->held; }
  std::uint64_t press_ns() const { return take_ ? take_->press_ns : 0; }
  void push_chunk(std::span<const float> samples, std::uint64_t end_ns, std::optional<std::uint64_t> anchor_ns);
  // Confirms the hold; a token taken now gets `behaviour` (the setting as it is at the hold),
  // else the behaviour given to `hold_environment`.
  bool mark_held(std::optional<::tavrin::audio::recording_environment::Behaviour> behaviour = std::nullopt);
  // After each chunk: a held take feeds its language detection, starting it on the first call.
  void feed_language_id();
  TailDecision release_tail(std::uint64_t release_ns, std::uint64_t sound_ns) const;
  std::optional<FinishedTake> finish(std::uint64_t release_ns, std::uint64_t tail_ns);

  bool active() const { return take_.has_value(); }
  // When the running take's newest audio ended; none before any.
  std::optional<std::uint64_t> last_buffer_end() const {
    if (!take_ || take_->state != State::recording) return std::nullopt;
    return take_->last_chunk_end_ns;
  }
  const PreRoll& pre_roll() const { return pre_roll_; }

 private:
  enum class State : unsigned char { started, recording };
  struct Current {
    State state = State::started;
    Recording recording;
    std::uint64_t last_chunk_end_ns = 0;
    std::uint64_t press_ns = 0;
    std::uint64_t base_ns = 0;  // the pre-roll's length at the start
    bool held = false;
    std::uint64_t largest_gap_ns = 0;
    std::size_t samples_to_skip = 0;
    std::uint64_t input_frames = 0;  // pushed into the recording, at the input rate
    std::uint32_t input_rate = 0;
    TakeLanguage language;
    std::optional<TakeLanguage::EarlyDetector> early;  // absent until a held take is fed
    std::optional<std::int64_t> press_lead_ms;
    EnvironmentSlot environment;
    ::tavrin::audio::recording_environment::Behaviour behaviour = ::tavrin::audio::recording_environment::Behaviour::do_nothing;
    RecordingMark gate_mark;
  };

  std::size_t frame_index(const Current& take, std::uint64_t instant_ns) const;
  static void finish_language_id(Current& take, std::span<const float> samples, std::size_t tail_samples, bool long_tail);

  std::optional<Current> take_;
  PreRoll pre_roll_;
  std::uint32_t input_rate_;
};

}  // namespace tavrin::dictation
