#include "marvex_capture/log.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace marvex_capture::log {

namespace {

std::shared_mutex& sink_lock() {
  static std::shared_mutex lock;
  return lock;
}
std::shared_ptr<Sink>& installed() {
  static std::shared_ptr<Sink> sink;
  return sink;
}
thread_local bool IN_SINK = false;

// Runs `call` on the sink unless this thread is already inside a sink call.
template <class F>
void deliver(const F& call) {
  if (IN_SINK) return;
  // Cleared however the call ends, so that a sink that throws does not silence this thread.
  struct InSink {
    InSink() { IN_SINK = true; }
    ~InSink() { IN_SINK = false; }
  } in_sink;
  std::shared_lock read(sink_lock());
  if (std::shared_ptr<Sink> sink = installed()) call(*sink);
}

// Six decimals, as the benchmark scripts parse them; Rust's words for the non-finite values.
std::string six_decimals(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[400];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

}  // namespace

void set_sink_if_unset(std::shared_ptr<Sink> sink) {
  std::unique_lock write(sink_lock());
  if (!installed()) installed() = std::move(sink);
}

void emit(std::string line) {
  deliver([&](Sink& sink) { sink.log(line); });
}

void record_metric(const std::string& name, double value) {
  deliver([&](Sink& sink) { sink.metric(name, value); });
  if (std::getenv("MARVEX_BENCH_START") != nullptr) {
    const std::string line = "START_METRIC " + name + "=" + six_decimals(value) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace marvex_capture::log
