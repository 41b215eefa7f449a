#pragma once
// A scripted `SourceStream` for the session's tests: it sends the events it is told to, its
// stopper returns, fails or blocks until released, and every call notes the thread it ran on.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <base/thread.hpp>

#include "capture_core/session.hpp"

namespace capture_core::session::testing {

// Holds blocked stoppers until released; shared, so that a stopper still blocked when its test
// ends finds it alive.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;

  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
};

// Each call as "operation@thread".
struct CallLog {
  std::mutex mutex;
  std::vector<std::string> calls;

  void note(const std::string& operation) {
    std::lock_guard lock(mutex);
    calls.push_back(operation + "@" + std::string(base::current_thread_name()));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return calls;
  }

  // The ends told to the streams, in the order told.
  std::vector<HostTime> ends;
  void note_end(HostTime stop) {
    std::lock_guard lock(mutex);
    ends.push_back(stop);
  }
  std::vector<HostTime> all_ends() {
    std::lock_guard lock(mutex);
    return ends;
  }
};

struct Script {
  enum class Stop : std::uint8_t { Returns, Fails, Blocks };

  std::vector<RecordingEvent> before_stop;   // already on the channel when the stop comes
  std::vector<RecordingEvent> after_detach;  // sent by a successful detach
  std::optional<std::string> detach_error;
  Stop stop = Stop::Returns;
  std::optional<MediaDuration> duration;
  std::optional<Error> exclude_error;
  bool throws_when_measured = false;  // recorded_duration throws: an uncaught failure
  std::chrono::milliseconds detach_takes{0};  // a detach that makes its caller wait
};

class ScriptedStream final : public SourceStream {
 public:
  ScriptedStream(Script script, base::Sender<RecordingEvent> events, std::shared_ptr<CallLog> log,
                 std::shared_ptr<Gate> gate)
      : script_(std::move(script)), events_(std::move(events)), log_(std::move(log)), gate_(std::move(gate)) {
    for (const auto& event : script_.before_stop) (void)events_.send(event);
  }

  StreamResult detach_output() override {
    log_->note("detach");
    std::this_thread::sleep_for(script_.detach_takes);
    if (script_.detach_error) return std::unexpected(PlatformError(PlatformErrorKind::stream, *script_.detach_error));
    for (const auto& event : script_.after_detach) (void)events_.send(event);
    return {};
  }
  void end_at(HostTime stop) override { log_->note_end(stop); }
  StreamResult remove_handlers() override {
    log_->note("remove_handlers");
    return {};
  }
  Stopper stopper() override {
    return [stop = script_.stop, log = log_, gate = gate_]() -> StreamResult {
      log->note("stop");
      if (stop == Script::Stop::Fails) return std::unexpected(PlatformError(PlatformErrorKind::stream, "the stream refused"));
      if (stop == Script::Stop::Blocks) gate->wait();
      return {};
    };
  }
  std::optional<MediaDuration> recorded_duration() override {
    log_->note("duration");
    if (script_.throws_when_measured) throw std::runtime_error("scripted failure");
    return script_.duration;
  }
  std::expected<void, Error> exclude(const std::vector<std::uint32_t>&) override {
    log_->note("exclude");
    if (script_.exclude_error) return std::unexpected(*script_.exclude_error);
    return {};
  }

 private:
  Script script_;
  base::Sender<RecordingEvent> events_;
  std::shared_ptr<CallLog> log_;
  std::shared_ptr<Gate> gate_;
};

struct Source {
  CaptureSource source = Display{1};
  std::string file = "recording.mp4";
  Script script;
  HostTime start;
  std::optional<std::string> label;
  std::optional<double> scale;
};

// A source run over a scripted stream, with its collector.
inline SourceRun scripted_run(const std::filesystem::path& folder, Source source, std::shared_ptr<CallLog> log,
                              std::shared_ptr<Gate> gate) {
  auto [sender, receiver] = base::unbounded_channel<RecordingEvent>();
  SourceRun run{.source = source.source,
                .label = source.label,
                .file = source.file,
                .video_path = folder / source.file,
                .width = 1280,
                .height = 800,
                .frame = {0, 0, 1280, 800},
                .scale = source.scale,
                .audio_tracks = {},
                .start = source.start,
                .stream = std::make_unique<ScriptedStream>(std::move(source.script), std::move(sender), log, gate),
                .events = std::move(receiver),
                .pending = {},
                .cursor = std::make_shared<SharedCollector>(Rect{0, 0, 1280, 800}, false)};
  return run;
}

}  // namespace capture_core::session::testing
