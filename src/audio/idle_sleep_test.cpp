#include "audio/idle_sleep.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log.hpp"
#include "support/dbus_daemon.hpp"

namespace tavrin::audio::idle_sleep {
namespace {

TEST(IdleSleep, WithoutLogindOneWarningAndAnEmptyGuard) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;  // a bus on which nobody answers for logind
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address().c_str(), 1);
  base::log::Capture capture;
  auto first = prevent_idle_sleep();
  auto second = prevent_idle_sleep();
  EXPECT_FALSE(first.holds());
  EXPECT_FALSE(second.holds());
  first.release();
  first.release();  // silent
  const auto warnings = capture.find("could not prevent idle system sleep");
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[0].level, base::log::Level::warn);
  EXPECT_EQ(warnings[1].level, base::log::Level::debug);
}

}  // namespace
}  // namespace tavrin::audio::idle_sleep
