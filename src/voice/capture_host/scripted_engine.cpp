#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <ranges>
#include <thread>

#include "base/wall_clock.hpp"
#include "capture_host/engine.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/publish.hpp"

namespace tavrin::capture_host::engine {
namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

marvex_capture::model::CaptureMode mode_of(CaptureTarget::Kind kind) {
  using marvex_capture::model::CaptureMode;
  switch (kind) {
    case CaptureTarget::Kind::window: return CaptureMode::window;
    case CaptureTarget::Kind::area: return CaptureMode::region;
    default: return CaptureMode::display;
  }
}

struct Shared {
  std::shared_ptr<EngineHost> host;
  Script script;
  FinishWatcher watcher;
};

class ScriptedSealed final : public Sealed {
 public:
  ScriptedSealed(std::shared_ptr<Shared> shared, std::filesystem::path bundle, CaptureTarget target,
                 std::uint64_t created_ms, std::uint64_t duration_ms)
      : shared_(std::move(shared)), bundle_(std::move(bundle)), target_(target), created_ms_(created_ms),
        duration_ms_(duration_ms) {}

  std::expected<Outcome, Error> finish(marvex_capture::audio::RecordedAudio audio) override {
    if (shared_->watcher) shared_->watcher(bundle_, audio);
    shared_->host->event({CaptureEvent::Kind::progress, bundle_, CaptureStage::transcribing});
    std::this_thread::sleep_for(std::chrono::milliseconds(shared_->script.finish_ms));
    shared_->host->event({CaptureEvent::Kind::progress, bundle_, CaptureStage::writing});
    if (shared_->script.finish_fails) return std::unexpected(Error(ErrorKind::write, "the scripted finish failed"));
    marvex_capture::model::MarvexBundle manifest;
    manifest.id = bundle_.stem().string();
    manifest.created_at_ms = created_ms_;
    manifest.duration_ms = duration_ms_;
    manifest.target.mode = mode_of(target_.kind);
    if (target_.kind == CaptureTarget::Kind::window) manifest.target.window_id = target_.window;
    manifest.transcript.source = "none";
    manifest.contact_sheet = "contact-sheet.png";
    if (auto written = marvex_capture::capture::publish_manifest(bundle_, manifest); !written)
      return std::unexpected(Error(ErrorKind::write, written.error().message()));
    Outcome outcome;
    outcome.gaps = audio.gaps().size();
    outcome.duration_ms = duration_ms_;
    outcome.summary = "scripted capture";
    return outcome;
  }

  void cancel() override {
    std::error_code ignored;
    std::filesystem::remove_all(bundle_, ignored);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::filesystem::path bundle_;
  CaptureTarget target_;
  std::uint64_t created_ms_;
  std::uint64_t duration_ms_;
};

class ScriptedRecording final : public Recording {
 public:
  ScriptedRecording(std::shared_ptr<Shared> shared, std::filesystem::path bundle, CaptureTarget target,
                    std::uint64_t started_ns)
      : shared_(std::move(shared)), bundle_(std::move(bundle)), target_(target), started_ns_(started_ns),
        started_at_(std::chrono::steady_clock::now()), created_ms_(base::unix_time_ms()) {}

  std::optional<std::string> screen_failure() override {
    const auto& after = shared_->script.screen_fails_after_ms;
    if (!after || std::chrono::steady_clock::now() - started_at_ < std::chrono::milliseconds(*after)) return std::nullopt;
    return shared_->script.screen_failure;
  }

  std::optional<std::string> screen_ended() override {
    const auto& after = shared_->script.screen_ends_after_ms;
    if (!after || std::chrono::steady_clock::now() - started_at_ < std::chrono::milliseconds(*after)) return std::nullopt;
    return "the desktop ended the screen cast";
  }

  std::unique_ptr<Sealed> stop(std::uint64_t stop_ns) override {
    const std::uint64_t duration_ms = stop_ns > started_ns_ ? (stop_ns - started_ns_) / 1'000'000 : 0;
    return std::make_unique<ScriptedSealed>(shared_, bundle_, target_, created_ms_, duration_ms);
  }

  void cancel() override {
    std::error_code ignored;
    std::filesystem::remove_all(bundle_, ignored);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::filesystem::path bundle_;
  CaptureTarget target_;
  std::uint64_t started_ns_;
  std::chrono::steady_clock::time_point started_at_;
  std::uint64_t created_ms_;
};

class ScriptedStarter final : public Starter {
 public:
  explicit ScriptedStarter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  std::expected<Configuration, Error> resolve(const CaptureTarget& target) override {
    if (target.kind == CaptureTarget::Kind::window && std::ranges::find(shared_->script.closed_windows, target.window) != shared_->script.closed_windows.end())
      return std::unexpected(Error(ErrorKind::target, "the window closed"));
    return Configuration{target};
  }

  std::expected<std::unique_ptr<Recording>, Error> start(const Configuration& configuration,
                                                        const std::filesystem::path& bundle,
                                                        std::uint64_t started_ns) override {
    if (shared_->script.start_error) return std::unexpected(Error(ErrorKind::failed, *shared_->script.start_error));
    shared_->host->event({CaptureEvent::Kind::progress, bundle, CaptureStage::recording});
    return std::make_unique<ScriptedRecording>(shared_, bundle, configuration.target, started_ns);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::string describe(const CaptureEvent& event) {
  switch (event.kind) {
    case CaptureEvent::Kind::capture_shortcut: return "CaptureShortcut";
    case CaptureEvent::Kind::paste_latest_shortcut: return "PasteLatestShortcut";
    case CaptureEvent::Kind::request_snapshot: return "RequestSnapshot";
    case CaptureEvent::Kind::progress: break;
  }
  return "Progress { bundle: " + event.bundle.string() + ", stage: " + std::string(stage_name(event.stage)) + " }";
}

std::expected<Script, Error> parse_script(std::string_view text) {
  Script script;
  for (auto part : text | std::views::split(',')) {
    const std::string_view item(part.begin(), part.end());
    if (item.empty()) continue;
    const auto eq = item.find('=');
    const auto key = item.substr(0, eq);
    const auto value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    const auto n = number(value);
    if (key == "finish_fails") {
      script.finish_fails = true;
    } else if (key == "start_error") {
      script.start_error = std::string(value);
    } else if (key == "screen_failure") {
      script.screen_failure = std::string(value);
    } else if (key == "closed_windows") {
      for (auto id : value | std::views::split(':')) {
        const auto window = number(std::string_view(id.begin(), id.end()));
        if (!window) return std::unexpected(Error(ErrorKind::script, "bad window number in " + std::string(item)));
        script.closed_windows.push_back(static_cast<std::uint32_t>(*window));
      }
    } else if (key == "finish_ms" && n) {
      script.finish_ms = *n;
    } else if (key == "screen_fails_after_ms" && n) {
      script.screen_fails_after_ms = *n;
    } else if (key == "screen_ends_after_ms" && n) {
      script.screen_ends_after_ms = *n;
    } else {
      return std::unexpected(Error(ErrorKind::script, "unknown or malformed engine script item " + std::string(item)));
    }
  }
  return script;
}

std::shared_ptr<Starter> scripted_engine(std::shared_ptr<EngineHost> host, Script script, FinishWatcher watcher) {
  return std::make_shared<ScriptedStarter>(std::make_shared<Shared>(Shared{std::move(host), std::move(script), std::move(watcher)}));
}

}  // namespace tavrin::capture_host::engine
