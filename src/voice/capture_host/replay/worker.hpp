#pragma once
// The replay buffer's worker "capture-replay": it keeps a rolling clip-buffering stream of the
// display open across failures and display changes, follows the app's own windows that a replay
// must not show, and starts the export of the last seconds on request. The stream
// (`ClipStream`) is the app's own clip ring of X11 grabs on Linux; tests drive the worker with a
// scripted stream.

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
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "capture_host/error.hpp"
#include "capture_host/replay/input_log.hpp"

namespace tavrin::capture_host::replay {

// What a replay must not show: the app's window slots and whether its overlays may appear.
struct ReplayExclusions {
  std::array<std::optional<std::uint32_t>, 3> slots;
  bool show_overlays = false;
  friend bool operator==(const ReplayExclusions&, const ReplayExclusions&) = default;
  // The own-window table and the show-overlays setting as they are now.
  static ReplayExclusions current();
};

// The display a stream records and its size.
struct ClipGeometry {
  std::uint32_t display_id = 0;
  double x = 0, y = 0, width = 0, height = 0;  // points
  double scale = 1;
  std::uint32_t pixel_width = 0, pixel_height = 0;
  friend bool operator==(const ClipGeometry&, const ClipGeometry&) = default;
};

// The delegate's notices about a stream.
struct DelegateEvent {
  enum class Kind : std::uint8_t { buffering_started, buffering_failed, buffering_stopped, stream_stopped };
  Kind kind = Kind::buffering_started;
  std::string error;
  // For `stream_stopped`: the desktop ended the stream (a revoked screen cast), and opening it
  // again would ask the user anew; the ring then stays closed until the replay is switched on again.
  bool by_desktop = false;
};

// The export's completion: success or the system's error text.
using ExportDone = std::expected<void, Error>;

// An open clip-buffering stream.
class ClipStream {
 public:
  virtual ~ClipStream() = default;
  virtual ClipGeometry geometry() const = 0;
  // Applies new exclusions in place; an error reopens the stream.
  virtual std::expected<void, Error> update(const std::vector<std::uint32_t>& window_ids, bool exclude_overlays) = 0;
  // Starts writing the last `seconds` into `path`; the completion comes on `done`.
  virtual void export_clip(const std::filesystem::path& path, double seconds, base::Sender<ExportDone> done) = 0;
  virtual void close() = 0;
};

// The system's side of the worker.
struct StreamPlatform {
  // Opens a stream with the exclusions, its delegate sending into `events`.
  std::function<std::expected<std::unique_ptr<ClipStream>, Error>(
      const std::vector<std::uint32_t>& window_ids, bool exclude_overlays, base::Sender<DelegateEvent> events)>
      open;
  // Whether Screen Recording is granted now.
  std::function<bool()> screen_granted;
  // Display reconfiguration notices go to `changes` until the answer is called; none: none come.
  std::function<std::function<void()>(base::Sender<std::monostate> changes)> watch_displays;
  std::function<ReplayExclusions()> exclusions = ReplayExclusions::current;
  const base::Clock* clock = &base::steady_clock();
};

struct ExportStarted {
  std::shared_ptr<base::Receiver<ExportDone>> completion;
  std::chrono::nanoseconds buffered{0};  // since the current stream opened
  ClipGeometry geometry;
};
using ExportReply = std::expected<ExportStarted, Error>;

struct UpdateExclusions {
  std::vector<std::uint32_t> window_ids;
  bool exclude_overlays = true;
};
struct Export {
  base::Sender<ExportReply> reply;
  std::filesystem::path path;
  double seconds = 15.0;
};
struct Stop {};
using ReplayRequest = std::variant<UpdateExclusions, Export, Stop>;

UpdateExclusions update_of(const ReplayExclusions& exclusions);

// The worker's loop, one pass at a time (the thread's body, and tests with a clock of their own).
class StreamLoop {
 public:
  explicit StreamLoop(StreamPlatform platform);
  ~StreamLoop();
  StreamLoop(const StreamLoop&) = delete;
  StreamLoop& operator=(const StreamLoop&) = delete;

  // Opens when due, takes the delegate's notices and display changes: the instant until which
  // the next request may be waited for.
  base::Clock::time_point pass();
  // One request; false for `Stop`.
  bool handle(ReplayRequest request);

  bool open() const { return stream_ != nullptr; }
  std::chrono::milliseconds backoff() const { return backoff_; }
  base::Clock::time_point retry_at() const { return retry_at_; }
  // The senders the stream's delegate and the display callback feed (tests post on them).
  base::Sender<DelegateEvent> events_sender() const { return events_.first; }
  base::Sender<std::monostate> display_sender() const { return displays_.first; }

 private:
  void reopen_soon();
  std::expected<void, Error> open_stream(bool quietly);

  StreamPlatform platform_;
  std::unique_ptr<ClipStream> stream_;
  std::optional<std::string> ended_by_desktop_;  // why the desktop ended the stream, which stays closed
  base::Clock::time_point opened_at_{};
  UpdateExclusions exclusions_;
  base::Clock::time_point retry_at_{};
  std::chrono::milliseconds backoff_{500};
  // The delegate's notices (16) and the display changes (2).
  std::pair<base::Sender<DelegateEvent>, base::Receiver<DelegateEvent>> events_ = base::channel<DelegateEvent>(16);
  std::pair<base::Sender<std::monostate>, base::Receiver<std::monostate>> displays_ =
      base::channel<std::monostate>(2);
  std::function<void()> unwatch_;
};

// The running worker: its request queue (8) and its thread.
class ReplayWorker {
 public:
  static std::expected<ReplayWorker, Error> spawn(StreamPlatform platform);
  ReplayWorker(ReplayWorker&&) noexcept = default;
  ReplayWorker& operator=(ReplayWorker&&) noexcept = default;
  ~ReplayWorker();

  // Offers an update without waiting; a full or closed queue drops it.
  void offer(UpdateExclusions update);
  // Asks for an export and waits at most `wait` for the worker's answer.
  ExportReply request_export(const std::filesystem::path& path, double seconds,
                             std::chrono::milliseconds wait = std::chrono::seconds(8));
  // Sends Stop and waits at most 2 s for the thread (then leaves it, logged).
  void stop();

 private:
  ReplayWorker(base::Sender<ReplayRequest> requests, std::jthread thread, std::shared_ptr<std::atomic<bool>> done);
  std::optional<base::Sender<ReplayRequest>> requests_;
  std::jthread thread_;
  std::shared_ptr<std::atomic<bool>> done_;
};

// The capture host's replay: the worker while the buffer is wanted, and the log of the pointer's
// presses beside it.
struct ReplayState {
  std::optional<ReplayWorker> worker;
  std::optional<ReplayExclusions> last_sent;
  InputWatch input;

  // What is wanted, and the worker's platform; the defaults are the process's.
  struct Wants {
    std::function<bool()> supported;
    std::function<bool()> labs_on;
    std::function<bool()> capture_on;
    std::function<StreamPlatform()> platform;
    // A narration still recorded is dropped when the buffer stops.
    std::function<void()> discard_narration;
    // Starts the input log that runs beside the worker; none: replays carry no input.
    std::function<InputWatch()> watch_input;
  };
  static Wants process_wants();

  // Starts the worker (and the input log beside it) when none runs.
  std::expected<void, Error> ensure_worker(const Wants& wants);

  // Brings the worker in line with what is wanted: started, updated with changed exclusions, or
  // stopped.
  void sync(const Wants& wants);
  void stop();
};

}  // namespace tavrin::capture_host::replay
