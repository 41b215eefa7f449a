#include "platform/logind.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "support/dbus_daemon.hpp"
#include "support/process.hpp"

namespace platform::logind {
namespace {

// A stand-in for logind's Inhibit: it hands out the writing end of a pipe and keeps the reading
// end, which reports hang-up once the lock is given back.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    EXPECT_GE(sd_bus_start(bus_), 0);
    EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       kVtable, this), 0);
    EXPECT_GE(sd_bus_request_name(bus_, "org.freedesktop.login1", 0), 0);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~FakeLogind() {
    thread_.request_stop();
    thread_.join();
    sd_bus_flush_close_unref(bus_);
    for (int fd : kept_) ::close(fd);
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool released(std::size_t lock) {
    std::lock_guard guard(mutex_);
    pollfd fd{kept_.at(lock), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP) != 0;
  }

 private:
  static int inhibit(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(data);
    const char *what, *who, *why, *mode;
    if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
      self->kept_.push_back(ends[0]);
    }
    const int sent = sd_bus_reply_method_return(message, "h", ends[1]);
    ::close(ends[1]);
    return sent;
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<int> kept_;
  std::jthread thread_;
};

TEST(Logind, InhibitorLockHeldUntilReleased) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address().c_str(), 1);
  FakeLogind logind(daemon.address());
  auto lock = inhibit("idle", "Tavrin", "Tavrin intentional recording", "block");
  ASSERT_TRUE(lock) << lock.error().alternate();
  EXPECT_EQ(logind.calls(), std::vector<std::string>{"idle|Tavrin|Tavrin intentional recording|block"});
  EXPECT_FALSE(logind.released(0));
  release(*lock);
  // The bus daemon lets go of its copies of the descriptor in its own time.
  EXPECT_TRUE(support::eventually([&] { return logind.released(0); }, std::chrono::milliseconds(5000)));
}

TEST(Logind, NoLogindIsAnError) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address().c_str(), 1);
  auto lock = inhibit("idle", "Tavrin", "why", "block");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(), "logind refused the inhibitor lock");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  EXPECT_FALSE(inhibit("idle", "Tavrin", "why", "block"));
}

}  // namespace
}  // namespace platform::logind
