#pragma once
// The capture host: the dictation listener's side of screen capture ("Annotate"). It starts and
// ends captures for the engine, feeds each one the microphone on its "capture-audio" thread,
// hands stopped captures to its "capture-finish" worker, publishes their progress, deletes old
// captures on "capture-retention", and answers every request with a status report. Only the
// listener thread calls it; the engine, the engine's events thread and the input thread are
// process-wide and outlive a host.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_settings/capture_settings.hpp"
#include "base/channel.hpp"
#include "base/report.hpp"
#include "capture_host/coded_error.hpp"
#include "capture_host/engine.hpp"
#include "capture_host/input.hpp"
#include "capture_host/host.hpp"
#include "capture_host/pen_and_ink.hpp"
#include "capture_host/progress.hpp"
#include "capture_host/replay/replay.hpp"
#include "capture_host/replay/worker.hpp"
#include "capture_host/report.hpp"
#include "capture_host/sink/capture_sink.hpp"
#include "capture_host/sink/sink.hpp"

namespace tavrin::capture_host {

// How a capture ends, and what a hand-off does with the latest written capture.
enum class CaptureEnd : std::uint8_t { finish, cancel, discard };
enum class CaptureAction : std::uint8_t { paste, inspect };

// A thread with a flag it sets when its body returns, so that a join can keep a deadline.
struct Worker {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> done;
};
// Joins `worker` when it ends before `deadline`; otherwise logs "capture thread did not stop in
// time; leaving it" with its name and leaves it running.
void join_within(Worker& worker, std::chrono::steady_clock::time_point deadline, std::string_view name);

// The capture settings as they are now, and the folder every capture goes to.
app_settings::CaptureSettings capture_settings();
std::filesystem::path builtin_captures_folder();
std::filesystem::path captures_folder();
// A new, empty, private bundle folder "<ms>.marvex" in `folder` (made private too).
base::Result<std::filesystem::path> name_new_capture(const std::filesystem::path& folder);
// The bundle folder for `stamp` in an existing `folder`: "{stamp}.marvex", or "{stamp}-{n}.marvex"
// where that name is taken.
base::Result<std::filesystem::path> create_capture_at(const std::filesystem::path& folder, std::uint64_t stamp);
// Gives the memory freed since the last call back to the system (after each capture).
void release_freed_memory();
// Deletes a bundle folder; a folder that is gone is no error, others are logged.
void remove_capture(const std::filesystem::path& bundle);
// Every folder of the bundle gets 0700 and every file 0600; links are left alone.
void restrict_bundle(const std::filesystem::path& bundle);

// Records one of the app's window numbers: 0 the capture capsule, 1 the ink overlay, 2 the
// capture picker.
void note_own_window(std::uint8_t slot, std::uint32_t number);
engine::Exclusions own_window_exclusions();
// The three slots of the app's window numbers as they are now.
std::array<std::optional<std::uint32_t>, 3> own_window_slots();

// Input for the running capture. The input thread takes it from a queue of 1024.
struct InputEvent {
  std::uint8_t kind = 0;  // 0 pointer move, 1 button down, 2 button up, 3 scroll, 4 key
  double x = 0, y = 0;
  std::uint64_t at_ns = 0;
  std::uint16_t key = 0;
  std::uint64_t modifiers = 0;  // the platform's event flags: command, control, option, shift
  bool secondary = false;       // buttons: the right one
  double dx = 0, dy = 0;        // scrolls
  bool lift = false;            // the pen's release: a move at the pointer's last place
  bool placed = true;           // false: x and y are no place the pointer was read at
};
// Offers an event without waiting; a full queue counts it as dropped.
void forward_input_event(const InputEvent& event);

// The input thread's shared state: which capture takes input.
struct InputState {
  std::mutex mutex;
  std::optional<std::filesystem::path> capture;
  bool live = false;
  std::uint64_t forwarded = 0;       // events handed on to the running capture
  std::uint64_t on_capsule = 0;      // presses dropped because they fell on the capsule
  // Taken by the capture's first press or scroll, which marks the capture as interacted.
  std::weak_ptr<CaptureProgress> first_press;
  // The running recording's input and its start on the host clock, set once it records.
  std::shared_ptr<engine::InputSink> sink;
  std::uint64_t start_ns = 0;
  // Where the running capture last saw the pointer; none before its first placed event, whose
  // place a pointer event without one waits for.
  std::optional<std::pair<double, double>> last_place;
  // The pen, ink and capsule of the latest host; none: the pen is off and no capsule is known.
  std::shared_ptr<PenAndInk> pen_and_ink;
  // The capsule's area and window number as the input thread last read them, at the capsule's
  // generation `capsule_seen` and the own windows' generation `windows_seen`.
  std::uint64_t capsule_seen = 0;
  std::uint64_t windows_seen = 0;
  std::optional<CapsuleArea> capsule_area;
  std::optional<std::uint32_t> capsule_window;
};
std::shared_ptr<InputState> input_state();
// Makes `bundle` (or none) the capture that receives input; logs input dropped since last time.
void set_input_capture(InputState& input, const std::optional<std::filesystem::path>& bundle);

// One event of the capture-input thread (its body calls this for each).
void forward_input(const InputEvent& event, InputState& state, CapsuleHitTest& capsule);

// The capsule's pen button: switches the pen while a capture takes input, else leaves it off.
void toggle_pen(PenAndInk& pen_and_ink);
// Switches the pen off (the ink overlay's Escape): whether it was on; a pen that was on ends the
// stroke in progress.
bool pen_off(PenAndInk& pen_and_ink);
// Whether a capture takes input now.
bool input_live();
// Ends the stroke in progress with a pointer move at the pointer's last place.
void lift_pen();

// Threads and system calls the host uses; the defaults are the real ones.
struct HostSeams {
  // Builds the process's one engine when no host has built it yet (none: no host starts, "there
  // is no capture engine in this build"); later hosts share the engine the first one built.
  engine::EngineFactory engine;
  std::function<std::uint64_t()> now;
  std::function<app_settings::CaptureSettings()> settings;
  std::function<base::Result<std::jthread>(std::string name, std::function<void()> body)> spawn;
  // Whether the screen can be read now: missing refuses a start with "permission".
  std::function<bool()> screen_readable;
  // The first of the microphone (1) and Accessibility (2) that the setup state reports missing;
  // none when both are there (and when the seam is empty).
  std::function<std::optional<std::uint8_t>()> missing_permission;
  // Told the permission a capture or a replay was refused for (0 Screen Recording, 1 Microphone,
  // 2 Accessibility); none: the permission guide's legacy clean-up starts for it.
  std::function<void(std::uint8_t permission)> permission_refused;
  std::function<base::Result<void>(const std::filesystem::path& bundle)> copy_to_clipboard;
  std::function<base::Result<void>(const std::filesystem::path& bundle, CaptureAction action)> hand_off;
  std::function<void(const std::filesystem::path& folder, std::optional<std::uint32_t> media_days,
                     std::optional<std::uint32_t> bundle_days)>
      retention_pass;
  // Rebuilds the captures the app left unfinished when it died, once per process at the first
  // host's start, on "capture-recovery" (none: nothing is rebuilt).
  std::function<void(const std::filesystem::path& folder)> recover;
  // The microphone: the audio owner copies its audio into a capture's sink from a host time on,
  // and stops; the track's converter to 16 kHz for a device rate.
  std::function<base::Result<void>(dictation::audio::AudioOwner& owner, std::uint64_t at_ns,
                                   std::shared_ptr<sink::CaptureSink> sink)>
      attach_sink;
  std::function<base::Result<void>(dictation::audio::AudioOwner& owner, std::uint64_t at_ns)> detach_sink;
  std::function<std::unique_ptr<sink::TrackResampler>(std::uint32_t rate)> make_resampler;
  // The microphone's lease for a capture: what other sound does while it records (none: the
  // capture leaves other sound alone).
  std::function<audio::recording_environment::Token(const audio::recording_environment::Handle& environment,
                                                    audio::recording_environment::Behaviour behaviour)>
      take_lease;
  // The `recording_audio_behavior` a capture's lease is taken with (none: the applied settings').
  std::function<audio::recording_environment::Behaviour()> recording_behaviour;
  // Watches the desktop's pointer and keys into `forward_input_event` while a capture takes
  // input; the answer stops the watch (none: nothing to stop).
  std::function<std::function<void()>()> watch_input;
  std::chrono::milliseconds retention_first{std::chrono::seconds(90)};
  std::chrono::milliseconds retention_busy{std::chrono::seconds(60)};
  std::chrono::milliseconds retention_every{std::chrono::seconds(3600)};
  // The replay buffer: whether and how it runs (none: the process's switches), the screen access
  // an export asks for (none: the system's), the frontmost application a request records, how
  // long exports are waited for, and what finishing a replay runs.
  std::optional<replay::ReplayState::Wants> replay;
  std::function<screen_access::ScreenAccess()> replay_screen;
  std::function<std::optional<ForegroundContext>()> frontmost;
  replay::ReplayWaits replay_waits;
  replay::FinishTools replay_tools;
};

// The running app's clipboard copy and hand-off.
HostSeams app_host_seams();
// The running app's `watch_input`: while a capture takes input the global event tap hands it the
// desktop's pointer and keys; it never waits on the capture (a full queue counts a drop).
std::function<void()> watch_desktop_input();


// The app's side of the engine: its events go to `events` without waiting (a full queue drops
// them with "capture event queue is full; dropping an event"), its log lines to the host's log.
std::shared_ptr<engine::EngineHost> make_app_host(base::Sender<engine::CaptureEvent> events);

// The stop notice of one capture: none drops the recording.
struct StopNotice {
  std::optional<std::uint64_t> stop_ns;
};

class CaptureHost final : public Host {
 public:
  // Creates the host (and, the first time, the engine and the process-wide threads). Logs
  // "Annotate is on: `tavrin annotate` is available".
  static std::expected<std::unique_ptr<CaptureHost>, Error> start(const StartOptions& options, HostSeams seams = {});
  ~CaptureHost() override;

