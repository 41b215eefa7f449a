#include "marvex_capture/capture/engine.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fmt/format.h>
#include <thread>

#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "base/unicode_text.hpp"
#include "marvex_capture/audio.hpp"
#include "marvex_capture/log.hpp"
#include "marvex_capture/pipeline.hpp"
#include "marvex_capture/screens.hpp"
#include "platform/desktop_session.hpp"

namespace marvex_capture::capture {

namespace {

class HostLogSink final : public log::Sink {
 public:
  explicit HostLogSink(std::shared_ptr<Host> host) : host_(std::move(host)) {}
  void log(const std::string& line) override { host_->log(line); }
  void metric(const std::string& name, double value) override { host_->metric(name, value); }

 private:
  std::shared_ptr<Host> host_;
};

// Option-Shift-S records, Option-Shift-V pastes; key codes of the ANSI layout.
Shortcut record_shortcut() { return {shortcut_label(0xa00, "S"), 1}; }
Shortcut paste_shortcut() { return {shortcut_label(0xa00, "V"), 9}; }

void append_missing(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& numbers) {
  for (auto n : numbers) {
    if (std::find(into.begin(), into.end(), n) == into.end()) into.push_back(n);
  }
}

void remove_folder(Host& host, const std::filesystem::path& dir) {
  std::error_code error;
  // remove_all reports nothing for a folder that is already gone; the host still hears of it.
  if (!std::filesystem::exists(dir, error) && !error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (!error) std::filesystem::remove_all(dir, error);
  if (error) host.log(fmt::format("could not remove {}: {}", dir.string(), error.message()));
}

}  // namespace

std::uint64_t frame_budget(const handoff::EngineConfig& config) {
  if (!config.frame_memory_budget) return kDefaultFrameBudget;
  return std::max(*config.frame_memory_budget, kMinFrameBudget);
}

Engine::Engine(std::shared_ptr<Host> host, std::shared_ptr<ConfigSource> config)
    : host_(std::move(host)), config_(std::move(config)) {
  log::set_sink_if_unset(std::make_shared<HostLogSink>(host_));
  auto [sender, receiver] = base::unbounded_channel<Event>();
  telemetry_ = SharedCaptureTelemetry::create(std::move(sender), record_shortcut(), paste_shortcut());
}

Engine Engine::with_transcriber(std::shared_ptr<transcribe::Transcriber> transcriber) && {
  transcriber_ = std::move(transcriber);
  return std::move(*this);
}

base::Result<Capture> Engine::start(const CaptureRequest& request) const {
  auto config = config_->load();
  if (!config) return std::unexpected(config.error());
  const bool agent = config->experiment("agentContext");

  std::filesystem::path dir;
  if (request.out_dir) {
    dir = *request.out_dir;
  } else {
    const char* bench = std::getenv("MARVEX_BENCH_START");
    const std::filesystem::path folder = bench ? std::filesystem::path(bench) : config->resolved_captures_dir();
    dir = folder / (pipeline::make_bundle_id() + ".marvex");
  }
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(base::Report(error).context(fmt::format("could not create {}", dir.string())));
  ::chmod(dir.c_str(), 0700);

  std::vector<std::uint32_t> engine_own, engine_pass;
  {
    std::lock_guard guard(telemetry_->own_windows()->lock);
    engine_own = telemetry_->own_windows()->numbers;
  }
  engine_pass = telemetry_->pass_through();
  const auto host_windows = host_->own_windows();

  std::shared_ptr<SharedCaptureTelemetry> telemetry = telemetry_;
  if (!keep_telemetry && !keep_telemetry_for_overlay) {
    telemetry = SharedCaptureTelemetry::create(telemetry_->events_sender(), record_shortcut(), paste_shortcut());
    telemetry->replace_pass_through(engine_pass);
  }

  model::TargetInfo target;
  if (request.target) {
    target = *request.target;
  } else {
    target = platform::discover_target_at(std::nullopt, screens::pointer());
  }
  const auto movie = dir / "recording.mp4";
  telemetry->set_capture_kind(target.mode);
  const auto session_id =
      telemetry->reset_for_session_at_with_agent_context(target.frame, true, request.started_at, agent);
  {
    std::lock_guard guard(telemetry->own_windows()->lock);
    append_missing(telemetry->own_windows()->numbers, engine_own);
    append_missing(telemetry->own_windows()->numbers, host_windows.own);
  }
  telemetry->merge_pass_through(host_windows.pass_through);

  const auto t0 = std::chrono::steady_clock::now();
  auto session = ScreenCaptureSession::start_with_budget(target, movie, telemetry->own_windows(),
                                                         host_windows.show_overlays, frame_budget(*config));
  host_->metric("sck_start_ms", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());

  Capture capture;
  if (request.log_windows && target.mode == model::CaptureMode::display) {
    const auto& f = target.frame;
    capture.window_logger_ = window_log::WindowLogger::start({f.x, f.y, f.width, f.height}, telemetry->session_start(),
                                                            telemetry->input_activity(), telemetry->own_windows());
  }
  host_->status({dir, CapturePhase::Recording});
  capture.config_ = std::move(*config);
  capture.dir_ = std::move(dir);
  capture.target_ = std::move(target);
  capture.note_ = request.note;
  capture.session_.emplace(std::move(session));
  capture.host_ = host_;
  capture.telemetry_ = std::move(telemetry);
  capture.transcriber_ = transcriber_;
  capture.session_id_ = session_id;
  capture.started_at_ = request.started_at;
  return capture;
}

Capture::~Capture() = default;

void Capture::stop_input() {
  if (input_) return;
  InputLogs logs;
  if (telemetry_->session_counter() == session_id_) {
    auto [events, strokes] = telemetry_->finish_session();
    logs.events = std::move(events);
    logs.strokes = std::move(strokes);
    logs.flags = telemetry_->take_flags();
  }
  input_ = std::move(logs);
}

std::optional<std::string> Capture::screen_failure() const {
  return session_ ? session_->failure() : std::nullopt;
}

std::optional<std::string> Capture::screen_ended() const { return session_ ? session_->ended() : std::nullopt; }

SealedCapture Capture::stop(std::optional<std::uint64_t> asked_ns) && {
  stop_input();
  host_->status({dir_, CapturePhase::Stopping});
  SealedCapture sealed;
  sealed.stop_instant = std::chrono::steady_clock::now();
  {
    std::jthread screen([&] {
      sealed.recording = std::move(*session_).stop(asked_ns);
      session_.reset();
    });
    std::jthread windows([&] {
      if (window_logger_) sealed.activity = window_logger_->stop();
    });
  }
  window_logger_.reset();
  sealed.stop_latency_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sealed.stop_instant)
          .count());
  sealed.config = std::move(config_);
  sealed.dir = std::move(dir_);
  sealed.target = std::move(target_);
  sealed.note = std::move(note_);
  sealed.host = std::move(host_);
  sealed.transcriber = std::move(transcriber_);
  sealed.started_at = started_at_;
  sealed.input = std::move(*input_);
  return sealed;
}

