#include "platform/logind.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/dbus_daemon.hpp"
#include "support/logind_standin.hpp"
#include "support/process.hpp"

namespace platform::logind {
namespace {

TEST(Logind, InhibitorLockHeldUntilReleased) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon.address().c_str(), 1);
  support::FakeLogind logind(daemon.address());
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