  std::expected<CaptureReport, CodedError> start_capture(std::uint64_t now_ns, dictation::audio::AudioOwner* owner,
                                                         const CaptureTarget& target);
  std::optional<CodedError> check_capacity();
  CaptureReport end_capture(std::uint64_t now_ns, dictation::audio::AudioOwner* owner, CaptureEnd end);
  std::expected<CaptureReport, CodedError> hand_off(CaptureAction action);
  CaptureReport report(bool changed, std::optional<std::filesystem::path> bundle);
  void reap(std::uint64_t now_ns, dictation::audio::AudioOwner* owner);
  // Once the last capture has been settled for a while (its capsule has shown the outcome and
  // gone), the memory it freed goes back to the system.
  void release_after_settling(std::uint64_t now_ns);
  const std::shared_ptr<CaptureProgress>& progress() const { return progress_; }

  // Host
  std::expected<CaptureReport, CodedError> handle(const CaptureRequest& request,
                                                  dictation::audio::AudioOwner* owner) override;
  void update(std::uint64_t now_ns, dictation::audio::AudioOwner* owner) override;
  bool wants_turns() const override;
  // Keeps the replay buffer in line with its switches (it never starts without clip buffering).
  void replay_upkeep(dictation::audio::AudioOwner*) override;
  void shutdown(dictation::audio::AudioOwner* owner) override;
  std::expected<std::string, CodedError> run_action(std::uint8_t action, dictation::audio::AudioOwner* owner) override;
  std::expected<void, Error> ready_for_capture() override;
  void refresh(bool) override {}
  bool capture_in_progress() const override { return active_ != nullptr; }
  std::optional<std::uint64_t> capture_started_ns() const override;
  void pen_ended() override {}
  // Where the screen can be read, the app keeps the replay ring itself.
  bool replay_supported() const override { return seams_.replay && seams_.replay->supported && seams_.replay->supported(); }
  screen_access::ScreenAccess screen_recording() override;
  std::optional<base::Sender<audio::recording_environment::EnvironmentRequest>> recording_environment() override {
    return options_.recording_environment;
  }
  std::expected<std::filesystem::path, Error> new_capture_folder() override;
  void remove_capture_folder(const std::filesystem::path& folder) override { remove_capture(folder); }
  std::expected<void, Error> start_replay_worker() override;
  std::expected<std::chrono::nanoseconds, Error> export_replay(const std::filesystem::path& output, double seconds) override;
  void register_narration(const Narration& narration) override;
  void finish_narration(Narration narration, std::uint64_t release_ns) override;
  void abandon_narration(Narration narration) override;

