#include "tavrin/account/account.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "base/log.hpp"
#include "base/wall_clock.hpp"
#include "platform/secret_store.hpp"
#include "support/dbus_daemon.hpp"
#include "support/keyring_session.hpp"
#include "support/silent_service.hpp"
#include "tavrin/cloud_test_support.hpp"

namespace tavrin::tavrin::account {
namespace {

using testing::CloudTest;
using testing::test_account;
using namespace std::chrono_literals;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(AccountRecords, Readers) {
  const auto saved = read_saved(R"({"client_id":"c","access_token":"a"})");
  ASSERT_TRUE(saved.has_value());
  EXPECT_FALSE(saved->refresh_token || saved->email || saved->name);
  EXPECT_EQ(saved->expires_at_ms, 0u);
  EXPECT_NE(read_saved(R"({"client_id":"c"})").error().text().find("missing field `access_token`"), std::string::npos);
  EXPECT_NE(read_saved("5").error().text().find("struct Saved"), std::string::npos) << read_saved("5").error().text();
  EXPECT_FALSE(read_client(R"({"issuer":"i","client_id":"c","port":70000})").has_value());
  EXPECT_EQ(read_client(R"(["i","c",8080])")->port, 8080);
  EXPECT_FALSE(read_tokens(R"({"access_token":"a","expires_in":-1})").has_value());
  EXPECT_FALSE(read_tokens(R"({"access_token":"a","expires_in":1.5})").has_value());
  EXPECT_EQ(read_tokens(R"({"access_token":"a","expires_in":null,"extra":1})")->expires_in, std::nullopt);
  EXPECT_FALSE(read_user_info(R"({"name":null})")->name.has_value());
  EXPECT_FALSE(read_registration(R"({"client_id":"a","client_id":"b"})").has_value());
}

TEST(AccountRecords, SavedFileForm) {
  const auto text = base::json::write_text(Saved{"c", "a", std::nullopt, 5, "e", std::nullopt, false});
  EXPECT_EQ(*text,
            "{\n  \"client_id\": \"c\",\n  \"access_token\": \"a\",\n  \"refresh_token\": null,\n  \"expires_at_ms\": 5,\n"
            "  \"email\": \"e\",\n  \"name\": null\n}");
}

TEST(AccountRecords, ExpiryFromTheLifetime) {
  EXPECT_EQ(expires_at_ms(std::nullopt), 0u);
  const auto before = base::unix_time_ms();
  const auto at = expires_at_ms(3600);
  EXPECT_GE(at, before + 3'600'000);
  EXPECT_LE(at, base::unix_time_ms() + 3'600'000);
  EXPECT_EQ(expires_at_ms(std::numeric_limits<std::uint64_t>::max() / 10), std::numeric_limits<std::uint64_t>::max());
}

TEST(AccountRecords, QueryParameters) {
  const std::string url = "http://127.0.0.1/callback?code2=x&code=first+one%21&code=second&empty=&bare";
  EXPECT_EQ(query_param(url, "code"), "first one!");
  EXPECT_EQ(query_param(url, "empty"), "");
  EXPECT_EQ(query_param(url, "bare"), "");
  EXPECT_EQ(query_param(url, "cod"), std::nullopt);
  EXPECT_EQ(query_param("http://127.0.0.1/callback", "code"), std::nullopt);
}

class AccountTest : public CloudTest {};

TEST_F(AccountTest, SavingIsPrivate) {
  ASSERT_TRUE(save(test_account()).has_value());
  EXPECT_EQ(mode_of(data_file("tavrin-account.json")), 0600u);
  EXPECT_EQ(mode_of(dir / "data"), 0700u);
  EXPECT_EQ(load_saved(), test_account());
  // Nothing but the target is left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "data")) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(AccountTest, ADamagedAccountFileSignsOutAndStays) {
  std::filesystem::create_directories(dir / "data");
  support::write_file(data_file("tavrin-account.json"), "{\"client_id\": ");
  base::log::Capture log;
  reload_for_tests();
  EXPECT_FALSE(is_signed_in());
  EXPECT_EQ(log.find("the saved Tavrin account is unreadable; signed out").size(), 1u);
  EXPECT_EQ(support::read_file(data_file("tavrin-account.json")), "{\"client_id\": ");
  EXPECT_EQ(access_token().error().kind, Failure::Kind::not_signed_in);
}

TEST_F(AccountTest, AMissingFileLogsNothingAndAnEmptyTokenIsNoAccount) {
  base::log::Capture log;
  reload_for_tests();
  EXPECT_FALSE(is_signed_in());
  EXPECT_TRUE(log.events().empty());
  ASSERT_TRUE(save(test_account("")).has_value());
  reload_for_tests();
  EXPECT_FALSE(is_signed_in());
}

TEST_F(AccountTest, RefreshTimingAtTheSixtySecondEdge) {
  sign_in_as(test_account("early", base::unix_time_ms() + 61'000));
  EXPECT_EQ(access_token().value(), "early");
  sign_in_as(test_account("late", base::unix_time_ms() + 60'000));
  EXPECT_NE(access_token().value(), "late");
  sign_in_as(test_account("forever", 0));
  EXPECT_EQ(access_token().value(), "forever");
  EXPECT_EQ(standin.requests("POST", "/api/auth/mcp/token").size(), 1u);
}

TEST_F(AccountTest, ARejectedRefreshSignsOutAndAnUnreachableOneDoesNot) {
  sign_in_as(test_account("old", 1));
  standin.script("POST", "/api/auth/mcp/token", {{{"status", 503}}});
  const auto kept = access_token();
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().text(), "Tavrin's sign-in service answered HTTP 503");
  EXPECT_TRUE(is_signed_in());

  standin.script("POST", "/api/auth/mcp/token", {{{"status", 400}, {"json", {{"error", "invalid_grant"}}}}});
  base::log::Capture log;
  const auto expired = access_token();
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().kind, Failure::Kind::sign_in_expired);
  EXPECT_FALSE(is_signed_in());
  EXPECT_FALSE(std::filesystem::exists(data_file("tavrin-account.json")));
  const auto warned = log.find("Tavrin refused the refresh token; signing out");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("reason"), "invalid_grant");
}

TEST_F(AccountTest, TwoRejectionsOfOneTokenCauseOneRefresh) {
  sign_in_as(test_account("shared"));
  standin.script("POST", "/api/auth/mcp/token", {{{"delay_ms", 300}}});
  Result<std::string> first = std::unexpected(Failure("unset"));
  Result<std::string> second = std::unexpected(Failure("unset"));
  {
    std::jthread a([&] { first = token_rejected("shared"); });
    // The first refresh is under way (the stand-in holds its answer) before the second rejection.
    ASSERT_TRUE(support::eventually([&] { return !standin.requests("POST", "/api/auth/mcp/token").empty(); }));
    std::jthread b([&] { second = token_rejected("shared"); });
  }
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(standin.requests("POST", "/api/auth/mcp/token").size(), 1u);
}

TEST_F(AccountTest, ARefreshThatEndsAfterSignOutWritesNothingBack) {
  sign_in_as(test_account("old", 1));
  standin.script("POST", "/api/auth/mcp/token", {{{"delay_ms", 500}}});
  Result<std::string> refreshed = std::unexpected(Failure("unset"));
  {
    std::jthread refreshing([&] { refreshed = access_token(); });
    ASSERT_TRUE(support::eventually([&] { return !standin.requests("POST", "/api/auth/mcp/token").empty(); }));
    sign_out();
  }
  EXPECT_FALSE(refreshed.has_value());
  EXPECT_FALSE(is_signed_in());
  EXPECT_FALSE(std::filesystem::exists(data_file("tavrin-account.json")));
}

TEST_F(AccountTest, ARefreshThatEndsAfterAnotherSignInKeepsTheNewAccount) {
  sign_in_as(test_account("old", 1));
  standin.script("POST", "/api/auth/mcp/token", {{{"delay_ms", 500}}});
  Result<std::string> refreshed = std::unexpected(Failure("unset"));
  const Saved other{"client-9", "someone-else", std::nullopt, 0, "other@example.com", std::nullopt, false};
  {
    std::jthread refreshing([&] { refreshed = access_token(); });
    ASSERT_TRUE(support::eventually([&] { return !standin.requests("POST", "/api/auth/mcp/token").empty(); }));
    sign_out();
    sign_in_as(other);
  }
  EXPECT_FALSE(refreshed.has_value());
  EXPECT_EQ(load_saved(), other);
  EXPECT_EQ(access_token().value(), "someone-else");
}

TEST_F(AccountTest, StatesAndSignOut) {
  EXPECT_TRUE(std::holds_alternative<SignedOut>(state()));
  sign_in_as(test_account());
  const auto signed_in = std::get<SignedIn>(state());
  EXPECT_EQ(signed_in.email, "user@example.com");
  base::log::Capture log;
  sign_out();
  EXPECT_TRUE(std::holds_alternative<SignedOut>(state()));
  EXPECT_EQ(log.find("signed out of Tavrin").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(data_file("tavrin-account.json")));
}

}  // namespace
}  // namespace tavrin::tavrin::account

namespace tavrin::tavrin::account {
namespace {

TEST_F(AccountTest, WithoutASecretStoreTheTokensStayInThePrivateFileWithOneWarning) {
  base::log::Capture log;
  ASSERT_TRUE(save(test_account()).has_value());
  ASSERT_TRUE(save(test_account("access-1")).has_value());
  EXPECT_EQ(log.find("no secret store answered; the Tavrin sign-in is kept in the private account file").size(), 1u);
  EXPECT_NE(support::read_file(data_file("tavrin-account.json")).find("access-1"), std::string::npos);
  EXPECT_EQ(mode_of(data_file("tavrin-account.json")), 0600u);
}

TEST_F(AccountTest, ABusWithoutASecretServiceFallsBackToThePrivateFile) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon bus;  // no service files: nothing is started for the Secret Service's name
  testing::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  base::log::Capture log;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(save(test_account()).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(log.find("no secret store answered; the Tavrin sign-in is kept in the private account file").size(), 1u);
  EXPECT_NE(support::read_file(data_file("tavrin-account.json")).find("access-0"), std::string::npos);
  reload_for_tests();
  EXPECT_EQ(access_token().value(), "access-0");
}

// The GNOME keyring answering as the Secret Service on a private session bus.
class SecretStoreTest : public AccountTest {
 protected:
  void SetUp() override {
    if (!support::KeyringSession::available()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
    keyring.emplace();
  }

  std::optional<support::KeyringSession> keyring;
};

TEST_F(SecretStoreTest, TokensLiveInTheSecretStoreAndNotInTheFile) {
  // The keyring takes a moment to claim its name on the bus.
  ASSERT_TRUE(support::eventually([&] {
    reload_for_tests();
    return save(test_account()).has_value() &&
           support::read_file(data_file("tavrin-account.json")).find("tokens_in_secret_store") != std::string::npos;
  }, std::chrono::seconds(20)));
  const std::string file = support::read_file(data_file("tavrin-account.json"));
  EXPECT_EQ(file.find("access-0"), std::string::npos) << file;
  EXPECT_EQ(file.find("refresh-0"), std::string::npos) << file;
  reload_for_tests();
  EXPECT_EQ(load_saved(), test_account());
  EXPECT_EQ(access_token().value(), "access-0");
  sign_out();
  support::write_file(data_file("tavrin-account.json"), file);
  base::log::Capture log;
  reload_for_tests();
  EXPECT_FALSE(is_signed_in());  // the tokens went with the sign-out
  EXPECT_EQ(log.find("could not read the Tavrin sign-in from the secret store; signed out").size(), 1u);
}

// A keyring that takes every call and answers none, as a locked one does while its unlock prompt
// waits for nobody: the sign-in is read and saved all the same, as without a secret store.
class SilentKeyringTest : public AccountTest {
 protected:
  void SetUp() override {
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus.emplace();
    bus_env.emplace("DBUS_SESSION_BUS_ADDRESS", bus->address());
    platform::secret_store::set_answer_wait(200ms);
    keyring.emplace(bus->address(), "org.freedesktop.secrets");
  }
  void TearDown() override {
    // The calls left waiting end with the bus's error once the keyring goes. They must have ended
    // before the bus does: the session bus closing under a call ends the process.
    keyring.reset();
    EXPECT_TRUE(support::eventually([] {
      auto again = platform::secret_store::lookup("tavrin-account");
      return again.has_value() || (again.error() != "the secret store has not answered an earlier request yet" &&
                                   again.error() != "the secret store did not answer in time");
    }));
    platform::secret_store::set_answer_wait(platform::secret_store::DEFAULT_ANSWER_WAIT);
  }

