#pragma once
// How the desktop app ends: the shutdown action registered by desktop start-up runs, the workers
// get five seconds, and the process ends with status 0 even when one of them hangs.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace tavrin::desktop::process_exit {

// Set when the exit begins (release); workers read it (acquire) and drop work that would be
// thrown away. Never cleared. Process-wide by design: the exit is the whole process's.
inline std::atomic<bool> EXITING{false};

// Set once (sequentially consistent) when the app starts to quit, never cleared; cloud waits
// read it (acquire) and give up with "Tavrin is quitting". Process-wide by design: any wait in
// any module must see the one quit.
inline std::atomic<bool> QUITTING{false};

// At most one shutdown action, taken out by the exit so that it runs at most once.
struct ShutdownSlot {
  std::mutex mutex;
  std::function<void()> action;

  // Stores `action`; one already there is dropped without running.
  void store(std::function<void()> next) {
    std::lock_guard lock(mutex);
    action = std::move(next);
  }
};
// Process-wide: the platform's will-terminate notification and a lost display reach the exit
// without any handle of the app's.
inline ShutdownSlot SHUTDOWN_HOOK;

inline constexpr std::chrono::seconds EXIT_DEADLINE{5};

// Runs the slot's action (bounded by the deadline) and ends the process with status 0. A call
// while an exit is under way waits for that one to end the process.
// `first`, when given, runs only in the exit that goes on, before the action: what it logs
// comes before the final line even when another exit began at the same moment.
[[noreturn]] void exit_now(ShutdownSlot& slot, const std::function<void()>& first = {});

// The app starts to quit: raises `QUITTING` first, so that every cloud request waiting for its
// turn gives up at once instead of holding the exit, then exits as `exit_now` does.
[[noreturn]] void begin_quit(ShutdownSlot& slot = SHUTDOWN_HOOK, const std::function<void()>& first = {});

// The reaction to the platform's will-terminate notification; `first` as for `exit_now`.
[[noreturn]] void on_will_terminate(const std::function<void()>& first = {});

// Flushes standard output, standard error and the log, and ends the process at once with
// status 0, without exit handlers or destructors.
[[noreturn]] void flush_and_exit();

}  // namespace tavrin::desktop::process_exit
