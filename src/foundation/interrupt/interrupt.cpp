#include "interrupt/interrupt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::interrupt {

namespace {

// A signal handler reaches no owned state: the one process-wide value it needs is the pipe it
// writes to, and the thread "ctrl-c" turns that byte into the run mode's own stop flag.
int wake_write_fd = -1;
// Signal dispositions are the process's, so the handler can be installed once per process.
std::atomic<bool> installed{false};

// What the handler tells the thread: the signal and the process that sent it, for the log.
struct Arrival {
  int signal = 0;
  pid_t sender = 0;
};

// Only async-signal-safe work here: one record into the pipe (smaller than PIPE_BUF, so written
// whole), errno kept.
void on_signal(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  const Arrival arrival{signal, info != nullptr ? info->si_pid : 0};
  (void)!::write(wake_write_fd, &arrival, sizeof arrival);
  errno = saved;
}

bool wake_on(int signal) {
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  return ::sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

base::Result<void> install_interrupt_handler(std::shared_ptr<std::atomic<bool>> stop, std::function<void()> after_stop) {
  if (installed.exchange(true)) return std::unexpected(base::Report("the interrupt handler is already installed"));
  auto pipe = base::file::pipe();
  if (!pipe) return std::unexpected(pipe.error().report("could not create the interrupt pipe"));
  // The write end belongs to the signal handler for the rest of the process.
  wake_write_fd = pipe->write.release();
  ::fcntl(wake_write_fd, F_SETFL, O_NONBLOCK);  // a burst of signals must never block the handler

  auto thread = base::try_spawn("ctrl-c", [read_end = std::move(pipe->read), stop = std::move(stop),
                                           after_stop = std::move(after_stop)] {
    Arrival arrival;
    while (true) {
      const auto n = base::file::read_some(read_end.get(), std::span(reinterpret_cast<char*>(&arrival), sizeof arrival));
      if (!n || *n != sizeof arrival) return;
      // A stop nobody expected is found by this line: which signal, and who sent it.
      BASE_INFO("tavrin::interrupt", "stopping on a signal", {"signal", ::sigabbrev_np(arrival.signal)},
                {"sender_pid", static_cast<std::int64_t>(arrival.sender)});
      stop->store(true);
      if (after_stop) after_stop();
    }
  });
  if (!thread) return std::unexpected(std::move(thread.error()).context("could not start the interrupt thread"));
  thread->detach();

  if (!wake_on(SIGINT)) return std::unexpected(base::errno_report("could not register the interrupt handler"));
  return {};
}

base::Result<void> stop_on_terminate() {
  if (!installed.load()) return std::unexpected(base::Report("the interrupt handler is not installed"));
  if (!wake_on(SIGTERM) || !wake_on(SIGHUP)) return std::unexpected(base::errno_report("could not register the terminate handler"));
  return {};
}

}  // namespace tavrin::interrupt
