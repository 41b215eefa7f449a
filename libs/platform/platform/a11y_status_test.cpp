#include "platform/a11y_status.hpp"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/thread.hpp"
#include "support/dbus_daemon.hpp"
#include "support/scoped_env.hpp"

namespace platform::a11y_status {
namespace {

// The accessibility bus launcher's status object on a test's bus, with a fixed IsEnabled.
class FakeA11yLauncher {
 public:
  FakeA11yLauncher(const std::string& address, bool enabled) : enabled_(enabled) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/a11y/bus", "org.a11y.Status", kVtable, &enabled_) < 0 ||
        sd_bus_request_name(bus_, "org.a11y.Bus", 0) < 0) {
      sd_bus_flush_close_unref(bus_);
      throw std::runtime_error("the launcher stand-in could not take its name");
    }
    thread_ = base::spawn("a11y-standin", [this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~FakeA11yLauncher() {
    thread_.request_stop();
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  FakeA11yLauncher(const FakeA11yLauncher&) = delete;
  FakeA11yLauncher& operator=(const FakeA11yLauncher&) = delete;

 private:
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("IsEnabled", "b", nullptr, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END,
  };
  int enabled_;  // the property reads the int at the object's address (offset 0)
  sd_bus* bus_ = nullptr;
  std::jthread thread_;
};

TEST(A11yStatus, ReadsTheLaunchersSwitchOrFailsWithoutOne) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;
  support::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  // No launcher on the bus: an error, not a guess.
  const auto none = toolkit_accessibility();
  ASSERT_FALSE(none.has_value());
  EXPECT_LT(none.error(), 0);
  for (const bool enabled : {false, true}) {
    FakeA11yLauncher launcher(daemon.address(), enabled);
    const auto read = toolkit_accessibility();
    ASSERT_TRUE(read.has_value()) << enabled << ": " << read.error();
    EXPECT_EQ(*read, enabled);
  }
  support::ScopedEnv nowhere("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_FALSE(toolkit_accessibility().has_value());
}

}  // namespace
}  // namespace platform::a11y_status
