#pragma once
// The inside of the shared pulse::Connection, for the record stream of this library only. Every
// member is read and written with the loop's lock held.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pulse_connection.hpp"

#include "base/report.hpp"

namespace platform::pulse {

struct Connection::State {
  // A list query on its way; forgotten, and never answered, when its context goes.
  struct Query {
    virtual ~Query() = default;
    State* state = nullptr;
  };

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;  // the current attempt's; none between attempts
  pa_time_event* retry = nullptr;  // the next attempt, while one is waiting
  std::chrono::seconds backoff{1};

  bool settled = false;     // the current attempt has ended: connected with its lists read, or failed
  bool ready = false;       // connected and subscribed
  bool ever_ready = false;  // connected once before: the next connection is a restart
  int pending = 0;          // list queries asked and not yet answered
  std::string error;        // why there is no connection

  std::vector<std::unique_ptr<Query>> queries;

  ServerInfo server;
  bool server_known = false;  // `server` holds this connection's answer
  std::map<std::uint32_t, std::string> modules;
  std::vector<Source> sources;
  std::vector<Sink> sinks;
  std::vector<ClientStream> recordings;
  std::vector<ClientStream> playbacks;

  std::map<std::uint64_t, WatchEvents> listeners;
  std::uint64_t next_listener = 1;

  // The server's text for the current context's last error.
  std::string last_error() const;
  bool good() const;
  // Waits with the loop locked until `op` has finished or the connection has gone; unrefs it.
  // False when the connection went first.
  bool finish(pa_operation* op);
  // Waits with the loop locked until the current attempt has settled and no list is pending;
  // the failure when there is no connection then.
  base::Result<void> settle() const;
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
