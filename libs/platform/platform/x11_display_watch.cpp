#include "platform/x11_display_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "base/fd.hpp"
#include "base/thread.hpp"
#include "platform/x11_connection.hpp"

namespace platform::x11 {
namespace {

class RandrWatch final : public DisplayWatch {
 public:
  RandrWatch(DisplayPtr display, int event_base, base::Fd stop_fd, std::function<void()> changed)
      : display_(std::move(display)), event_base_(event_base), stop_fd_(std::move(stop_fd)), changed_(std::move(changed)) {}

  base::Result<void> start() {
    auto thread = base::try_spawn("x11-display-watch", [this] { run(); });
    if (!thread) return std::unexpected(thread.error());
    thread_ = std::move(*thread);
    return {};
  }

  ~RandrWatch() override {
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    ::Display* d = display_.get();
    const int x_fd = ConnectionNumber(d);
    while (true) {
      // Notices already read into Xlib's queue are taken before waiting on the socket again.
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == event_base_ + RRScreenChangeNotify) {
          XRRUpdateConfiguration(&event);
          changed_();
        }
      }
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      // A connection the server closed has nothing more to tell.
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return;
    }
  }

  DisplayPtr display_;
  int event_base_ = 0;
  base::Fd stop_fd_;
  std::function<void()> changed_;
  std::jthread thread_;
};

}  // namespace

base::Result<std::unique_ptr<DisplayWatch>> watch_display_changes(std::function<void()> changed) {
  auto display = open_display();
  if (!display) return std::unexpected(display.error());
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display->get(), &event_base, &error_base))
    return std::unexpected(base::Report("the X server has no RandR extension"));
  XRRSelectInput(display->get(), DefaultRootWindow(display->get()), RRScreenChangeNotifyMask);
  XFlush(display->get());
  base::Fd stop_fd(::eventfd(0, EFD_CLOEXEC));
  if (!stop_fd) return std::unexpected(base::Report("could not make the display watch's stop signal"));
  auto watch = std::make_unique<RandrWatch>(std::move(*display), event_base, std::move(stop_fd), std::move(changed));
  if (auto started = watch->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<DisplayWatch>(std::move(watch));
}

}  // namespace platform::x11
