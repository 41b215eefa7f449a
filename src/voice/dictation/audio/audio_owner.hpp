#pragma once
// The dictation audio owner: the one thread ("dictation-audio") that holds the dictation
// microphone, keeps the pre-roll, runs the live take, waits out the tail after a release and
// hands finished audio over. Everything reaches it as a control over its channel.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio/dictation_microphone.hpp"
#include "audio/recording_environment.hpp"
#include "base/channel.hpp"
#include "base/report.hpp"
#include "capture_host/sink/capture_sink.hpp"
#include "dictation/captured_audio.hpp"
#include "dictation/error.hpp"
#include "suppression/tap.hpp"

namespace tavrin::dictation::audio {

struct Shared {
  // The newest buffer's peak as float bits in the high half and (ms since start + 1) mod 2^32 in
  // the low half; 0 means never. Read by the level meters.
  std::atomic<std::uint64_t> microphone_level{0};
  std::atomic<std::uint64_t> tap_backlog{0};
  std::atomic<std::uint64_t> sample_rate{0};
  std::atomic<std::uint64_t> latest_buffer_end{0};
  std::atomic<std::uint64_t> buffer_generation{0};
  std::atomic<std::uint64_t> capture_generation{0};
  std::atomic<bool> busy{false};
  std::atomic<bool> reopening{false};
  std::mutex device_mutex;
  std::string device_name;
};

// Audio at the input rate for the controller; dropping it lowers the tap backlog.
class AudioChunk {
 public:
  AudioChunk(std::vector<float> samples, std::uint64_t generation, std::shared_ptr<Shared> shared)
      : samples(std::move(samples)), generation(generation), shared_(std::move(shared)) {}
  AudioChunk(AudioChunk&&) noexcept = default;
  AudioChunk& operator=(AudioChunk&&) noexcept = default;
  ~AudioChunk() {
    if (shared_) shared_->tap_backlog.fetch_sub(samples.size());
  }

  std::vector<float> samples;
  std::uint64_t generation = 0;

 private:
  std::shared_ptr<Shared> shared_;
};

// `kept`: the break kept the take's audio up to it; it stays set when `take_interrupted_capture`
// has since taken the audio out of the notice, until `drop_interrupted_capture` clears it.
struct GapNotice {
  std::optional<CapturedAudio> audio;
  std::uint64_t gap_ms = 0;
  bool recording = false;
  bool kept = false;
};
struct OpenFailedNotice {
  std::string text;
};
struct CaptureBegan {};
struct InterruptedNotice {
  std::optional<CapturedAudio> audio;
  bool recording = false;
  bool kept = false;
};
struct RestoredNotice {};
struct MicNotice {
  std::uint64_t capture_generation = 0;
  std::variant<GapNotice, OpenFailedNotice, CaptureBegan, InterruptedNotice, RestoredNotice> kind;
};

// The microphone ended the current capture without keeping its audio, or never opened for it.
struct CaptureLost {};
using InterruptedCapture = std::variant<CaptureLost, CapturedAudio>;

inline constexpr const char* kOwnerStopped = "dictation audio owner stopped";
inline constexpr const char* kOwnerStoppedBeforeReply = "dictation audio owner stopped before applying a control";

// A capture sink with the host time from which it takes the microphone's audio.
struct AttachedSink {
  std::shared_ptr<capture_host::sink::CaptureSink> sink;
  std::uint64_t attached_ns = 0;
};

struct OwnerOptions {
  std::optional<std::string> device_override;
  std::optional<std::string> microphone;
  bool release_while_idle = false;
  // The `recording_audio_behavior` setting, read at every begin ("mute" and "pause_media" start
  // without pre-roll) and at every hold (what the take's token does to other sound), so that a
  // change applies to the next take. Empty: the applied settings.
  std::function<::tavrin::audio::recording_environment::Behaviour()> recording_audio_behavior;
  ::tavrin::audio::DictationMicrophone::Seams seams;
  // The controller's recording environment: held recordings take tokens from it (muting,
  // ducking or pausing other sound by the behaviour above, and keeping the machine awake).
  std::optional<::tavrin::audio::recording_environment::Handle> recording_environment;
  // The keyboard tap's events not yet acknowledged by the controller: while one waits, the
  // pre-roll reaches back to it and the microphone is not released while idle, so a press on
  // its way to the controller still finds its audio.
  std::shared_ptr<suppression::PendingQueue> unacknowledged;
  // Held takes feed the spoken-language tracking the settings call for (early detection with
  // "auto", the watch with a fixed language), which fetches its model when it is missing. Off
  // for tests of the microphone path alone.
  bool track_language = true;
};

// The host time of the oldest key event the controller has not acknowledged yet.
std::optional<std::uint64_t> oldest_unacknowledged_event(suppression::PendingQueue& queue);

class AudioOwner {
 public:
  using Error = dictation::Error;
  static base::Result<std::unique_ptr<AudioOwner>> start(OwnerOptions options);
  ~AudioOwner();
  AudioOwner(const AudioOwner&) = delete;
  AudioOwner& operator=(const AudioOwner&) = delete;

