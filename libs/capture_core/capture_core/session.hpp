#pragma once
// A recording session: the running sources and workers of one recording, and the orderly stop
// that turns them into a folder with a "capture.json". A stop returns at once; the sources are
// detached and finished in parallel under fixed time-outs on the thread "capture-finish", so a
// hung stream costs its time-out, never the session.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <base/channel.hpp>
#include <base/json_fwd.hpp>

#include "capture_core/cursor.hpp"
#include "capture_core/error.hpp"
#include "capture_core/final_frame_hold.hpp"
#include "capture_core/manifest.hpp"
#include "capture_core/platform_error.hpp"
#include "capture_core/time.hpp"
#include "capture_core/write_error.hpp"

namespace capture_core::external_audio {
class ExternalAudioFeed;
}

namespace capture_core::session {

using error::Error;
using time::HostTime;

// What a source's recording output reports.
struct RecordingEvent {
  enum class Kind : std::uint8_t { Started, Failed, StreamStopped, Finished };
  Kind kind;
  std::string message;  // for Failed and StreamStopped
};

using StreamResult = std::expected<void, PlatformError>;
// Stops the capture stream; run once, on a thread of its own.
using Stopper = std::function<StreamResult()>;

// A media duration: value over a timescale per second.
struct MediaDuration {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
};

// One recorded source as the session drives it.
class SourceStream {
 public:
  virtual ~SourceStream() = default;
  // Detaches the recording output so that it closes its file; it then sends Finished or Failed.
  virtual StreamResult detach_output() = 0;
  // Tells the recording output when the stop was asked, ahead of the detach.
  virtual void end_at(HostTime stop) { (void)stop; }
  virtual StreamResult remove_handlers() = 0;
  virtual Stopper stopper() = 0;
  virtual std::optional<MediaDuration> recorded_duration() = 0;
  // Replaces the excluded windows.
  virtual std::expected<void, Error> exclude(const std::vector<std::uint32_t>& windows) = 0;
};

// The optional workers of a session, each behind the interface the session calls at the finish.
class FrameSampler {
 public:
  virtual ~FrameSampler() = default;
  virtual void flush() = 0;  // delivers a pending sample now
};

class ClickMonitor {
 public:
  virtual ~ClickMonitor() = default;
  virtual bool stop() = 0;  // true when its thread ended by an uncaught failure
};

class InputDrain {
 public:
  virtual ~InputDrain() = default;
  virtual std::uint64_t stop() = 0;  // the events it dropped
};

using input::RecordedInput;

class InputLog {
 public:
  virtual ~InputLog() = default;
  virtual std::vector<RecordedInput> take() = 0;  // sorted by host time
};

struct ExternalAudioSummary {
  std::vector<manifest::AudioGap> gaps;
  std::optional<std::string> error;
  std::uint64_t samples = 0;
  std::uint32_t sample_rate = 0;
};

class ExternalMicrophone {
 public:
  virtual ~ExternalMicrophone() = default;
  // Host ticks of the stop, 0 while unset; the first store wins.
  virtual std::atomic<std::uint64_t>& stop_time() = 0;
  virtual std::expected<ExternalAudioSummary, WriteError> finish() = 0;
};

struct SystemAudioOutcome {
  std::optional<std::uint64_t> first_sample_ns;
  std::optional<std::string> error;
  std::uint64_t dropped = 0;
  bool wrote_file = false;
};

class SystemAudio {
 public:
  virtual ~SystemAudio() = default;
  virtual void set_stop_time(HostTime stop) = 0;  // under the writer's own mutex
  virtual SystemAudioOutcome finish() = 0;
};

// The final-frame hold as the per-source finish calls it, so that tests can script its answer.
using HoldFunction = std::function<final_frame_hold::HoldResult<final_frame_hold::FinalFrameHold>(
    const std::filesystem::path&, std::int64_t, std::int32_t)>;

struct SharedCollector {
  std::mutex mutex;
  cursor::CursorCollector collector;
  SharedCollector(Rect rect, bool wants_positions) : collector(rect, wants_positions) {}
};

struct SourceRun {
  CaptureSource source;
  std::optional<std::string> label;
  std::string file;
  std::filesystem::path video_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Rect frame;
  std::optional<double> scale;
  std::vector<manifest::TrackKind> audio_tracks;
  HostTime start;
  std::unique_ptr<SourceStream> stream;
  base::Receiver<RecordingEvent> events;
  std::deque<RecordingEvent> pending;
  std::shared_ptr<SharedCollector> cursor;
};

// The text of the first stream that the platform ended by itself while the session ran; the
// stream's stop callback writes it and the app reads it while it records, to end the capture.
struct StreamEnd {
  mutable std::mutex mutex;
  std::optional<std::string> text;
};

struct StopState {
  std::optional<Error> error;
  std::optional<Error> stop_error;
  bool detached = false;
  bool stream_stopped = false;
};

struct SourceCursor {
  cursor::CursorTelemetry telemetry;
  cursor::Diagnostics diagnostics;
  CaptureSource source;
  std::uint64_t start_ns = 0;
};

struct SourceOutcome {
  manifest::SourceEntry entry;
  SourceCursor cursor;
};

struct Finished {
  std::filesystem::path folder;
  manifest::SessionManifest manifest;
  std::vector<SourceCursor> cursors;
  std::vector<RecordedInput> inputs;
  std::vector<std::string> problems;
  std::uint64_t input_dropped = 0;

