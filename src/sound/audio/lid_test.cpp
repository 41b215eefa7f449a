#include "audio/lid.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/watch.hpp"
#include "base/log.hpp"
#include "platform/upower.hpp"
#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::audio::lid {
namespace {

bool dbusmock_installed() {
  support::Launch probe;
  probe.program = "/usr/bin/python3";
  probe.args = {"-c", "import dbusmock"};
  return support::run(probe).status == 0;
}

// Runs first: a call that finds no lid installs nothing, so the next test's call still can.
TEST(Lid, WithoutUPowerNoLidAndNothingLogged) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;  // nobody answers for UPower here
  support::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", daemon.address());
  base::log::Capture capture;
  EXPECT_FALSE(is_lid_closed());
  watch([] { ADD_FAILURE() << "no lid to watch"; });
  EXPECT_TRUE(capture.events().empty());
}

TEST(Lid, UPowerLidChangeRaisesTheInputDeviceCounter) {
  if (!support::DbusDaemon::available() || !dbusmock_installed()) GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
  support::DbusDaemon daemon;
  support::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", daemon.address());
  support::Launch mock;
  mock.program = "/usr/bin/python3";
  mock.args = {"-m", "dbusmock", "--system", "--template", "upower"};
  mock.timeout = std::chrono::minutes(1);
  support::Child upower(mock);
  ASSERT_TRUE(support::eventually([] { return platform::upower::lid_is_closed().has_value(); }, std::chrono::seconds(10)))
      << upower.err_so_far();
  EXPECT_FALSE(is_lid_closed());

  // The callback the audio watch installs.
  watch([] { DEVICE_CHANGES.fetch_add(1); });
  const auto before = DEVICE_CHANGES.load();
  support::Launch close_lid;
  close_lid.program = "/usr/bin/dbus-send";
  close_lid.args = {"--system", "--print-reply", "--dest=org.freedesktop.UPower", "/org/freedesktop/UPower",
                    "org.freedesktop.DBus.Properties.Set", "string:org.freedesktop.UPower", "string:LidIsClosed",
                    "variant:boolean:true"};
  const auto sent = support::run(close_lid);
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(support::eventually([&] { return DEVICE_CHANGES.load() > before; }, std::chrono::seconds(1)));
  EXPECT_TRUE(is_lid_closed());
}

}  // namespace
}  // namespace tavrin::audio::lid