  std::expected<bool, Error> begin(std::uint64_t press_ns, bool programmatic = false);
  // Refused: "microphone-unavailable".
  std::expected<void, Error> begin_programmatic(std::uint64_t press_ns);
  std::expected<bool, Error> mark_held(std::uint64_t at_ns);
  std::expected<bool, Error> confirm_hold();
  std::expected<std::optional<CapturedAudio>, Error> finish(std::uint64_t release_ns, std::chrono::nanoseconds tail);
  std::expected<void, Error> cancel();
  std::expected<void, Error> set_release_while_idle(bool on);
  // The user's microphone choice changed (ignored under a device override).
  std::expected<void, Error> choose_microphone(std::uint64_t generation, std::optional<std::string> name);

  // Sends the microphone's audio from host time `at_ns` on to `sink` as well (replacing any
  // sink), opening the microphone when it is closed; the microphone stays open while a sink is
  // attached.
  std::expected<void, Error> attach_capture_sink(std::uint64_t at_ns, std::shared_ptr<capture_host::sink::CaptureSink> sink);
  // Takes the sink out once the audio up to `at_ns` reached it; nothing when none is attached.
  std::expected<std::optional<AttachedSink>, Error> detach_capture_sink(std::uint64_t at_ns);

  // Waits at most `wait` for audio; with a doorbell hung, a ring for anything else ends the wait too.
  std::expected<std::vector<AudioChunk>, Error> take_chunks(std::chrono::nanoseconds wait);
  // Hangs `bell` on the owner's audio and notices, for a controller that waits on more than them.
  void hang(std::shared_ptr<base::Doorbell> bell);
  // The next notice of the current capture; notices of an earlier press are skipped.
  std::optional<MicNotice> next_notice();
  // For a finish that gave nothing: the audio a gap or an interruption kept of the current
  // capture (taken out of its notice, which stays queued), `CaptureLost` when such a notice kept
  // none or the microphone failed to open, nothing when no notice ended the capture.
  std::optional<InterruptedCapture> take_interrupted_capture();
  // The speech gate dropped what take_interrupted_capture gave: the break's notice no longer
  // says that it kept the take's audio, so no notice claims a transcript that never comes.
  void drop_interrupted_capture();

  std::string device_name() const;
  const Shared& shared() const { return *shared_; }

  struct Control;

 private:
  AudioOwner() = default;
  template <class Reply, class Make>
  std::expected<Reply, Error> ask(Make make);

  std::shared_ptr<Shared> shared_;
  std::optional<base::Sender<Control>> controls_;
  std::optional<base::Receiver<MicNotice>> notices_;
  std::mutex held_mutex_;
  std::deque<MicNotice> held_notices_;  // moved out of the channel by take_interrupted_capture
  std::optional<base::Receiver<AudioChunk>> chunks_;
  std::shared_ptr<base::Doorbell> bell_;
  std::jthread thread_;
};

}  // namespace tavrin::dictation::audio
