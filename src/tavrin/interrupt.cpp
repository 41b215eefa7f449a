#include "tavrin/interrupt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/thread.hpp"
#include "tavrin/stop.hpp"

namespace tavrin {

namespace {

int wake_write_fd = -1;
std::atomic<bool> installed{false};

// Only async-signal-safe work here: one byte into the pipe, errno kept.
void on_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(wake_write_fd, &byte, 1);
  errno = saved;
}

bool wake_on(int signal) {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

base::Result<void> install_interrupt_handler() {
  if (installed.exchange(true)) return std::unexpected(base::Report("the interrupt handler is already installed"));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(base::errno_report("could not create the interrupt pipe"));
  wake_write_fd = fds[1];
  ::fcntl(wake_write_fd, F_SETFL, O_NONBLOCK);  // a burst of signals must never block the handler

  const int read_fd = fds[0];
  auto thread = base::try_spawn("ctrl-c", [read_fd] {
    char byte;
    for (;;) {
      const ssize_t n = ::read(read_fd, &byte, 1);
      if (n == 1) {
        STOP_REQUESTED.store(true);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  });
  if (!thread) return std::unexpected(std::move(thread.error()).context("could not start the interrupt thread"));
  thread->detach();

  if (!wake_on(SIGINT)) return std::unexpected(base::errno_report("could not register the interrupt handler"));
  return {};
}

base::Result<void> stop_on_terminate() {
  if (!installed.load()) return std::unexpected(base::Report("the interrupt handler is not installed"));
  if (!wake_on(SIGTERM)) return std::unexpected(base::errno_report("could not register the terminate handler"));
  return {};
}

}  // namespace tavrin
