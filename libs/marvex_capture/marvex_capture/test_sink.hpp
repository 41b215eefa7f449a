#pragma once
// For tests: a sink installed once for the test process, keeping every line it is given.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marvex_capture/log.hpp"

namespace marvex_capture::log::testing {

class RecordingSink : public Sink {
 public:
  void log(const std::string& line) override {
    std::lock_guard guard(lock_);
    lines_.push_back(line);
  }
  void metric(const std::string& name, double) override {
    std::lock_guard guard(lock_);
    lines_.push_back("metric " + name);
  }
  // The lines so far, forgotten.
  std::vector<std::string> take() {
    std::lock_guard guard(lock_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// The process's sink; the first call installs it.
inline RecordingSink& recording_sink() {
  static const auto sink = [] {
    auto made = std::make_shared<RecordingSink>();
    set_sink_if_unset(made);
    return made;
  }();
  return *sink;
}

}  // namespace marvex_capture::log::testing
