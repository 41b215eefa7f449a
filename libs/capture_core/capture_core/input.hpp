#pragma once
// The input log of a recording: the user's mouse and keyboard actions on the host-time axis, from
// the click monitor or from the application's own events, which the drain "capture-host-input"
// takes from their channel. Every mouse button event also reaches the sources' cursor collectors.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <base/report.hpp>
#include <base/thread.hpp>

#include "capture_core/input_event.hpp"
#include "capture_core/session.hpp"

namespace capture_core::input {

using session::SharedCollector;
using time::HostTime;

class InputLog final : public session::InputLog {
 public:
  InputLog(HostTime anchor, std::vector<std::shared_ptr<SharedCollector>> collectors)
      : anchor_(anchor), collectors_(std::move(collectors)) {}

  // The one way events enter the log; events before the anchor are dropped.
  void record(HostTime time, InputEvent event);
  // Every event so far, sorted by host time (equal times in arrival order); the log is emptied.
  std::vector<RecordedInput> take() override;
  const std::vector<std::shared_ptr<SharedCollector>>& collectors() const { return collectors_; }

 private:
  const HostTime anchor_;
  const std::vector<std::shared_ptr<SharedCollector>> collectors_;
  std::mutex mutex_;
  std::vector<RecordedInput> events_;
};

// Whether the application's event is recorded: a key only as a shortcut (command or control
// held, no autorepeat) that neither the source's flag nor its filter leaves out.
bool keeps(const HostInputSource& source, const InputEvent& event);

class HostInputDrain final : public session::InputDrain {
 public:
  // Fails when the thread cannot be started.
  static base::Result<std::unique_ptr<HostInputDrain>> start(HostInputSource source, std::shared_ptr<InputLog> log);
  ~HostInputDrain() override;

  // Stops the thread after it has taken what is still in the channel; answers the count of events
  // the application could not post.
  std::uint64_t stop() override;

 private:
  HostInputDrain() = default;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<std::atomic<std::uint64_t>> unposted_;
  base::WatchedThread thread_;
};

}  // namespace capture_core::input
