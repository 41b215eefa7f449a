#pragma once
// The one log sink of the capture libraries: they never print or log by themselves, but hand
// every line and metric to the sink the host installs once per process, and drop them while none
// is installed.

#include <memory>
#include <string>

#include "marvex_capture/process_state.hpp"

namespace marvex_capture::log {

// Called from any thread at once: implementations must be thread-safe.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void log(const std::string& line) = 0;
  virtual void metric(const std::string& name, double value) = 0;
};

// `set_sink_if_unset` (in marvex_capture/process_state.hpp): the first sink of the process stays
// for its life; later calls drop theirs. Waits until no sink call is running.

// Passes one line to the sink. A call from inside the sink on the same thread is dropped, so a
// sink that logs through these libraries does not recurse.
void emit(std::string line);

// Passes a metric (durations in milliseconds) to the sink; with MARVEX_BENCH_START set (to
// anything, also empty) also prints "START_METRIC name=value" on standard error, six decimals.
void record_metric(const std::string& name, double value);

}  // namespace marvex_capture::log
