#include "recognition/listener.hpp"

#include <cstdio>
#include <thread>

#include "base/log.hpp"

namespace tavrin::recognition {

base::Result<void> run_listener(desktop::events::EventWriter&, std::optional<std::string>, std::atomic<bool>& stop,
                                std::shared_ptr<history::History>) {
  // Dictation is not part of this build yet: hold the instance lock and wait for Ctrl-C, and
  // say so, so that nobody mistakes the silence for a working microphone.
  BASE_WARN("tavrin::recognition", "dictation is not available in this build; waiting until interrupted");
  std::fputs("tavrin: dictation is not available in this build of Tavrin yet; press Ctrl-C to stop\n", stderr);
  while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return {};
}

}  // namespace tavrin::recognition
