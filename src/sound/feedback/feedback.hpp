#pragma once
// Feedback sounds: short cues for dictation starting, stopping, finishing, being cancelled or
// failing, and previews of the sound sets. One worker thread, "feedback", owns the audio
// output: it opens it on the default output device when a sound is about to play, reopens it
// when the default device changes, retries when none can be opened, and releases it after
// 300 s without sounds. Callers never wait: they post a message or, with sounds off, do nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_settings/value_sets.hpp"
#include "audio/watch.hpp"
#include "base/clock.hpp"
#include "base/process.hpp"
#include "base/report.hpp"
#include "feedback/output.hpp"
#include "feedback/sounds.hpp"

namespace tavrin::feedback {

// `PopUpClosed` is the settings window's code for a pop-up layer that closed: no set has a slot
// for it, so every set plays the same short tick.
enum class FeedbackCue : std::uint8_t { Error = 0, Start = 1, Stop = 2, Done = 3, Cancel = 4, PopUpClosed = 6 };

enum class PreviewPattern : std::uint8_t { Sequence, Start, Stop, Done, Error, Silence };

enum class MessageKind : std::uint8_t { Cue, ArmStart, Withdraw, PrepareOutput, Preview, StopPreview };

struct FeedbackMessage {
  MessageKind kind = MessageKind::PrepareOutput;
  std::uint8_t payload = 0;  // the cue, or the preview's pattern
  std::uint8_t set = 0;      // the preview's sound set
};

// The settings the sounds follow, published whenever settings are applied and read without a
// lock. Sounds are on when `sound_effects` is true and the volume is above 0.
void publish_settings(bool sound_effects, float sound_effect_volume, app_settings::SoundSet sound_theme);
bool sounds_on();
float volume();
// The set byte as published (any byte above 6 counts as "classic").
std::uint8_t theme_byte();

// Stop cues the dictation audio thread has announced and not yet played. Process-wide by
// design: the one sound player of the process counts the cues of whichever audio thread runs.
inline std::atomic<unsigned> PENDING_STOP_CUES{0};

// How long the stop cue of the current sound set plays; zero while sounds are off or before the
// sounds are decoded. The dictation tail looks for speech past it.
std::chrono::nanoseconds stop_sound_length();

// The system's command-line sound player, for the "classic" error sound: `player` is run with
// "--volume=<0 to 65536>" and the sound's file. Both are settings; tests point them at a stub.
struct SystemSound {
  std::string player = "/usr/bin/paplay";
  std::string error_sound = "/usr/share/sounds/freedesktop/stereo/dialog-error.oga";
};
void set_system_sound(SystemSound sound);
// Starts the player for the error sound at the current volume; none when it cannot start.
std::optional<base::process::Child> start_system_sound();

struct WorkerConfig {
  std::shared_ptr<OutputDevice> device;
  // The device-change generation: the sum of the audio watch's two counters, which move
  // whenever the audio devices or the defaults change.
  std::function<std::uint64_t()> device_generation = [] {
    return audio::DEVICE_CHANGES.load(std::memory_order_relaxed) + audio::OUTPUT_CHANGES.load(std::memory_order_relaxed);
  };
  std::function<base::Result<std::vector<SoundSetData>>()> load = decode_builtin;
  // The clock of the worker's waits and of the rule that keeps "done" quiet right after "stop".
  std::shared_ptr<const base::Clock> clock = base::shared_steady_clock();
};

// The worker's rules, driven by its thread (or a test) with each message and the time.
class Worker {
 public:
  using Clock = std::chrono::steady_clock;

  Worker(std::vector<SoundSetData> sets, WorkerConfig config);
  ~Worker();

  // How long the thread may wait for the next message; none: until one comes, since with no
  // output, no last use, no armed start and no preview player a wait that ends without one
  // changes nothing.
  std::optional<Clock::duration> wait_limit(Clock::time_point now) const;
  void step(std::optional<FeedbackMessage> message, Clock::time_point now);
  void close_output();
  bool output_open() const { return output_ != nullptr; }

 private:
  void ensure_output(Clock::time_point now);
  void open_now(Clock::time_point now);
  std::shared_ptr<std::atomic<bool>> play(std::size_t set, std::size_t slot, std::chrono::nanoseconds delay,
                                          Clock::time_point now);
  std::shared_ptr<std::atomic<bool>> play_sound(const std::shared_ptr<const Sound>& sound, std::chrono::nanoseconds delay,
                                                Clock::time_point now);
  void stop_preview();
  void preview(PreviewPattern pattern, std::size_t set, Clock::time_point now);

  std::vector<SoundSetData> sets_;
  std::shared_ptr<const Sound> tick_ = pop_up_tick();
  WorkerConfig config_;
  std::unique_ptr<Output> output_;
  std::optional<Clock::time_point> next_open_;
  std::optional<std::uint64_t> generation_;
  std::optional<Clock::time_point> last_use_;
  std::optional<Clock::time_point> armed_deadline_;
  std::shared_ptr<std::atomic<bool>> start_handle_;
  std::vector<std::shared_ptr<std::atomic<bool>>> preview_handles_;
  std::optional<base::process::Child> preview_player_;
};

// Starts the worker unless it runs, and waits (at most 2 s) until the sounds are decoded.
base::Result<void> start();
base::Result<void> start(WorkerConfig config);
// Plays a cue by the timing rules. Never blocks, never fails.
void play(FeedbackCue cue);
void arm_start();
void prepare_output();
// Posts without waiting; dropped when the worker is not running or 32 messages wait.
void post(FeedbackMessage message);
// Whether the worker runs and takes messages, so a post can still be heard.
bool receiving();
// Closes the queue; the worker closes the output and ends.
void shutdown();

// Tests: sees every message that `play`, `arm_start`, `prepare_output` and `post` are asked
// for (a cue as a `Cue` message), before the sound settings and timing rules are applied.
// Process-wide; none by default, an empty function removes it.
using Observer = std::function<void(const FeedbackMessage&)>;
void observe(Observer observer);

}  // namespace tavrin::feedback