void Capture::cancel() && {
  stop_input();
  auto recording = std::move(*session_).stop();
  session_.reset();
  if (window_logger_) (void)window_logger_->stop();
  window_logger_.reset();
  std::move(recording).discard();
  remove_folder(*host_, dir_);
  host_->status({dir_, CapturePhase::Cancelled});
}

base::Result<FinishedCapture> SealedCapture::finish(std::shared_ptr<const audio::RecordedAudio> audio) && {
  host->status({dir, CapturePhase::Transcribing});
  const std::uint64_t duration_ms = recording.duration_ms;
  const bool heard = audio && (!audio->samples().empty() || audio->sample_count() != 0 || !audio->wav().empty());
  const std::uint64_t gaps = audio ? audio->gaps().size() : 0;
  pipeline::FinishContext context;
  context.stop_ms = stop_latency_ms;
  context.windows = std::move(activity.windows);
  context.cursor = std::move(activity.cursor);
  // A Wayland compositor tells an X client of no window but XWayland's, and its foreign-toplevel
  // list, where offered, names the native ones without their places: the record says the window
  // log is partial rather than leave an agent to think the screen held nothing else.
  if (::platform::desktop_session::current().kind == ::platform::desktop_session::Kind::wayland)
    context.context["windows"] = std::string(activity.toplevels_listed ? kWaylandListedWindows : kWaylandWindows);
  context.started = stop_instant;
  auto finished = pipeline::finalize_capture_bundle_for_config(
      pipeline::CaptureParts{.dir = dir,
                             .target = std::move(target),
                             .recording = std::move(recording),
                             .strokes = std::move(input.strokes),
                             .events = std::move(input.events),
                             .flags = std::move(input.flags),
                             .audio = std::move(audio),
                             .note = std::move(note),
                             .context = std::move(context)},
      transcriber, &config);
  if (!finished) {
    host->status({dir, CapturePhase::Failed});
    return std::unexpected(finished.error());
  }
  FinishedCapture out;
  const model::TranscriptData& transcript = finished->bundle.transcript;
  if (transcript.missing) {
    out.warning = transcript.missing->reason;
  } else if (base::unicode::trim(transcript.text).empty() && !heard && !finished->bundle.audio) {
    out.warning = "no_audio";
  }
  out.transcript_words = transcript.words.size();
  out.duration_ms = duration_ms;
  out.audio_gaps = gaps;
  out.bundle = std::move(*finished);
  host->status({dir, CapturePhase::Done});
  return out;
}

void SealedCapture::cancel() && {
  std::move(recording).discard();
  remove_folder(*host, dir);
  host->status({dir, CapturePhase::Cancelled});
}

}  // namespace marvex_capture::capture
