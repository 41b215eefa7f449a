#pragma once
// The inside of a pulse::Connection, shared by the stream and the watch of this library only.

#include <pulse/pulseaudio.h>

#include <string>

#include "platform/pulse_connection.hpp"

#include "base/report.hpp"

namespace platform::pulse {

struct Connection::State {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  // The server's text for the context's last error.
  std::string last_error() const;
  bool good() const;
  // Waits with the loop locked until `op` has finished or the connection has gone; unrefs it.
  // False when the connection went first.
  bool finish(pa_operation* op);
};

// Holds the loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

pa_sample_format_t to_pa(SampleFormat format);
SampleFormat from_pa(pa_sample_format_t format);

}  // namespace platform::pulse
