// capture-run record: drives the capture engine headless, as the app's capture host does, against a
// scripted desktop and a recorder that copies a prepared movie, or the real X11 desktop and its
// recorder.
//
//   capture-run record --screen fake:DESKTOP.json --recorder fake | --screen x11 [--target display|point:X,Y|
//               window:N|region:X,Y,W,H] [--input INPUT.jsonl] [--duration MS] [--cancel-at MS]
//               [--config-error TEXT] [--out-dir DIR] [--audio WAV] [--audio-start MS]
//               [--transcriber words:FILE|none|unavailable|error:TEXT] [--sabotage frames-file]
//
// Prints one JSON line per capture status ({"phase": N, "dir": …}), then the sealed capture
// ({"sealed": …}), and then, once the capture is finished into its bundle, the result
// ({"finished": {"dir", "warning", "words", "durationMs", "gaps"}}); or the cancelled folder
// ({"cancelled": …}) or the error ({"error": …}). Exits 0 or 1. The host's log lines and metrics
// go to standard error.
//
// The audio is a 16 kHz mono 16-bit WAV, handed over as the host hands its microphone's samples,
// starting --audio-start ms into the capture. The scripted transcriber answers with the words of
// FILE (a JSON array of {"t0", "t1", "text"}), is absent, answers that it is unavailable, or
// fails with TEXT. "frames-file" puts a file "frames" into the bundle folder first.
//
// An input line is one timed event of the host, in capture milliseconds: {"t": 1000, "kind":
// "button"|"motion"|"scroll"|"key"|"laser"|"flag", "pressed", "secondary", "command", "control",
// "option", "shift", "x", "y", "dx", "dy", "text"}.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capture_run/record_run.hpp"

#include "base/file.hpp"
#include "base/json.hpp"
#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "capture/test_host.hpp"
#include "marvex_capture/audio.hpp"
#include "marvex_capture/capture/scripted.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/hosted_input.hpp"
#include "marvex_capture/retention.hpp"
#include "marvex_capture/transcribe.hpp"
#include "marvex_capture/util.hpp"

namespace {

using namespace marvex_capture;
using base::json::Value;
using Clock = std::chrono::steady_clock;

struct Timed {
  std::uint64_t t = 0;
  Value line;
};

int fail(const std::string& message) {
  std::cout << Value{{"error", message}}.dump() << std::endl;
  return 1;
}

void print_statuses(testing::TestHost& host) {
  for (const auto& status : host.take_statuses()) {
    std::cout << Value{{"phase", static_cast<int>(status.phase)}, {"dir", status.dir.string()}}.dump() << std::endl;
  }
}

void print_log(testing::TestHost& host, std::size_t& lines_shown, std::size_t& metrics_shown) {
  const auto lines = host.lines();
  for (; lines_shown < lines.size(); ++lines_shown) std::cerr << "log: " << lines[lines_shown] << "\n";
  const auto metrics = host.metrics();
  for (; metrics_shown < metrics.size(); ++metrics_shown) {
    std::cerr << "metric " << metrics[metrics_shown].first << "=" << metrics[metrics_shown].second << "\n";
  }
}

std::vector<std::string> task_names() {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    if (auto comm = base::file::read_file(task.path() / "comm")) {
      auto name = *comm;
      while (!name.empty() && name.back() == '\n') name.pop_back();
      out.push_back(name);
    }
  }
  return out;
}

hosted_input::Modifiers modifiers_of(const Value& line) {
  return {line.value("command", false), line.value("control", false), line.value("option", false),
          line.value("shift", false)};
}

// The host's side of one input line: through the capture's hosted input into its sink.
void send(const Value& line, std::uint64_t t, hosted_input::HostedInput& hosted, capture::InputSink& sink) {
  const auto kind = line.value("kind", std::string());
  const double x = line.value("x", 0.0), y = line.value("y", 0.0);
  std::optional<capture::CaptureInput> input;
  if (kind == "button") {
    input = hosted.translate(
        t, hosted_input::Button{line.value("pressed", false), line.value("secondary", false), modifiers_of(line), x, y});
  } else if (kind == "motion") {
    input = hosted.translate(t, hosted_input::Motion{modifiers_of(line), x, y});
  } else if (kind == "scroll") {
    input = hosted.translate(t, hosted_input::Scroll{x, y, line.value("dx", 0.0), line.value("dy", 0.0)});
  } else if (kind == "key") {
    std::optional<std::string> text;
    if (line.contains("text") && line["text"].is_string()) text = line["text"].get<std::string>();
    input = hosted.translate(t, hosted_input::Key{modifiers_of(line), text});
  } else if (kind == "laser") {
    input = capture::input::Laser{t, x, y};
  } else if (kind == "flag") {
    input = capture::input::Flag{t};
  }
  if (input) sink.send(*input);
}

// The app's transcriber as a test scripts it.
class ScriptedTranscriber : public transcribe::Transcriber {
 public:
  explicit ScriptedTranscriber(base::Result<std::optional<model::TranscriptData>> answer) : answer_(std::move(answer)) {}
  base::Result<std::optional<model::TranscriptData>> transcribe_audio(const audio::RecordedAudio&) override {
    return answer_;
  }
  base::Result<std::optional<model::TranscriptData>> transcribe_file(const std::filesystem::path&, std::uint64_t) override {
    return answer_;
  }

