#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/silent_service.hpp"

namespace platform::secret_store {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoAnswer = "the secret store did not answer in time";
constexpr std::string_view kEarlierCall = "the secret store has not answered an earlier request yet";

// A Secret Service that takes every call and answers none, as a locked keyring does while its
// unlock prompt waits. libsecret alone would hold each call for the bus's 25 s time-out, or for
// as long as the prompt stays unanswered.
TEST(SecretStoreSilence, AStoreThatNeverAnswersHoldsNoCallerLong) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon bus;
  support::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  set_answer_wait(200ms);
  std::optional<support::SilentService> keyring(std::in_place, bus.address(), "org.freedesktop.secrets");

  const auto started = std::chrono::steady_clock::now();
  auto stored = store("tavrin-test", "Tavrin test", "secret");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), kNoAnswer);
  // The store call still waits on the keyring: the next calls give up at once instead of waiting
  // behind it.
  auto found = lookup("tavrin-test");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), kEarlierCall);
  auto cleared = clear("tavrin-test");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), kEarlierCall);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // Once the keyring goes, the calls left waiting end with the bus's error and calls answer again.
  keyring.reset();
  EXPECT_TRUE(support::eventually([] {
    auto again = lookup("tavrin-test");
    return again.has_value() || (again.error() != kEarlierCall && again.error() != kNoAnswer);
  }, 30s));
  set_answer_wait(DEFAULT_ANSWER_WAIT);
}

}  // namespace
}  // namespace platform::secret_store
