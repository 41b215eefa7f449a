#include "capture_host/library_engine.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

#include "base/wall_clock.hpp"
#include "marvex_capture/audio.hpp"
#include "marvex_capture/capture/engine.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/capture/telemetry.hpp"
#include "marvex_capture/hosted_input.hpp"
#include "marvex_capture/model.hpp"

namespace tavrin::capture_host::engine {
namespace {

namespace mc = marvex_capture::capture;

// The phases and the stages name the same steps in the same order.
CaptureStage stage_of(mc::CapturePhase phase) { return static_cast<CaptureStage>(static_cast<std::uint8_t>(phase)); }

class HostBridge final : public mc::Host {
 public:
  explicit HostBridge(std::shared_ptr<EngineHost> host) : host_(std::move(host)) {}
  void status(const mc::CaptureStatus& status) override {
    host_->event({CaptureEvent::Kind::progress, status.dir, stage_of(status.phase)});
  }
  void log(const std::string& line) override { host_->log(line); }
  void metric(const std::string& name, double ms) override { host_->metric(name, ms); }
  mc::OwnWindows own_windows() override {
    const auto exclusions = host_->exclusions();
    mc::OwnWindows windows;
    windows.own = exclusions.all;
    windows.pass_through = exclusions.pass_through;
    windows.show_overlays->store(exclusions.show_overlays);
    return windows;
  }

 private:
  std::shared_ptr<EngineHost> host_;
};

// The bundle folder comes from the host with every start, so the library's configuration is its
// default one.
class DefaultConfig final : public mc::ConfigSource {
 public:
  base::Result<marvex_capture::handoff::EngineConfig> load() override { return marvex_capture::handoff::EngineConfig{}; }
};

std::expected<std::optional<marvex_capture::model::TargetInfo>, Error> resolve_on_desktop(const CaptureTarget& target) {
  namespace p = mc::platform;
  switch (target.kind) {
    case CaptureTarget::Kind::pointer: return base::rekind(ErrorKind::target, p::resolve_target(p::DefaultTarget{}));
    case CaptureTarget::Kind::display:
      return base::rekind(ErrorKind::target, p::resolve_target(p::PointTarget{target.x, target.y}));
    case CaptureTarget::Kind::window: return base::rekind(ErrorKind::target, p::resolve_target(p::WindowTarget{target.window}));
    case CaptureTarget::Kind::area:
      return base::rekind(ErrorKind::target,
                          p::resolve_target(p::RegionTarget{target.x, target.y, target.width, target.height}));
  }
  return std::nullopt;
}

class TelemetrySink final : public InputSink {
 public:
  explicit TelemetrySink(std::shared_ptr<mc::SharedCaptureTelemetry> telemetry) : sink_(std::move(telemetry)) {}

  void send(const HostInput& input) override {
    namespace hi = marvex_capture::hosted_input;
    const hi::Modifiers m{input.command, input.control, input.option, input.shift};
    hi::HostedEvent event;
    switch (input.kind) {
      case HostInput::Kind::move: event = hi::Motion{m, input.x, input.y}; break;
      case HostInput::Kind::down:
      case HostInput::Kind::up:
        event = hi::Button{input.kind == HostInput::Kind::down, input.secondary, m, input.x, input.y};
        break;
      case HostInput::Kind::scroll: event = hi::Scroll{input.x, input.y, input.dx, input.dy}; break;
      case HostInput::Kind::key: event = hi::Key{m, input.label}; break;
    }
    auto translated = translator_.translate(input.t_ms, event);
    if (!translated) return;
    if (auto* down = std::get_if<mc::input::PointerDown>(&*translated)) down->shift |= input.draw_press;
    if (auto* up = std::get_if<mc::input::PointerUp>(&*translated)) up->shift |= input.draw_press;
    if (auto* moved = std::get_if<mc::input::PointerMoved>(&*translated); moved && input.drawing)
      moved->drawing = *input.drawing;
    sink_.send(*translated);
  }

 private:
  mc::InputSink sink_;
  marvex_capture::hosted_input::HostedInput translator_;
};

class LibrarySealed final : public Sealed {
 public:
  LibrarySealed(std::shared_ptr<EngineHost> host, mc::SealedCapture sealed, std::uint64_t created_ms,
                std::uint64_t duration_ms)
      : host_(std::move(host)), sealed_(std::move(sealed)), created_ms_(created_ms), duration_ms_(duration_ms) {}

  std::expected<Outcome, Error> finish(marvex_capture::audio::RecordedAudio audio) override {
    // The library's finishing pipeline writes "audio.wav", the key frames, the contact sheet,
    // the summary and "marvex.json".
    auto recorded = std::make_shared<const marvex_capture::audio::RecordedAudio>(std::move(audio));
    auto finished = std::move(sealed_).finish(std::move(recorded));
    if (!finished) return std::unexpected(Error(ErrorKind::write, finished.error().alternate()));
    Outcome outcome;
    outcome.words = finished->transcript_words;
    outcome.gaps = finished->audio_gaps;
    outcome.missing_transcript = finished->warning;
    outcome.duration_ms = duration_ms_;
    outcome.summary = std::move(finished->bundle.summary);
    return outcome;
  }