  std::optional<support::DbusDaemon> bus;
  std::optional<testing::ScopedEnv> bus_env;
  std::optional<support::SilentService> keyring;
};

TEST_F(SilentKeyringTest, SignInIsReadAndSavedWithoutWaitingForIt) {
  const auto started = std::chrono::steady_clock::now();
  // A sign-in kept in the keyring: unreadable now, so signed out, with one warning.
  Saved in_keyring = test_account();
  in_keyring.access_token.clear();
  in_keyring.refresh_token.reset();
  in_keyring.tokens_in_secret_store = true;
  ASSERT_TRUE(write_file(data_file("tavrin-account.json"), base::json::write_text(in_keyring).value()).has_value());
  {
    base::log::Capture log;
    reload_for_tests();
    EXPECT_FALSE(is_signed_in());
    EXPECT_EQ(log.find("could not read the Tavrin sign-in from the secret store; signed out").size(), 1u);
  }

  // Saving falls back to the private file, with one warning for both saves.
  base::log::Capture log;
  ASSERT_TRUE(save(test_account()).has_value());
  ASSERT_TRUE(save(test_account("access-1")).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(log.find("no secret store answered; the Tavrin sign-in is kept in the private account file").size(), 1u);
  const std::string file = support::read_file(data_file("tavrin-account.json"));
  EXPECT_NE(file.find("access-1"), std::string::npos);
  EXPECT_EQ(file.find("tokens_in_secret_store"), std::string::npos) << file;
  EXPECT_EQ(mode_of(data_file("tavrin-account.json")), 0600u);
  reload_for_tests();
  EXPECT_EQ(access_token().value(), "access-1");
}

}  // namespace
}  // namespace tavrin::tavrin::account
