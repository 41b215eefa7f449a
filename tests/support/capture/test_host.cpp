#include "capture/test_host.hpp"

#include <algorithm>

namespace marvex_capture::testing {

TestHost::TestHost(std::size_t queue_capacity) : TestHost(base::channel<capture::CaptureStatus>(queue_capacity)) {}

void TestHost::status(const capture::CaptureStatus& status) {
  if (!statuses_in_.try_send(status)) log("capture event queue is full; dropping an event");
}

void TestHost::log(const std::string& line) {
  std::lock_guard guard(lock_);
  lines_.push_back(line);
}

void TestHost::metric(const std::string& name, double ms) {
  std::lock_guard guard(lock_);
  metrics_.emplace_back(name, ms);
}

capture::OwnWindows TestHost::own_windows() {
  std::lock_guard guard(windows_lock_);
  return {own_, pass_through_, show_overlays_};
}

void TestHost::add_own_window(std::uint32_t number) {
  std::lock_guard guard(windows_lock_);
  if (std::find(own_.begin(), own_.end(), number) == own_.end()) own_.push_back(number);
}

void TestHost::add_pass_through(std::uint32_t number) {
  std::lock_guard guard(windows_lock_);
  if (std::find(pass_through_.begin(), pass_through_.end(), number) == pass_through_.end()) {
    pass_through_.push_back(number);
  }
}

std::vector<capture::CaptureStatus> TestHost::take_statuses() {
  std::vector<capture::CaptureStatus> out;
  while (auto status = statuses_out_.try_recv()) out.push_back(std::move(*status));
  return out;
}

std::vector<std::string> TestHost::lines() {
  std::lock_guard guard(lock_);
  return lines_;
}

std::vector<std::pair<std::string, double>> TestHost::metrics() {
  std::lock_guard guard(lock_);
  return metrics_;
}

base::Result<handoff::EngineConfig> TestConfig::load() {
  if (error_) return std::unexpected(base::Report(*error_));
  return config;
}

}  // namespace marvex_capture::testing