  std::uint64_t movie_ms() const override { return sealed_.recording.duration_ms; }

  void cancel() override { std::move(sealed_).cancel(); }

 private:
  std::shared_ptr<EngineHost> host_;
  mc::SealedCapture sealed_;
  std::uint64_t created_ms_;
  std::uint64_t duration_ms_;
};

class LibraryRecording final : public Recording {
 public:
  LibraryRecording(std::shared_ptr<EngineHost> host, mc::Capture capture, std::uint64_t started_ns)
      : host_(std::move(host)), capture_(std::move(capture)), started_ns_(started_ns), created_ms_(base::unix_time_ms()) {}

  std::optional<std::string> screen_failure() override { return capture_ ? capture_->screen_failure() : std::nullopt; }
  std::optional<std::string> screen_ended() override { return capture_ ? capture_->screen_ended() : std::nullopt; }

  std::shared_ptr<InputSink> input_sink() override {
    return capture_ ? std::make_shared<TelemetrySink>(capture_->telemetry()) : nullptr;
  }

  std::function<ink::InkSnapshot()> ink() override {
    if (!capture_) return {};
    // The telemetry outlives the recording for as long as the overlay holds it.
    return [telemetry = capture_->telemetry()] {
      auto taken = telemetry->ink_snapshot();
      ink::InkSnapshot snapshot;
      snapshot.strokes = std::move(taken.strokes);
      snapshot.ink = std::move(taken.active);
      snapshot.laser = std::move(taken.laser);
      snapshot.display = {taken.frame.x, taken.frame.y, taken.frame.width, taken.frame.height};
      snapshot.start_cue = taken.pulse;
      return snapshot;
    };
  }

  std::unique_ptr<Sealed> stop(std::uint64_t stop_ns) override {
    if (!capture_) return nullptr;
    const std::uint64_t duration_ms = stop_ns > started_ns_ ? (stop_ns - started_ns_) / 1'000'000 : 0;
    auto sealed = std::move(*capture_).stop(stop_ns);
    capture_.reset();
    return std::make_unique<LibrarySealed>(host_, std::move(sealed), created_ms_, duration_ms);
  }

  void cancel() override {
    if (!capture_) return;
    std::move(*capture_).cancel();
    capture_.reset();
  }

 private:
  std::shared_ptr<EngineHost> host_;
  std::optional<mc::Capture> capture_;
  std::uint64_t started_ns_;
  std::uint64_t created_ms_;
};

class LibraryStarter final : public Starter {
 public:
  LibraryStarter(std::shared_ptr<EngineHost> host, std::shared_ptr<marvex_capture::transcribe::Transcriber> transcriber)
      : host_(host), engine_(make_engine(host, std::move(transcriber))) {}

  std::expected<Configuration, Error> resolve(const CaptureTarget& target) override {
    if (auto resolved = resolve_on_desktop(target); !resolved) return std::unexpected(resolved.error());
    return Configuration{target};
  }

  std::expected<std::unique_ptr<Recording>, Error> start(const Configuration& configuration,
                                                        const std::filesystem::path& bundle,
                                                        std::uint64_t started_ns) override {
    // Resolved again: the window may have closed since the target was first checked.
    auto target = resolve_on_desktop(configuration.target);
    if (!target) return std::unexpected(target.error());
    mc::CaptureRequest request;
    request.out_dir = bundle;
    request.target = std::move(*target);
    request.started_at = started_ns;
    // The windows on the display and the pointer's trail go into the bundle (a display capture's).
    request.log_windows = true;
    auto capture = engine_.start(request);
    if (!capture) return std::unexpected(Error(ErrorKind::failed, capture.error().message()));
    return std::make_unique<LibraryRecording>(host_, std::move(*capture), started_ns);
  }

 private:
  static mc::Engine make_engine(const std::shared_ptr<EngineHost>& host,
                                std::shared_ptr<marvex_capture::transcribe::Transcriber> transcriber) {
    mc::Engine engine(std::make_shared<HostBridge>(host), std::make_shared<DefaultConfig>());
    if (!transcriber) return engine;
    return std::move(engine).with_transcriber(std::move(transcriber));
  }

  std::shared_ptr<EngineHost> host_;
  mc::Engine engine_;
};

}  // namespace
}  // namespace tavrin::capture_host::engine

namespace tavrin::capture_host {

std::shared_ptr<engine::Starter> library_engine(std::shared_ptr<engine::EngineHost> host,
                                                std::shared_ptr<marvex_capture::transcribe::Transcriber> transcriber) {
  return std::make_shared<engine::LibraryStarter>(std::move(host), std::move(transcriber));
}

std::shared_ptr<engine::InputSink> telemetry_input_sink(
    std::shared_ptr<marvex_capture::capture::SharedCaptureTelemetry> telemetry) {
  return std::make_shared<engine::TelemetrySink>(std::move(telemetry));
}

}  // namespace tavrin::capture_host
