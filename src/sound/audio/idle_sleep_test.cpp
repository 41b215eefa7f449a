#include "audio/idle_sleep.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/recording_environment.hpp"
#include "base/log.hpp"
#include "support/dbus_daemon.hpp"
#include "support/logind_standin.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::audio::idle_sleep {
namespace {

TEST(IdleSleep, WithoutLogindOneWarningAndAnEmptyGuard) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;  // a bus on which nobody answers for logind
  support::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", daemon.address());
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

TEST(IdleSleep, OverlappingRecordingsShareOneLockAMeetingHoldsItsOwn) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;
  support::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", daemon.address());
  support::FakeLogind logind(daemon.address());
  namespace env = recording_environment;
  auto tx = env::start_worker(env::Surroundings{nullptr, nullptr, [] { return prevent_idle_sleep(); }, nullptr});
  ASSERT_TRUE(tx);
  const auto handled = [&] {
    auto [done_tx, done_rx] = base::oneshot<bool>();
    auto shared = std::make_shared<base::OneshotSender<bool>>(std::move(done_tx));
    (void)tx->send(env::End{false, env::Behaviour::do_nothing, [shared] { (void)std::move(*shared).send(true); }});
    (void)done_rx.recv();
  };
  (void)tx->send(env::Begin{true, env::Behaviour::do_nothing});
  (void)tx->send(env::Begin{true, env::Behaviour::do_nothing});
  handled();
  EXPECT_EQ(logind.calls(), std::vector<std::string>{"idle|Tavrin|Tavrin intentional recording|block"});
  auto meeting = prevent_idle_sleep();
  EXPECT_TRUE(meeting.holds());
  EXPECT_EQ(logind.calls().size(), 2U);
  (void)tx->send(env::End{true, env::Behaviour::do_nothing, nullptr});
  handled();
  EXPECT_FALSE(logind.released(0));
  (void)tx->send(env::End{true, env::Behaviour::do_nothing, nullptr});
  handled();
  EXPECT_TRUE(support::eventually([&] { return logind.released(0); }, std::chrono::milliseconds(5000)));
  EXPECT_FALSE(logind.released(1));
  meeting.release();
  EXPECT_TRUE(support::eventually([&] { return logind.released(1); }, std::chrono::milliseconds(5000)));
  tx.reset();
  EXPECT_TRUE(env::wait_for_workers(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tavrin::audio::idle_sleep
