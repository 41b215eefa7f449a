#include "desktop/process_exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/acp/agent_groups.hpp"

namespace tavrin::desktop::process_exit {

void flush_and_exit() {
  std::fflush(stdout);
  std::fflush(stderr);
  // The log goes last so that the final line ("Tavrin stopped" or the deadline warning) is on
  // disk before the process ends.
  base::log::flush();
  std::_Exit(0);
}

void exit_now(ShutdownSlot& slot, const std::function<void()>& first) {
  // One exit at a time: a second one (the display lost while a signal's quit runs) would find
  // the slot empty and end the process before the first's shutdown took the discovery file
  // away. It waits instead; the first ends the process, at the latest at its deadline.
  if (EXITING.exchange(true, std::memory_order_acq_rel)) {
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (first) first();

  auto deadline = base::try_spawn("tavrin-exit-deadline", [] {
    std::this_thread::sleep_for(EXIT_DEADLINE);
    BASE_WARN("tavrin::desktop::process_exit", "Tavrin stopped before its workers finished");
    acp::end_agent_groups();
    flush_and_exit();
  });
  if (deadline) deadline->detach();  // without the thread the exit goes on without a deadline

  std::function<void()> action;
  {
    std::lock_guard lock(slot.mutex);
    action = std::exchange(slot.action, nullptr);
  }
  if (action) action();
  // The adapters run in groups of their own, which the process's end would leave running.
  acp::end_agent_groups();

  BASE_INFO("tavrin::desktop::process_exit", "Tavrin stopped");
  flush_and_exit();
}

void begin_quit(ShutdownSlot& slot, const std::function<void()>& first) {
  QUITTING.store(true);
  exit_now(slot, first);
}

void on_will_terminate(const std::function<void()>& first) { begin_quit(SHUTDOWN_HOOK, first); }

}  // namespace tavrin::desktop::process_exit
