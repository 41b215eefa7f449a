#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <cstring>

#include "support/dbus_daemon.hpp"
#include "support/keyring_session.hpp"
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

namespace platform::secret_store {
namespace {

class BinarySecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::KeyringSession::available()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
    keyring_.emplace();
    // The keyring takes a moment to claim its name on the bus.
    std::string last;
    ASSERT_TRUE(support::eventually([&] {
      auto found = lookup_binary(item_);
      if (!found) last = found.error().text;
      return found.has_value();
    }, std::chrono::seconds(30))) << last;
  }

  std::optional<support::KeyringSession> keyring_;
  BinaryItem item_{"app.tavrin.Test.voiceprints", "/data/Tavrin"};
};

TEST_F(BinarySecrets, BytesGoWholeUnderTheirServiceAndAccount) {
  const unsigned char raw[] = {0x00, 0x01, 0x00, 0xff, 0x7f, 0x00};
  const SecretBytes secret(raw, sizeof raw);
  ASSERT_TRUE(store_binary(item_, "Tavrin test key", secret));
  auto found = lookup_binary(item_);
  ASSERT_TRUE(found && *found);
  ASSERT_EQ((*found)->size(), sizeof raw);
  EXPECT_EQ(std::memcmp((*found)->data(), raw, sizeof raw), 0);

  // Another account is another item; the same attributes replace the secret.
  auto other = lookup_binary({item_.service, "/data/Other"});
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  const unsigned char next[] = {9, 9};
  ASSERT_TRUE(store_binary(item_, "Tavrin test key", SecretBytes(next, sizeof next)));
  EXPECT_EQ(lookup_binary(item_).value()->size(), 2u);

  // secret-tool finds it by the schema's attributes.
  if (auto tool = support::find_program("secret-tool")) {
    auto listed = support::run({.program = *tool, .args = {"search", "--all", "service", item_.service}});
    EXPECT_NE((listed.out + listed.err).find("attribute.account = /data/Tavrin"), std::string::npos) << listed.out << listed.err;
  }

  ASSERT_TRUE(clear_binary(item_));
  EXPECT_FALSE(lookup_binary(item_).value());
  EXPECT_TRUE(clear_binary(item_));  // nothing left to clear
}

TEST(BinarySecretsWithoutBus, FailWithNoSessionBus) {
  support::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  auto found = lookup_binary({"s", "a"});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text, "no session bus");
  auto stored = store_binary({"s", "a"}, "l", SecretBytes(4));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text, "no session bus");
}

}  // namespace
}  // namespace platform::secret_store
