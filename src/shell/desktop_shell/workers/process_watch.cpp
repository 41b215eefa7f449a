#include "desktop_shell/workers/process_watch.hpp"

#include <condition_variable>
#include <mutex>

namespace tavrin::desktop_shell::inline workers {

void process_watch_loop(procwatch::Watcher watcher, procwatch::Duration interval, std::stop_token stop) {
  watcher.interval = interval;
  std::mutex mutex;
  std::condition_variable_any wake;
  // The first sample comes one interval after the start, so that a start-up that fails at once
  // prints only why.
  while (true) {
    {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, stop, interval, [] { return false; });
    }
    if (stop.stop_requested()) return;
    // A failed snapshot only skips this round.
    procwatch::watch_step(watcher, [](const procwatch::Event& event) { procwatch::report_event(event, "tavrin::macos_kivra"); });
  }
}

}  // namespace tavrin::desktop_shell::workers
