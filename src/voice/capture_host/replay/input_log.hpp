#pragma once
// What the pointer did while the replay buffer ran: the presses and releases of the last seconds
// as clicks and drags, each press looked up in the accessibility tree on a worker of its own
// ("replay-ax") at the moment it happened, so that a replay's bundle says what was clicked even
// when the window has changed since. Presses on password and authentication prompts stay out.
// Bounded: what is older than the kept span is dropped, and at most 256 presses are kept.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "marvex_capture/ax.hpp"
#include "marvex_capture/model.hpp"

namespace tavrin::capture_host::replay {

class ReplayInputLog {
 public:
  struct Tools {
    // The element at a global point; none: presses are kept without labels.
    marvex_capture::ax::Lookup lookup;
    // Whether lookups may be made now (the accessibility bus answers).
    std::function<bool()> trusted;
    // Whether a point lies on a password or authentication prompt.
    std::function<bool(double x, double y)> on_prompt;
  };
  static constexpr std::size_t kMaxPresses = 256;

  // Starts the lookup worker; without one the presses are kept unlabelled.
  static std::shared_ptr<ReplayInputLog> start(Tools tools, std::chrono::nanoseconds keep = std::chrono::seconds(20));
  ~ReplayInputLog();
  ReplayInputLog(const ReplayInputLog&) = delete;
  ReplayInputLog& operator=(const ReplayInputLog&) = delete;

  // A press or release at host time `at_ns` and global point (x, y). Never waits on a lookup or
  // the window list (the worker does both), unless no worker runs.
  void press(std::uint64_t at_ns, double x, double y, bool right);
  void release(std::uint64_t at_ns, double x, double y);

  // The clicks and drags that began in [from_ns, to_ns], on the capture clock of a capture that
  // starts at `from_ns`, positions normalized to `frame`; waits at most `wait` for lookups still
  // running, and labels each with what its lookup found (a press still unanswered stays
  // unlabelled).
  std::vector<marvex_capture::model::InteractionEvent> events(std::uint64_t from_ns, std::uint64_t to_ns,
                                                              const marvex_capture::model::TargetFrame& frame,
                                                              std::chrono::milliseconds wait);

 private:
  struct Press {
    std::uint64_t seq = 0;
    std::uint64_t at_ns = 0, up_ns = 0;
    double x = 0, y = 0, x1 = 0, y1 = 0;
    bool right = false, released = false, looked_up = false, on_prompt = false;
    std::optional<marvex_capture::ax::Hit> hit;
  };
  struct Lookup {
    std::uint64_t seq = 0;
    double x = 0, y = 0;
  };
  ReplayInputLog(Tools tools, std::chrono::nanoseconds keep);
  void run(base::Receiver<Lookup> queue);
  void drop_old(std::uint64_t now_ns);

  Tools tools_;
  std::chrono::nanoseconds keep_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<Press> presses_;  // under `mutex_`, oldest first
  std::uint64_t next_seq_ = 1;
  std::size_t pending_ = 0;  // lookups queued and not yet answered, under `mutex_`
  std::optional<base::Sender<Lookup>> queue_;
  std::jthread worker_;
};

// Where the desktop's pointer reaches a replay's input log, and how it is stopped.
struct InputWatch {
  std::shared_ptr<ReplayInputLog> log;
  std::function<void()> stop;
};
// The running app's: a log looking elements up over AT-SPI, fed by the global event tap.
InputWatch watch_desktop_input_for_replay();

}  // namespace tavrin::capture_host::replay