 private:
  base::Result<std::optional<model::TranscriptData>> answer_;
};

base::Result<std::shared_ptr<transcribe::Transcriber>> transcriber_of(const std::string& spec) {
  using Answer = base::Result<std::optional<model::TranscriptData>>;
  if (spec == "none") return nullptr;
  if (spec == "unavailable") return std::make_shared<ScriptedTranscriber>(Answer(std::nullopt));
  if (spec.starts_with("error:")) {
    return std::make_shared<ScriptedTranscriber>(Answer(std::unexpected(base::Report(spec.substr(6)))));
  }
  if (!spec.starts_with("words:")) return std::unexpected(base::Report("--transcriber takes words:FILE|none|unavailable|error:TEXT"));
  auto text = base::file::read_file(spec.substr(6));
  if (!text) return std::unexpected(base::Report(text.error()));
  auto words = base::json::read_text<std::vector<model::WordTiming>>(*text);
  if (!words) return std::unexpected(base::Report(words.error().text()));
  model::TranscriptData data;
  data.source = "tavrin";
  data.model = "tavrin";
  for (const auto& word : *words) data.text += (data.text.empty() ? "" : " ") + word.text;
  data.words = std::move(*words);
  return std::make_shared<ScriptedTranscriber>(Answer(std::move(data)));
}