 private:
  struct ActiveCapture;
  struct FinishJob;
  CaptureHost(StartOptions options, HostSeams seams);
  std::uint64_t now() const { return seams_.now(); }
  // The replay request: the last 15 s exported at once and queued for finishing, no narration.
  std::expected<CaptureReport, CodedError> export_last_clip(std::uint64_t now_ns);
  std::expected<void, Error> ensure_replay_worker();
  // Drops the pending narrated replay: its folder goes and its capture is settled as cancelled.
  void discard_narration();
  // Hands a replay bundle to the finish worker; a full queue abandons it and settles it cancelled.
  std::expected<CaptureReport, CodedError> queue_replay(replay::ReplayFinishJob::Facts facts,
                                                        std::shared_ptr<base::Receiver<replay::ExportDone>> completion,
                                                        marvex_capture::audio::RecordedAudio audio);

  StartOptions options_;
  HostSeams seams_;
  std::shared_ptr<engine::Starter> starter_;
  std::shared_ptr<InputState> input_;
  std::shared_ptr<CaptureProgress> progress_;
  std::unique_ptr<ActiveCapture> active_;
  std::optional<base::Sender<FinishJob>> finish_jobs_;
  std::optional<Worker> finisher_;
  std::optional<base::Sender<bool>> retention_stop_;
  std::optional<Worker> retention_;
  std::vector<Worker> ended_threads_;
  // The settled capture `release_after_settling` waits on, when it was first seen settled, and
  // the last one whose memory was released.
  std::optional<std::filesystem::path> settled_seen_;
  std::uint64_t settled_seen_ns_ = 0;
  std::optional<std::filesystem::path> released_for_;
  replay::ReplayState replay_;
  // The narrated replay of the replay shortcut, from its export until it finishes or is dropped.
  std::optional<std::filesystem::path> narration_;
  std::optional<std::pair<std::filesystem::path, replay::ExportStarted>> narration_export_;
};

}  // namespace tavrin::capture_host
