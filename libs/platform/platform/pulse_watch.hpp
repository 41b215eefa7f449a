#pragma once
// A watch on the sound server's devices: its own thread keeps a subscribed connection, and after
// the server went away it connects again and reports the restart. The callbacks run on the
// watch's threads and should only count.

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform::pulse {

struct WatchEvents {
  std::function<void()> sources_changed;  // a source came or went
  std::function<void()> sinks_changed;    // a sink came or went
  std::function<void()> default_source_changed;
  std::function<void()> default_sink_changed;
  std::function<void()> server_restarted;  // connected again after the server had gone
  std::function<void(const std::string& status)> subscribe_failed;  // connected, but no events will come
};

class Watch {
 public:
  static std::unique_ptr<Watch> start(WatchEvents events);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  Watch() = default;
  std::jthread thread_;
};

}  // namespace platform::pulse
