#pragma once
// The capture library's entry point for the app: one `Engine` per process starts captures; a
// running `Capture` stops into a `SealedCapture` or is cancelled with its folder gone. The host
// side stays behind `Host` and `ConfigSource`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"
#include "marvex_capture/capture/session.hpp"
#include "marvex_capture/capture/telemetry.hpp"
#include "marvex_capture/finish.hpp"
#include "marvex_capture/handoff.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/window_log.hpp"

namespace marvex_capture::transcribe {
class Transcriber;
}

namespace marvex_capture::capture {

// The bundle's "windows" context on a Wayland desktop, whose compositor lists its windows to no
// X client: the window log holds XWayland's windows alone.
inline constexpr std::string_view kWaylandWindows =
    "the desktop lists only its XWayland windows to Tavrin, so the window log holds no native Wayland windows";
// The same where the compositor's foreign-toplevel list names its native windows, but not where
// they are.
inline constexpr std::string_view kWaylandListedWindows =
    "the desktop names its native Wayland windows (titles, app ids and which one has the focus) but not where they "
    "are, so the window log gives them no bounds";

enum class CapturePhase : std::uint8_t {
  Recording = 0,
  Stopping = 1,
  Transcribing = 2,
  Rendering = 3,
  Writing = 4,
  Done = 5,
  Cancelled = 6,
  Failed = 7,
};

struct CaptureStatus {
  std::filesystem::path dir;
  CapturePhase phase = CapturePhase::Recording;
};

struct OwnWindows {
  std::vector<std::uint32_t> own;
  std::vector<std::uint32_t> pass_through;
  // While set, none of the app's windows is kept out of the recording and the screenshots.
  std::shared_ptr<std::atomic<bool>> show_overlays = std::make_shared<std::atomic<bool>>(false);
};

class Host {
 public:
  virtual ~Host() = default;
  // Must not block: the app queues the report for its own threads.
  virtual void status(const CaptureStatus& status) = 0;
  virtual void log(const std::string& line) = 0;
  virtual void metric(const std::string& name, double ms) = 0;
  // Not called by this library; the app answers it with a zero value.
  virtual std::uint64_t reserved() { return 0; }
  virtual OwnWindows own_windows() = 0;
};

class ConfigSource {
 public:
  virtual ~ConfigSource() = default;
  virtual base::Result<handoff::EngineConfig> load() = 0;
};

struct CaptureRequest {
  std::optional<std::filesystem::path> out_dir;
  std::optional<std::string> note;
  std::optional<model::TargetInfo> target;
  std::uint64_t started_at = 0;  // host-clock nanoseconds
  bool log_windows = false;
};

struct InputLogs {
  std::vector<model::InteractionEvent> events;
  std::vector<model::Stroke> strokes;
  std::vector<std::uint64_t> flags;
};

inline constexpr std::uint64_t kDefaultFrameBudget = 0x18000000;  // 384 MiB
inline constexpr std::uint64_t kMinFrameBudget = 0x1000000;       // 16 MiB
std::uint64_t frame_budget(const handoff::EngineConfig& config);

// A capture finished into its published bundle.
struct FinishedCapture {
  pipeline::FinishedBundle bundle;
  // The transcript's missing reason, or "no_audio" for a silent capture without audio.
  std::optional<std::string> warning;
  std::uint64_t transcript_words = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t audio_gaps = 0;
};

class SealedCapture {
 public:
  handoff::EngineConfig config;
  std::filesystem::path dir;
  model::TargetInfo target;
  std::optional<std::string> note;
  std::shared_ptr<Host> host;
  std::shared_ptr<transcribe::Transcriber> transcriber;
  std::uint64_t started_at = 0;
  InputLogs input;
  ScreenRecording recording;
  window_log::ActivityLog activity;
  std::uint64_t stop_latency_ms = 0;
  std::chrono::steady_clock::time_point stop_instant;

  // Runs the finishing pipeline on the calling thread, reporting Transcribing, then Done or
  // Failed; a failed finish leaves the folder as it is, owed a recovery.
  base::Result<FinishedCapture> finish(std::shared_ptr<const audio::RecordedAudio> audio) &&;
  // Waits for the movie and removes the folder.
  void cancel() &&;
};

class Capture {
 public:
  Capture(Capture&&) noexcept = default;
  Capture& operator=(Capture&&) noexcept = delete;
  ~Capture();

  void stop_input();
  // `asked_ns` (host clock): when the stop was asked, which the recording ends at.
  SealedCapture stop(std::optional<std::uint64_t> asked_ns = std::nullopt) &&;
  void cancel() &&;
  std::optional<std::string> screen_failure() const;
  // What the platform said when it ended the screen stream by itself; none while it runs.
  std::optional<std::string> screen_ended() const;

  const std::filesystem::path& dir() const { return dir_; }
  const model::TargetInfo& target() const { return target_; }
  const std::shared_ptr<SharedCaptureTelemetry>& telemetry() const { return telemetry_; }
  std::uint64_t session_id() const { return session_id_; }

 private:
  friend class Engine;
  Capture() = default;

  handoff::EngineConfig config_;
  std::filesystem::path dir_;
  model::TargetInfo target_;
  std::optional<std::string> note_;
  std::optional<InputLogs> input_;
  std::optional<window_log::WindowLogger> window_logger_;
  std::optional<ScreenCaptureSession> session_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<SharedCaptureTelemetry> telemetry_;
  std::shared_ptr<transcribe::Transcriber> transcriber_;
  std::uint64_t session_id_ = 0;
  std::uint64_t started_at_ = 0;
};

class Engine {
 public:
  Engine(std::shared_ptr<Host> host, std::shared_ptr<ConfigSource> config);
  Engine with_transcriber(std::shared_ptr<transcribe::Transcriber> transcriber) &&;

  base::Result<Capture> start(const CaptureRequest& request) const;

  const std::shared_ptr<SharedCaptureTelemetry>& telemetry() const { return telemetry_; }
  // When set, every capture reuses the engine's telemetry.
  bool keep_telemetry = false;
  bool keep_telemetry_for_overlay = false;

 private:
  std::shared_ptr<transcribe::Transcriber> transcriber_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<ConfigSource> config_;
  std::shared_ptr<SharedCaptureTelemetry> telemetry_;
};

}  // namespace marvex_capture::capture
