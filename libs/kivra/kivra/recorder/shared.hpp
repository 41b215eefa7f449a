#pragma once
// The microphone recorder's shared state: a WAV file, level meters and a status that views read.
// In a headless run the frame step drives it from synthetic input on the virtual clock, so the
// file it writes is the same in every run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "kivra/live/live.hpp"
#include "kivra/recorder/recorder.hpp"

namespace kivra::recorder {

namespace input {
// A 220 Hz tone whose loudness swells and fades every 1.6 s, peak 0.3.
struct TestTone {};
struct Silence {};
struct Sine {
  double frequency = 0;
  double amplitude = 0;
};
// Looping samples; silence when empty.
struct Clip {
  std::shared_ptr<const std::vector<float>> samples;
};
}  // namespace input

struct HeadlessInput : std::variant<input::TestTone, input::Silence, input::Sine, input::Clip> {
  using variant::variant;
  using TestTone = input::TestTone;
  using Silence = input::Silence;
  using Sine = input::Sine;
  using Clip = input::Clip;
};

// Sample n at the rate; non-finite samples are 0.
float sample(const HeadlessInput& input, std::uint64_t n, std::uint32_t rate);

struct Status {
  // `stopping` is the state a drop finalises as if it were still recording.
  enum class Kind : std::uint8_t { recording, stopping, interrupted, failed, stopped };
  Kind kind = Kind::recording;
  std::string text;  // the reason or the error
  friend bool operator==(const Status&, const Status&) = default;
};

struct WrittenFile {
  std::filesystem::path path;
  double seconds = 0;
};

// The capture thread's one command: stop, and reply.
using StopReply = std::expected<void, std::string>;
struct StopCommand {
  base::Sender<StopReply> reply;
};
using CommandSender = base::Sender<StopCommand>;

// The decaying peak meter and the smoothed mean square.
struct Meters {
  double peak_db = -160;
  double mean_square = 0;
  // Meters one chunk of samples at the rate.
  void meter(std::span<const float> samples, std::uint32_t rate);
  // The two published levels in dB: the mean square's and the peak's, each in −160..0.
  std::pair<float, float> levels() const;
};

struct Ends {
  double at = 0;
};
struct Finished {};
using End = std::variant<std::monostate, Ends, Finished>;

class Shared {
 public:
  struct Anchor {
    double clock = 0;
    double elapsed = 0;
  };
  // The mutable part, under `mutex`.
  struct State {
    std::optional<Anchor> anchor;
    End end;
    HeadlessInput input;
    std::uint32_t sample_rate = 48'000;
    std::filesystem::path path;
    Meters meters;
    std::uint64_t position = 0;
    std::uint64_t metered = 0;  // samples metered in all
    Status status;
    std::optional<WrittenFile> written;
    std::uint64_t revision = 0;
    double elapsed = 0;
    bool headless_clock = true;
    std::optional<CommandSender> capture;
  };

  explicit Shared(State state);
  // Finalises an unfinished recording and stops the capture thread.
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Steps the recorder to the clock's present: the frame step of one recorder.
  void step();
  // Brings elapsed up to date and anchors clock time 0 at it.
  void reanchor();
  // The levels in dB (mean square, peak), read without the lock.
  std::pair<float, float> meters() const;
  const live::Live<float>& level() const { return level_; }
  // Wakes the view whenever the revision changes.
  void set_waker(std::function<void()> waker);

  mutable std::mutex mutex;
  State state;  // under mutex

 private:
  void clock_update(State& s);
  // Ends the recording at the input's end; true when the status changed.
  bool finalise(State& s, double end);
  void publish(const State& s);
  void wake();

  std::atomic<std::uint64_t> meters_{0};
  live::Live<float> level_ = live::Live<float>::new_(0.0F);
  std::mutex waker_mutex_;
  std::function<void()> waker_;  // under waker_mutex_
  std::uint64_t waker_revision_ = 0;  // under waker_mutex_
};

// Makes a recorder of the headless input writing to `path`, whose input ends at `end` seconds
// when given, and registers it on this thread. `headless_clock`: its time is the headless run's
// virtual clock, else the process clock.
std::shared_ptr<Shared> start(std::filesystem::path path, std::uint32_t sample_rate, HeadlessInput input,
                              std::optional<double> end, bool headless_clock);

// Writes `frames` samples of the input as a 16-bit mono WAV file.
std::expected<void, std::string> write_wav(const std::filesystem::path& path, const HeadlessInput& input,
                                           std::uint32_t sample_rate, std::uint64_t frames);

// Asks the capture thread to stop and waits for its reply at most `wait`.
std::expected<void, std::string> request_stop(CommandSender& sender,
                                              std::chrono::milliseconds wait = std::chrono::seconds(5));

// Set on a thread whose drops only disconnect a capture thread rather than wait for it to stop.
extern thread_local bool DROP_DISCONNECTS;

}  // namespace kivra::recorder
