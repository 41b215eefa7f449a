#pragma once
// The surroundings of a recording: other sound muted, ducked or paused and the machine kept awake
// while it runs, all put back afterwards. Recordings overlap, so each effect is counted: the
// first begin applies it, the last end restores it. One worker thread owns every applied effect.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app_settings/value_sets.hpp"
#include "audio/browser_media.hpp"
#include "audio/idle_sleep.hpp"
#include "audio/output_volume.hpp"
#include "base/channel.hpp"

namespace tavrin::audio::recording_environment {

using Behaviour = app_settings::RecordingAudioBehavior;

struct Begin {
  bool keep_awake = false;
  Behaviour behaviour = Behaviour::do_nothing;
};
struct End {
  bool keep_awake = false;
  Behaviour behaviour = Behaviour::do_nothing;
  std::function<void()> completion;  // runs before paused media are resumed
};
using EnvironmentRequest = std::variant<Begin, End>;
// What recordings take their tokens from: the sender of `start_worker`.
using Handle = base::Sender<EnvironmentRequest>;

// Live tokens that keep the machine awake; background transcription waits while any exist.
std::uint64_t awake_holders();

// One recording's hold on the environment: taken with a Begin, given back with the matching End
// when released or dropped.
class Token {
 public:
  Token(Handle handle, bool keep_awake, Behaviour behaviour);
  Token(Token&& other) noexcept;
  Token& operator=(Token&& other) noexcept;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token() { release(); }

  // Gives the hold back; `completion` runs when the worker handles the release (at once when
  // the worker is gone). Only the first release counts.
  void release(std::function<void()> completion = {});
  bool keep_awake() const { return keep_awake_; }
  Behaviour behaviour() const { return behaviour_; }

 private:
  std::optional<Handle> handle_;
  bool keep_awake_ = false;
  Behaviour behaviour_ = Behaviour::do_nothing;
};

// Sends the Begin for `behaviour` (and the keep-awake request) and returns its token.
Token take_token(const Handle& handle, bool keep_awake, Behaviour behaviour);

enum class Effect : std::uint8_t { keep_awake = 0, mute = 1, duck = 2, pause_media = 3 };

// One fade of the output volume, stepped about every 16 ms by the ducking thread.
struct OutputFade {
  std::vector<std::uint32_t> elements;
  std::uint32_t device = 0;
  std::vector<float> initial;
  std::vector<float> current;
  std::vector<float> start;
  std::vector<float> target;
  bool finish_on_target = false;
  bool at_target = false;
  bool finished = false;
  output_volume::Mixer* mixer = nullptr;

  // The volumes now become initial, current, start and target; none when they cannot be read.
  static std::optional<OutputFade> make(output_volume::Mixer& mixer, const output_volume::VolumeControls& controls);
  // Towards `duck` × initial, or (none) back to the initial volumes.
  void begin(std::optional<float> duck);
  void step(float seconds);
};

struct StopDucking {};
struct Ducking {
  base::Sender<StopDucking> stop;
  std::jthread thread;
};
struct Muted {
  std::uint32_t device = 0;
  float previous = 0;
};
// Media players are MPRIS bus names on Linux.
struct Paused {
  std::vector<std::string> players;
  bool browser_paused = false;
};
using AppliedEffect = std::variant<std::monostate, Ducking, Muted, Paused, idle_sleep::IdleSleepGuard>;

// Media players as the effects reach them.
class MediaPlayers {
 public:
  virtual ~MediaPlayers() = default;
  virtual std::vector<std::string> running() = 0;
  virtual bool playing(const std::string& player) = 0;
  virtual bool pause(const std::string& player) = 0;
  virtual bool play(const std::string& player) = 0;
};
MediaPlayers& mpris_players();

// The settings the worker reads each time it applies an effect, and recordings at every start.
struct EnvironmentSettings {
  float duck_volume = 0.2F;  // `recording_duck_volume`, clamped to 0..1 (0.2 when not a number)
  bool pause_browser_media = false;
  // The `recording_audio_behavior` setting, which a recording reads at its start and holds.
  Behaviour behaviour = app_settings::kDefaultRecordingAudioBehavior;
};
// The applied settings' values; the defaults before the first apply.
EnvironmentSettings applied_settings();

// What the worker acts on; the defaults are the machine's own.
struct Surroundings {
  output_volume::Mixer* mixer = nullptr;
  MediaPlayers* players = nullptr;
  std::function<idle_sleep::IdleSleepGuard()> keep_awake;
  browser_media::Ears* ears = nullptr;  // none: browsers are left alone
  std::function<EnvironmentSettings()> settings;  // none: `applied_settings`
  static Surroundings system();
};

void run_environment_worker(base::Receiver<EnvironmentRequest> requests, Surroundings surroundings);
// Starts the worker on a thread of its own, registered for the wait at quit; the worker ends
// (restoring what is still applied) once every copy of the returned sender is gone. None when
// the thread cannot be started.
std::optional<base::Sender<EnvironmentRequest>> start_worker(Surroundings surroundings = Surroundings::system());
// The workers registered now (finished ones leave the list at the next start).
std::size_t registered_workers();
// At quit: waits up to `limit` for the registered workers to finish restoring. False, with a
// warning, when one is still at work.
bool wait_for_workers(std::chrono::milliseconds limit);
// The same wait under the window host's name for it.
inline bool wait_restored(std::chrono::milliseconds limit) { return wait_for_workers(limit); }
AppliedEffect apply_effect(Effect effect, Surroundings& surroundings);
void restore_effect(AppliedEffect& effect, Surroundings& surroundings);
std::optional<Ducking> start_output_ducking(float duck, output_volume::Mixer& mixer);
// The body of the thread "output-ducking": lowers the default output to `fraction` of its levels
// until a stop message (or the sender's end), then fades it back.
void output_ducking_thread(base::Receiver<StopDucking> stop, float fraction, output_volume::Mixer& mixer);
void output_ducking_thread(base::Receiver<StopDucking> stop, float fraction);

}  // namespace tavrin::audio::recording_environment
