#include "platform/power_profiles.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <string>

#include "base/thread.hpp"
#include "support/dbus_daemon.hpp"

namespace platform::power_profiles {
namespace {

// The daemon's ActiveProfile on a test's bus, under its Debian 12 name.
class FakeDaemon {
 public:
  FakeDaemon(const std::string& address, std::string profile) : profile_(std::move(profile)) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ok_ = sd_bus_start(bus_) >= 0 &&
          sd_bus_add_object_vtable(bus_, nullptr, "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles", kVtable,
                                   this) >= 0 &&
          sd_bus_request_name(bus_, "net.hadess.PowerProfiles", 0) >= 0;
    thread_ = base::spawn("profiles-standin", [this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~FakeDaemon() {
    thread_.request_stop();
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }

 private:
  static int get(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<FakeDaemon*>(data)->profile_.c_str());
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("ActiveProfile", "s", FakeDaemon::get, 0, 0),
      SD_BUS_VTABLE_END,
  };
  sd_bus* bus_ = nullptr;
  std::string profile_;
  bool ok_ = false;
  std::jthread thread_;
};

TEST(PowerProfiles, PowerSaverIsLowPowerAndNoDaemonIsNot) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  for (const auto& [profile, saver] : {std::pair{"power-saver", true}, std::pair{"balanced", false}}) {
    support::DbusDaemon bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeDaemon daemon(bus.address(), profile);
    ASSERT_TRUE(daemon.ok());
    EXPECT_EQ(power_saver(), saver) << profile;
  }
  support::DbusDaemon empty;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", empty.address().c_str(), 1);
  EXPECT_FALSE(power_saver()) << "no daemon on the bus";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  EXPECT_FALSE(power_saver()) << "no system bus";
}

}  // namespace
}  // namespace platform::power_profiles
