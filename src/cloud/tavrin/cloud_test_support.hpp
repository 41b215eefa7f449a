#pragma once
// What the cloud client's tests share: the service's stand-in, a scratch data folder, TAVRIN_URL
// pointed at the stand-in, and a signed-in account to start from.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "support/cloud_standin.hpp"
#include "support/temp_dir.hpp"
#include "tavrin/account/account.hpp"

namespace tavrin::tavrin::testing {

// Sets an environment variable for the lifetime of the object and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline account::Saved test_account(std::string token = "access-0", std::uint64_t expires_at_ms = 0) {
  return {"client-0", std::move(token), "refresh-0", expires_at_ms, "user@example.com", "Test User", false};
}

class CloudTest : public ::testing::Test {
 protected:
  explicit CloudTest(support::StandInOptions options = {})
      : standin(std::move(options)),
        data_env("TAVRIN_APPLICATION_SUPPORT_DIR", (dir / "data").string()),
        url_env("TAVRIN_URL", standin.url()),
        proxy_env("HTTP_PROXY", std::nullopt),
        proxy_env_lower("http_proxy", std::nullopt),
        no_secret_store_env("DBUS_SESSION_BUS_ADDRESS", "disabled:") {
    account::reload_for_tests();
  }
  ~CloudTest() override { account::reload_for_tests(); }

  // Writes the account file and loads it as the signed-in account.
  void sign_in_as(const account::Saved& saved) {
    ASSERT_TRUE(account::save(saved).has_value());
    account::reload_for_tests();
    ASSERT_TRUE(account::is_signed_in());
  }

  std::filesystem::path data_file(const std::string& name) const { return dir / "data" / name; }

  support::TempDir dir;
  support::CloudStandIn standin;
  ScopedEnv data_env;
  ScopedEnv url_env;
  ScopedEnv proxy_env;
  ScopedEnv proxy_env_lower;
  ScopedEnv no_secret_store_env;
};

}  // namespace tavrin::tavrin::testing
