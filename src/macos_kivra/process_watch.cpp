#include "macos_kivra/process_watch.hpp"

#include <condition_variable>
#include <mutex>

namespace tavrin::macos_kivra {

void process_watch_loop(procwatch::Watcher watcher, procwatch::Duration interval, std::stop_token stop) {
  watcher.interval = interval;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    // A failed snapshot only skips this round.
    procwatch::watch_step(watcher, [](const procwatch::Event& event) { procwatch::report_event(event, "tavrin::macos_kivra"); });
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, interval, [] { return false; });
  }
}

}  // namespace tavrin::macos_kivra
