#include "vision/webcam.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "marvex_capture/helper.hpp"

namespace tavrin::vision::webcam {

namespace {

constexpr const char* kTarget = "tavrin::vision::webcam";
constexpr auto kStopPoll = std::chrono::milliseconds(50);

std::mutex& status_mutex() {
  static std::mutex mutex;
  return mutex;
}
WebcamStatus& current() {
  static WebcamStatus value = Idle{};
  return value;
}

// Reads exactly `size` bytes, retrying interrupted reads: how many arrived before the end of
// the stream, or the error.
base::Result<std::size_t> read_exactly(int fd, std::uint8_t* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, into + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::errno_report("could not read the webcam stream"));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The next frame, none at a clean end of the stream (before its first header byte).
base::Result<std::optional<CameraFrame>> next_frame(int fd) {
  std::uint8_t header[8];
  const std::size_t got = BASE_TRY(read_exactly(fd, header, sizeof header));
  if (got == 0) return std::nullopt;
  if (got < sizeof header) return std::unexpected(base::Report("truncated webcam frame header"));
  CameraFrame frame{le32(header), le32(header + 4), {}};
  if (frame.width == 0 || frame.width > MAX_EDGE || frame.height == 0 || frame.height > MAX_EDGE) {
    return std::unexpected(base::Report("invalid webcam frame dimensions " + std::to_string(frame.width) + "x" +
                                        std::to_string(frame.height)));
  }
  const std::size_t size = std::size_t{frame.width} * frame.height * 3;
  frame.pixels.resize(size);
  if (BASE_TRY(read_exactly(fd, frame.pixels.data(), size)) < size) {
    return std::unexpected(base::Report("truncated webcam frame"));
  }
  return frame;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool camera_granted() {
  auto report = marvex_capture::helper::permissions();
  if (!report) {
    BASE_WARN(kTarget, "could not query camera permission", {"error", report.error().alternate()});
    set_status(Failed{report.error().alternate()});
    return false;
  }
  using marvex_capture::permissions::Permission;
  using marvex_capture::permissions::Status;
  const auto camera = report->find(Permission::Camera);
  if (camera == report->end() || camera->second != Status::Granted) {
    BASE_INFO(kTarget, "camera permission not granted; skipping webcam speaker ID");
    set_status(PermissionDenied{});
    return false;
  }
  return true;
}

}  // namespace

WebcamStatus status() {
  std::lock_guard lock(status_mutex());
  return current();
}

void set_status(WebcamStatus value) {
  std::lock_guard lock(status_mutex());
  current() = std::move(value);
}

std::vector<FrameObservation> read_helper_frames(std::chrono::steady_clock::time_point start,
                                                 const std::atomic<bool>& stop, std::size_t limit,
                                                 const CameraVision& vision) {
  // A new watch clears what the last one left for the views.
  set_status(Idle{});
  std::vector<FrameObservation> observations;
  if (auto fetched = vision.fetch_models(stop); !fetched) {
    BASE_WARN(kTarget, "webcam vision models unavailable; continuing audio-only", {"error", fetched.error().alternate()});
    return observations;
  }
  if (stop.load(std::memory_order_acquire)) return observations;
  auto analyzer = vision.load_analyzer();
  if (!analyzer) {
    BASE_WARN(kTarget, "could not load local webcam vision analyzer; continuing audio-only",
              {"error", analyzer.error().alternate()});
    return observations;
  }
  if (!camera_granted()) return observations;
  auto helper = marvex_capture::helper::path();
  if (!helper) {
    BASE_WARN(kTarget, "marvex-helper unavailable for webcam capture", {"error", helper.error().alternate()});
    set_status(Failed{helper.error().alternate()});
    return observations;
  }
  base::process::ConnectOptions options;
  options.input = base::process::Stream::pipe;
  options.output = base::process::Stream::pipe;
  options.error = base::process::Stream::null;
  auto started = base::process::start_connected(
      {helper->string(), "webcam", "--every", "500", "--max-edge", "960"}, options);
  if (!started) {
    BASE_WARN(kTarget, "could not spawn marvex-helper webcam", {"error", started.error().alternate()});
    set_status(Failed{started.error().alternate()});
    return observations;
  }
  base::process::Child child = std::move(started->child);
  if (!started->output.valid()) {
    child.kill();
    (void)child.wait();
    set_status(Failed{"no helper stdout"});
    return observations;
  }

  // The stop watcher owns the helper's input: closing it, or SIGTERM, ends the helper. It only
  // signals while the helper is unreaped (this thread joins it before the wait), so its id
  // cannot have passed to another process.
  std::atomic<bool> done{false};
  const pid_t pid = child.pid();
  base::Fd& input = started->input;
  auto watcher = base::try_spawn("tavrin-webcam-stop", [&done, &stop, &input, pid] {
    for (;;) {
      if (done.load()) {
        input.reset();
        return;
      }
      if (stop.load(std::memory_order_acquire)) {
        input.reset();
        ::kill(pid, SIGTERM);
        return;
      }
      std::this_thread::sleep_for(kStopPoll);
    }
  });
  if (!watcher) BASE_DEBUG(kTarget, "could not start the webcam stop watcher", {"error", watcher.error().alternate()});

  bool frame_arrived = false;
  const int out = started->output.get();
  while (!stop.load(std::memory_order_acquire)) {
    auto next = next_frame(out);
    if (!next) {
      if (!stop.load(std::memory_order_acquire)) {
        BASE_DEBUG(kTarget, "webcam frame stream ended", {"error", next.error().alternate()});
      }
      break;
    }
    if (!*next) break;
    frame_arrived = true;
    if (observations.size() >= limit || stop.load(std::memory_order_acquire)) break;
    set_status(Running{});
    const std::uint64_t t_ms = elapsed_ms(start);
    auto observed = (*analyzer)(t_ms, std::move(**next));
    if (observed) {
      observations.push_back(std::move(*observed));
    } else {
      BASE_DEBUG(kTarget, "webcam frame analysis failed", {"error", observed.error().alternate()});
    }
    if (observations.size() >= limit) break;
  }

  done.store(true);
  if (watcher) watcher->join();
  input.reset();
  child.kill();
  const int exit = child.wait();
  started->output.reset();

  if (!frame_arrived && !stop.load(std::memory_order_acquire)) {
    if (exit == 2 || exit == 3) {
      set_status(PermissionDenied{});
    } else {
      set_status(Failed{"webcam stream produced no frames"});
    }
    return observations;
  }
  set_status(Idle{});
  return observations;
}

void request_camera_permission() {
  auto thread = base::try_spawn("tavrin-camera-permission", [] {
    auto helper = marvex_capture::helper::path();
    if (!helper) return;
    // Every stream on /dev/null; the answer is the system's, which the next watch reads itself.
    (void)base::process::run({helper->string(), "request-camera"});
  });
  if (thread) thread->detach();
}

}  // namespace tavrin::vision::webcam
