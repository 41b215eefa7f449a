#pragma once
// The capture engine as the host drives it: resolve a target, start a recording into a bundle
// folder, poll its screen source, stop it into a sealed capture or cancel it, and finish the
// sealed capture with its recorded audio. The engine reports back through `EngineHost`.
//
// The engine library is adapted to these calls where the app is assembled; until it is there,
// the scripted engine below stands in (tests, and the developer channel's
// TAVRIN_TEST_CAPTURE_ENGINE).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_host/error.hpp"
#include "capture_host/ink.hpp"
#include "capture_host/report.hpp"
#include "capture_host/sink/sink.hpp"

namespace tavrin::capture_host::engine {

// What a written capture reports.
struct Outcome {
  std::uint64_t words = 0;
  std::uint64_t gaps = 0;
  std::optional<std::string> missing_transcript;
  std::uint64_t duration_ms = 0;
  std::string summary;
};

class Sealed {
 public:
  virtual ~Sealed() = default;
  // Writes the bundle; may take long (it runs on the finish worker).
  virtual std::expected<Outcome, Error> finish(marvex_capture::audio::RecordedAudio audio) = 0;
  // How long the movie runs on the capture clock, which the audio is made to last; 0 without one.
  virtual std::uint64_t movie_ms() const { return 0; }
  // Drops the capture and its bundle.
  virtual void cancel() = 0;
};

// One input event as the host hands it on, timed in capture milliseconds; positions are global
// display points. The host forces the pen's flags: `draw_press` marks a press or release that
// belongs to a pen stroke, `drawing` (when set) says whether a move draws.
struct HostInput {
  enum class Kind : std::uint8_t { move, down, up, scroll, key };
  Kind kind = Kind::move;
  std::uint64_t t_ms = 0;
  double x = 0, y = 0, dx = 0, dy = 0;
  bool secondary = false;
  bool command = false, control = false, option = false, shift = false;
  std::optional<std::string> label;
  bool draw_press = false;
  std::optional<bool> drawing;
};

// Where a recording takes its input; called on the capture-input thread only.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual void send(const HostInput& input) = 0;
};

class Recording {
 public:
  virtual ~Recording() = default;
  // The recording's input sink; none for a recording that keeps no input.
  virtual std::shared_ptr<InputSink> input_sink() { return nullptr; }
  // The recording's ink as the ink overlay reads it each frame (any thread); none for a
  // recording that keeps no ink.
  virtual std::function<ink::InkSnapshot()> ink() { return {}; }
  // The screen source's failure text once it failed.
  virtual std::optional<std::string> screen_failure() = 0;
  // What the platform said when it ended the screen source by itself (a desktop that revoked
  // the screen cast), once it did: the capture then ends as a stop ends it.
  virtual std::optional<std::string> screen_ended() { return std::nullopt; }
  virtual std::unique_ptr<Sealed> stop(std::uint64_t stop_ns) = 0;
  virtual void cancel() = 0;
};

struct Configuration {
  CaptureTarget target;
};

// The engine as capture threads share it.
class Starter {
 public:
  virtual ~Starter() = default;
  virtual std::expected<Configuration, Error> resolve(const CaptureTarget& target) = 0;
  virtual std::expected<std::unique_ptr<Recording>, Error> start(const Configuration& configuration,
                                                                const std::filesystem::path& bundle,
                                                                std::uint64_t started_ns) = 0;
};

struct CaptureEvent {
  enum class Kind : std::uint8_t { capture_shortcut, paste_latest_shortcut, request_snapshot, progress };
  Kind kind = Kind::progress;
  std::filesystem::path bundle;
  CaptureStage stage = CaptureStage::recording;
};
std::string describe(const CaptureEvent& event);

// The window numbers a recording leaves out: all of the app's own, and those of the capsule and
// the ink overlay, with whether overlays are to be shown anyway.
struct Exclusions {
  std::vector<std::uint32_t> all;
  std::vector<std::uint32_t> overlays;
  // Own windows whose empty parts let presses through to the window below (the capsule's: it
  // takes the pointer only over its pill, and the presses on the pill the host drops itself).
  std::vector<std::uint32_t> pass_through;
  bool show_overlays = false;
};

// The app's side that the engine calls.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  virtual void event(CaptureEvent event) = 0;
  virtual void log(std::string_view text) = 0;
  virtual void metric(std::string_view name, double ms) = 0;
  virtual Exclusions exclusions() = 0;
};

// Builds the process-wide engine around the app's host.
using EngineFactory = std::function<std::expected<std::shared_ptr<Starter>, Error>(std::shared_ptr<EngineHost>)>;

// --- The scripted engine --------------------------------------------------------------------

struct Script {
  std::uint64_t finish_ms = 0;                      // how long writing a capture takes
  std::optional<std::uint64_t> screen_fails_after_ms;  // the screen source fails this long after the start
  std::string screen_failure = "the display went away";
  std::optional<std::uint64_t> screen_ends_after_ms;   // the screen source ends by itself this long after the start
  std::optional<std::string> start_error;           // every start fails with it
  std::vector<std::uint32_t> closed_windows;        // `Window` targets that resolve to "the window closed"
  bool finish_fails = false;
};
// "finish_ms=10000,screen_fails_after_ms=500,closed_windows=7:9"; an empty text is the plain
// script. Unknown keys or bad numbers are refused with a message.
std::expected<Script, Error> parse_script(std::string_view text);

// Audio handed to a scripted finish, for tests.
using FinishWatcher = std::function<void(const std::filesystem::path& bundle, const marvex_capture::audio::RecordedAudio& audio)>;

// A scripted engine: it records nothing but time, and its finish writes "marvex.json" with the
// capture's duration after `finish_ms`.
std::shared_ptr<Starter> scripted_engine(std::shared_ptr<EngineHost> host, Script script, FinishWatcher watcher = {});

}  // namespace tavrin::capture_host::engine
