#pragma once
// A capture host for tests and `capture-run`, standing in for the app's screen capture host:
// status reports go into a bounded queue without blocking (a full queue drops the report with
// the app's log line), log lines and metrics are kept, and the own windows sit under a lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "marvex_capture/capture/engine.hpp"

namespace marvex_capture::testing {

class TestHost final : public capture::Host {
 public:
  explicit TestHost(std::size_t queue_capacity = 64);

  void status(const capture::CaptureStatus& status) override;
  void log(const std::string& line) override;
  void metric(const std::string& name, double ms) override;
  capture::OwnWindows own_windows() override;

  // A window made during a capture joins the own-window list once.
  void add_own_window(std::uint32_t number);
  void add_pass_through(std::uint32_t number);
  const std::shared_ptr<std::atomic<bool>>& show_overlays() const { return show_overlays_; }

  // The queued reports so far, taken out.
  std::vector<capture::CaptureStatus> take_statuses();
  std::vector<std::string> lines();
  std::vector<std::pair<std::string, double>> metrics();

 private:
  using Queue = std::pair<base::Sender<capture::CaptureStatus>, base::Receiver<capture::CaptureStatus>>;
  explicit TestHost(Queue queue) : statuses_in_(std::move(queue.first)), statuses_out_(std::move(queue.second)) {}

  base::Sender<capture::CaptureStatus> statuses_in_;
  base::Receiver<capture::CaptureStatus> statuses_out_;
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<std::pair<std::string, double>> metrics_;
  std::mutex windows_lock_;
  std::vector<std::uint32_t> own_;
  std::vector<std::uint32_t> pass_through_;
  std::shared_ptr<std::atomic<bool>> show_overlays_ = std::make_shared<std::atomic<bool>>(false);
};

// The app's configuration: no budget, no folder, "agentContext" off; or the given error.
class TestConfig final : public capture::ConfigSource {
 public:
  explicit TestConfig(std::optional<std::string> error = std::nullopt) : error_(std::move(error)) {}
  base::Result<handoff::EngineConfig> load() override;
  handoff::EngineConfig config = [] {
    handoff::EngineConfig made;
    made.experiments = {{"agentContext", false}};
    return made;
  }();

 private:
  std::optional<std::string> error_;
};

}  // namespace marvex_capture::testing
