#pragma once
// The screen capture host as the dictation controller drives it: started while captures are
// enabled, updated every turn, asked to start and finish captures, and handed the narrated
// replays of the replay shortcut. Without a factory (no capture engine in this process) the start
// fails, so the controller's slot stays empty and captures answer that the feature is off.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/recording_environment.hpp"
#include "base/channel.hpp"
#include "capture_host/sink/capture_sink.hpp"
#include "capture_host/coded_error.hpp"
#include "capture_host/error.hpp"
#include "capture_host/foreground_context.hpp"
#include "capture_host/report.hpp"
#include "capture_host/screen_access.hpp"

namespace tavrin::dictation::audio {
class AudioOwner;
}

namespace tavrin::capture_host {

// A replay whose spoken narration records while the replay shortcut is held.
struct Narration {
  base::Receiver<sink::AudioBlock> audio;  // the microphone from the press on, at most 512 blocks
  std::shared_ptr<sink::CaptureSink> sink;  // what feeds `audio`, attached to the audio owner
  std::filesystem::path folder;             // the new capture's folder, holding "recording.mp4"
  std::uint64_t pressed_ns = 0;
  std::uint64_t clip_start_ns = 0;  // the press minus the clip length, not below 0
  std::uint64_t clip_ms = 0;        // 100 to 15000
  std::string started_at;           // the clip's start in UTC (`replay::utc_timestamp_before`)
  std::optional<ForegroundContext> frontmost;
};

class Host {
 public:
  virtual ~Host() = default;

  // Each controller turn while captures are enabled, and before each shortcut event.
  virtual void update(std::uint64_t now_ns, dictation::audio::AudioOwner* owner) = 0;
  // Whether `update` still has work that only time brings (a capture ended but not yet reaped,
  // finished or given back): the controller keeps turning while it has. A host without such work
  // is woken by what starts a capture.
  virtual bool wants_turns() const { return false; }
  // Keeps the rolling replay buffer running while the replay may be used.
  virtual void replay_upkeep(dictation::audio::AudioOwner* owner) = 0;
  // Stops the host's threads; the host is dropped afterwards.
  virtual void shutdown(dictation::audio::AudioOwner* owner) = 0;
  // 0 starts a capture, 1 finishes the current one; the result's text or a coded refusal.
  virtual std::expected<std::string, CodedError> run_action(std::uint8_t action, dictation::audio::AudioOwner* owner) = 0;
  // An annotate or capture command from the control protocol or the capsule: its status report
  // or a coded refusal. A host without reports answers the start and stop through `run_action`.
  virtual std::expected<CaptureReport, CodedError> handle(const CaptureRequest& request,
                                                          dictation::audio::AudioOwner* owner);
  // Whether a new capture may start: refuses while stopping, busy, or still writing captures.
  virtual std::expected<void, Error> ready_for_capture() = 0;
  // Brings the host's views up to date after a shortcut event.
  virtual void refresh(bool narration_active) = 0;
  virtual bool capture_in_progress() const = 0;
  // The host time at which the running capture started.
  virtual std::optional<std::uint64_t> capture_started_ns() const = 0;
  // The pen (drawing while the capture key is held) ended.
  virtual void pen_ended() = 0;

  // What the system offers and allows.
  virtual bool replay_supported() const = 0;
  virtual screen_access::ScreenAccess screen_recording() = 0;
  // The handle the host's recordings take their recording-environment tokens from, if any.
  virtual std::optional<base::Sender<audio::recording_environment::EnvironmentRequest>> recording_environment() = 0;

  // A uniquely named capture folder in the captures folder.
  virtual std::expected<std::filesystem::path, Error> new_capture_folder() = 0;
  virtual void remove_capture_folder(const std::filesystem::path& folder) = 0;
  // Starts the replay worker unless it runs.
  virtual std::expected<void, Error> start_replay_worker() = 0;
  // Writes the last `seconds` of the replay buffer to `output`; the duration it held.
  virtual std::expected<std::chrono::nanoseconds, Error> export_replay(const std::filesystem::path& output,
                                                                    double seconds) = 0;
  // The narration's folder joins the sink registry, so that the host's views know it.
  virtual void register_narration(const Narration& narration) = 0;
  // The replay shortcut was released at `release_ns`: completes the narrated replay. The
  // narration's sink is already detached from the microphone.
  virtual void finish_narration(Narration narration, std::uint64_t release_ns) = 0;
  // Escape or a reset: removes the capture folder and records the capture as cancelled.
  virtual void abandon_narration(Narration narration) = 0;
};

struct PenAndInk;

struct StartOptions {
  std::optional<base::Sender<audio::recording_environment::EnvironmentRequest>> recording_environment;
  // The pen, ink and capsule the host's captures use, shared with whoever started it; none: the
  // host's own.
  std::shared_ptr<PenAndInk> pen_and_ink;
};

using HostFactory = std::function<std::expected<std::unique_ptr<Host>, Error>(const StartOptions&)>;

// Starts a host through `factory`, which the app's assembly hands to whoever starts hosts.
// Without one (Linux has no capture host of its own) it fails with "screen capture is not
// available on this system".
std::expected<std::unique_ptr<Host>, Error> start(const StartOptions& options, const HostFactory& factory);

}  // namespace tavrin::capture_host
