#include "marvex_helper/webcam.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "base/file.hpp"
#include "marvex_helper/movie.hpp"
#include "platform/video_devices.hpp"

namespace marvex_helper {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLargestSide = 4096;
constexpr int kPermissionDenied = 2;
constexpr int kUnavailable = 4;

volatile std::sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

void catch_stops() {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read or wait returns, and the loop sees the flag.
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // A reader that went away shows as EPIPE on the next write, not as a killing signal.
  ::signal(SIGPIPE, SIG_IGN);
}

int refuse(int code, std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)base::file::write_all(STDERR_FILENO, line);
  return code;
}

// Waits up to `wait` for standard input; false once it has ended (its end, or no input at all).
bool input_open(std::chrono::milliseconds wait) {
  pollfd in{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
  const int ready = ::poll(&in, 1, static_cast<int>(std::max<std::int64_t>(0, wait.count())));
  if (ready <= 0) return true;  // nothing yet, or a signal that the caller looks at
  if ((in.revents & POLLNVAL) != 0) return false;
  char buffer[256];
  const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  return got > 0;
}

struct Input {
  movie::Reader reader;
  bool file = false;  // a movie that plays at its own rate and again from its start
};

// The test input when MARVEX_WEBCAM_DEVICE names one, else the first camera that opens; the
// exit code of the refusal when none does.
std::expected<Input, int> open_input() {
  if (const char* given = std::getenv("MARVEX_WEBCAM_DEVICE"); given != nullptr && *given != '\0') {
    struct stat info {};
    const bool device = ::stat(given, &info) == 0 && S_ISCHR(info.st_mode);
    auto reader = movie::Reader::open(given, device);
    if (!reader) return std::unexpected(kUnavailable);
    return Input{.reader = std::move(*reader), .file = !device};
  }
  const auto devices = platform::video::capture_devices();
  for (const auto& device : devices) {
    if (device.error != 0) continue;
    if (auto reader = movie::Reader::open(device.path, true)) return Input{.reader = std::move(*reader), .file = false};
  }
  return std::unexpected(platform::video::all_refused(devices) ? kPermissionDenied : kUnavailable);
}

}  // namespace

int webcam(const Arguments& arguments) {
  const std::int64_t every = std::max<std::int64_t>(0, arguments.option("--every").and_then(integer).value_or(0));
  const auto edge = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(arguments.option("--max-edge").and_then(integer).value_or(0), 0, kLargestSide));
  catch_stops();
  auto input = open_input();
  if (!input) {
    return input.error() == kPermissionDenied ? refuse(kPermissionDenied, "camera-permission-denied")
                                              : refuse(kUnavailable, "camera-unavailable");
  }
  movie::Reader& reader = input->reader;
  // A movie's pictures go out at its own pace: each at the start of the play plus its time,
  // counted on across its repeats.
  const Clock::time_point started = Clock::now();
  std::int64_t repeat_base = 0;
  std::int64_t last_time = 0;
  std::optional<Clock::time_point> last_sent;
  std::vector<std::uint8_t> record;
  while (g_stop == 0) {
    if (!input_open(std::chrono::milliseconds(0))) return 0;
    auto more = reader.next();
    if (g_stop != 0) break;
    if (!more) return fail(more.error().alternate());
    if (!*more) {
      if (!input->file) return 0;  // the camera's stream ended
      // Played through: from the start again, a frame's time after the last picture.
      repeat_base += last_time + 33;
      if (auto rewound = reader.seek_before(0); !rewound) return fail(rewound.error().alternate());
      continue;
    }
    if (input->file) {
      last_time = reader.time_ms().value_or(last_time);
      const auto due = started + std::chrono::milliseconds(repeat_base + last_time);
      // Wait for the picture's moment while watching standard input.
      for (auto now = Clock::now(); now < due && g_stop == 0; now = Clock::now()) {
        if (!input_open(std::chrono::duration_cast<std::chrono::milliseconds>(due - now) + std::chrono::milliseconds(1))) {
          return 0;
        }
      }
      if (g_stop != 0) break;
    }
    const auto now = Clock::now();
    if (every > 0 && last_sent && now - *last_sent < std::chrono::milliseconds(every)) continue;
    auto picture = reader.picture(movie::Pixels::rgb, edge, kLargestSide);
    if (!picture) return fail(picture.error().alternate());
    last_sent = now;
    record.resize(8 + picture->bytes.size());
    for (int i = 0; i < 4; ++i) {
      record[i] = static_cast<std::uint8_t>(picture->width >> (8 * i));
      record[4 + i] = static_cast<std::uint8_t>(picture->height >> (8 * i));
    }
    std::ranges::copy(picture->bytes, record.begin() + 8);
    if (auto written = base::file::write_all(STDOUT_FILENO, std::span<const unsigned char>(record)); !written) {
      // The reader went away: the watch is over.
      if (written.error().code() == std::errc::broken_pipe) return 0;
      return fail(written.error().message());
    }
  }
  return 0;
}

}  // namespace marvex_helper