  // The first source error, else the first problem, else none.
  std::optional<std::string_view> error() const;
};

// The cursor document: {"version": 1, "sources": [...]}.
base::json::Value cursor_document_json(const std::vector<SourceCursor>& cursors);

struct Active {
  Active(std::filesystem::path folder, manifest::FileNames files, HostTime anchor);

  std::filesystem::path folder;
  manifest::FileNames files;
  std::vector<SourceRun> sources;
  HostTime anchor;
  std::optional<std::string> started_at;
  std::vector<manifest::Marker> markers;
  std::vector<manifest::Permission> missing_permissions;
  std::vector<std::shared_ptr<FrameSampler>> frame_samplers;
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<StreamEnd> stream_end = std::make_shared<StreamEnd>();
  std::unique_ptr<ClickMonitor> click_monitor;
  std::unique_ptr<cursor::PointerSampler> pointer_sampler;
  std::unique_ptr<InputDrain> input_drain;
  std::shared_ptr<InputLog> input_log;
  std::shared_ptr<ExternalMicrophone> external_microphone;
  std::shared_ptr<SystemAudio> system_audio;
  std::chrono::nanoseconds finish_timeout = std::chrono::seconds(60);
  std::chrono::nanoseconds stream_stop_timeout = std::chrono::seconds(10);
  HoldFunction hold;

  // Stops every worker, finishes every source and writes the documents; with `discard` it
  // removes the plan's files instead of writing the manifest.
  static Finished finish(std::unique_ptr<Active> state, HostTime stop, bool discard);
};

// The handle of the thread "capture-finish", or the error of a stop that could not start it.
class Finishing {
 public:
  explicit Finishing(Error error) : error_(std::move(error)) {}
  Finishing(std::jthread thread, std::shared_ptr<std::optional<Finished>> result)
      : thread_(std::move(thread)), result_(std::move(result)) {}
  Finishing(Finishing&&) noexcept = default;
  Finishing& operator=(Finishing&&) noexcept = default;
  // Dropped without waiting, the finish runs on to its end on its own.
  ~Finishing();

  std::expected<Finished, Error> wait() &&;

 private:
  std::optional<Error> error_;
  std::jthread thread_;
  std::shared_ptr<std::optional<Finished>> result_;
};

class Recording {
 public:
  // `feed` is the sending side of an external microphone, let go at the stop.
  explicit Recording(std::unique_ptr<Active> active, std::shared_ptr<external_audio::ExternalAudioFeed> feed = {});
  Recording(Recording&&) noexcept = default;
  Recording& operator=(Recording&&) = delete;
  // Stops as `stop` does and lets the finish run on in the background.
  ~Recording();

  // Where the application posts its microphone audio; none without an external microphone or
  // once stopped.
  const std::shared_ptr<external_audio::ExternalAudioFeed>& external_audio() const { return feed_; }
  // The session anchor; 0 once the session was handed to the finish.
  HostTime anchor() const;
  // What a stream that ended by itself said; none while every stream runs or once stopped.
  std::optional<std::string> stream_end() const;
  // Calls every source's `exclude`, going on after a failure; the first failure is returned.
  std::expected<void, Error> set_exclusions(const std::vector<std::uint32_t>& windows);
  // Never blocks on the sources. The recording ends at `asked` (when the stop was asked, on the
  // host clock) if that lies between the anchor and now, else now.
  Finishing stop(std::optional<HostTime> asked = std::nullopt);

 private:
  std::unique_ptr<Active> active_;
  std::shared_ptr<external_audio::ExternalAudioFeed> feed_;
};

// Runs `operation` on every item, each on a thread named `name` when there are two or more, and
// answers one result per item in item order; an item whose thread ended by an uncaught failure
// has none. With fewer than two items it runs on the calling thread, and a failure propagates.
template <class Item, class Result>
std::vector<std::optional<Result>> in_parallel(std::vector<Item> items, const std::string& name,
                                               const std::function<Result(Item)>& operation);

// Runs `stopper` on a thread "capture-stream-stop" that is never joined, waiting at most
// `timeout`; a failure or a hang sets the stop error unless one is set.
void stop_stream_within(StopState& state, Stopper stopper, std::chrono::nanoseconds timeout);

inline constexpr std::string_view stop_hung_text = "ScreenCaptureKit stopped responding while stopping the recording";

}  // namespace capture_core::session

#include "capture_core/session_parallel.hpp"