base::Result<std::shared_ptr<const audio::RecordedAudio>> audio_of(const std::string& path, std::uint64_t start_ms) {
  auto bytes = base::file::read_file(path);
  if (!bytes) return std::unexpected(base::Report(bytes.error()));
  auto samples = audio::decode_wav_16k(std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
  if (!samples) return std::unexpected(samples.error());
  return std::make_shared<const audio::RecordedAudio>(std::move(*samples), 16'000, start_ms,
                                                      std::vector<std::pair<std::uint64_t, std::uint64_t>>{});
}

base::Result<std::optional<model::TargetInfo>> target_of(const std::string& text) {
  double a = 0, b = 0, c = 0, d = 0;
  unsigned n = 0;
  capture::platform::TargetRequest request = capture::platform::DefaultTarget{};
  if (std::sscanf(text.c_str(), "point:%lf,%lf", &a, &b) == 2) {
    request = capture::platform::PointTarget{a, b};
  } else if (std::sscanf(text.c_str(), "window:%u", &n) == 1) {
    request = capture::platform::WindowTarget{n};
  } else if (std::sscanf(text.c_str(), "region:%lf,%lf,%lf,%lf", &a, &b, &c, &d) == 4) {
    request = capture::platform::RegionTarget{a, b, c, d};
  } else if (text != "display") {
    return std::unexpected(base::Report("unknown target " + text));
  }
  auto resolved = capture::platform::resolve_target(request);
  if (!resolved) return std::unexpected(base::Report(resolved.error()));
  return *resolved;
}

Value sealed_json(capture::SealedCapture& sealed, const std::vector<std::string>& threads, std::uint64_t recording) {
  Value events = Value::array(), strokes = Value::array(), frames = Value::array();
  for (const auto& event : sealed.input.events) events.push_back(base::json::write_value(event).value_or(Value()));
  for (const auto& stroke : sealed.input.strokes) strokes.push_back(base::json::write_value(stroke).value_or(Value()));
  for (const auto& frame : sealed.recording.frames) {
    frames.push_back({{"t", frame.t}, {"width", frame.width}, {"height", frame.height}});
  }
  Value out = {{"dir", sealed.dir.string()},
               {"events", events},
               {"strokes", strokes},
               {"flags", sealed.input.flags},
               {"frames", frames},
               {"durationMs", sealed.recording.duration_ms},
               {"threadsWhileRecording", threads},
               {"recordingWhileRunning", recording},
               {"recordingAfterStop", marvex_capture::retention::RECORDING.load()}};
  out["noScreen"] = sealed.recording.no_screen_reason ? Value(*sealed.recording.no_screen_reason) : Value();
  // The movie is left to finishing, which waits for it.
  out["movie"] = sealed.recording.movie ? Value(sealed.recording.movie->path().filename().string()) : Value();
  return out;
}

int record(const std::map<std::string, std::string>& options) {
  const auto option = [&](const std::string& name) -> std::optional<std::string> {
    const auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  };
  const auto screen = option("--screen").value_or("");
  std::shared_ptr<capture::platform::Platform> desktop;
  if (screen == "x11") {
    // The real desktop with its own recorder: the X server of DISPLAY, or none.
    if (option("--recorder").value_or("x11") != "x11") return fail("--screen x11 records with --recorder x11");
    desktop = capture::platform::linux_desktop();
  } else if (screen.starts_with("fake:")) {
    if (option("--recorder").value_or("fake") != "fake") return fail("--recorder takes fake");
    auto script_text = base::file::read_file(screen.substr(5));
    if (!script_text) return fail("could not read " + screen.substr(5) + ": " + script_text.error().message());
    auto script = capture::scripted::parse_script(*script_text);
    if (!script) return fail(script.error().message());
    desktop = std::make_shared<capture::scripted::ScriptedDesktop>(std::move(*script));
  } else {
    return fail("--screen takes fake:FILE or x11");
  }
  capture::platform::install(desktop);

  std::vector<Timed> inputs;
  if (const auto file = option("--input")) {
    auto text = base::file::read_file(*file);
    if (!text) return fail("could not read " + *file + ": " + text.error().message());
    std::size_t start = 0;
    while (start < text->size()) {
      auto end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      const auto line = std::string_view(*text).substr(start, end - start);
      start = end + 1;
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      auto parsed = base::json::parse(line);
      if (!parsed || !parsed->is_object()) return fail("an input line is not a JSON object: " + std::string(line));
      inputs.push_back({parsed->value("t", std::uint64_t{0}), std::move(*parsed)});
    }
  }
  const auto duration = std::chrono::milliseconds(std::stoull(option("--duration").value_or("3000")));
  const auto cancel_at = option("--cancel-at");

  auto host = std::make_shared<testing::TestHost>();
  capture::Engine engine(host, std::make_shared<testing::TestConfig>(option("--config-error")));
  std::size_t lines_shown = 0, metrics_shown = 0;

  capture::CaptureRequest request;
  request.started_at = desktop->host_now_ns();
  if (const auto out = option("--out-dir")) request.out_dir = *out;
  // The window logger, which the app's captures do not ask for.
  request.log_windows = option("--log-windows") == "yes";
  if (const auto target = option("--target")) {
    auto resolved = target_of(*target);
    if (!resolved) return fail(resolved.error().message());
    request.target = *resolved;
  }
  const auto started = Clock::now();
  auto capture = engine.start(request);
  if (!capture) {
    std::string message = capture.error().message();
    for (const auto& cause : capture.error().causes()) message += ": " + cause;
    return fail(message);
  }
  print_statuses(*host);

  hosted_input::HostedInput hosted;
  capture::InputSink sink(capture->telemetry());
  const auto end = started + (cancel_at ? std::chrono::milliseconds(std::stoull(*cancel_at)) : duration);
  for (const auto& input : inputs) {
    const auto at = started + std::chrono::milliseconds(input.t);
    if (at > end) break;
    std::this_thread::sleep_until(at);
    send(input.line, input.t, hosted, sink);
  }
  std::this_thread::sleep_until(end);
  const auto threads = task_names();
  const auto recording = marvex_capture::retention::RECORDING.load();
  if (cancel_at) {
    const auto dir = capture->dir();
    std::move(*capture).cancel();
    print_statuses(*host);
    print_log(*host, lines_shown, metrics_shown);
    std::cout << Value{{"cancelled", dir.string()}, {"exists", std::filesystem::exists(dir)}}.dump() << std::endl;
    return 0;
  }
  const auto failure = capture->screen_failure();
  auto sealed = std::move(*capture).stop();
  print_statuses(*host);
  auto out = sealed_json(sealed, threads, recording);
  out["screenFailure"] = failure ? Value(*failure) : Value();
  print_log(*host, lines_shown, metrics_shown);
  std::cout << Value{{"sealed", out}}.dump() << std::endl;

  std::shared_ptr<const audio::RecordedAudio> heard;
  if (const auto wav = option("--audio")) {
    auto read = audio_of(*wav, std::stoull(option("--audio-start").value_or("0")));
    if (!read) return fail(read.error().alternate());
    heard = std::move(*read);
  }
  if (const auto spec = option("--transcriber")) {
    auto made = transcriber_of(*spec);
    if (!made) return fail(made.error().alternate());
    sealed.transcriber = std::move(*made);
  }
  if (option("--sabotage") == "frames-file") {
    if (auto wrote = marvex_capture::util::write_private(sealed.dir / "frames", "in the way"); !wrote) {
      return fail(wrote.error().message());
    }
  }
  auto finished = std::move(sealed).finish(std::move(heard));
  print_statuses(*host);
  print_log(*host, lines_shown, metrics_shown);
  if (!finished) return fail(finished.error().alternate());
  std::cout << Value{{"finished",
                      {{"dir", finished->bundle.dir.string()},
                       {"warning", finished->warning ? Value(*finished->warning) : Value()},
                       {"words", finished->transcript_words},
                       {"durationMs", finished->duration_ms},
                       {"gaps", finished->audio_gaps}}}}
                   .dump()
            << std::endl;
  return 0;
}

}  // namespace

namespace capture_run {

int run_record(const std::vector<std::string>& args) {
  if (args.size() % 2 != 0) {
    std::cerr << "usage: capture-run record --screen fake:FILE --recorder fake | --screen x11 [--target …] [--input FILE.jsonl] "
                 "[--duration MS] [--cancel-at MS] [--config-error TEXT] [--log-windows yes]\n";
    return 2;
  }
  std::map<std::string, std::string> options;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) options[args[i]] = args[i + 1];
  return record(options);
}

}  // namespace capture_run
