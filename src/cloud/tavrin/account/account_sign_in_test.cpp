#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "desktop/open_path.hpp"
#include "net/http.hpp"
#include "tavrin/account/account.hpp"
#include "support/raw_http.hpp"
#include "tavrin/cloud_test_support.hpp"

namespace tavrin::tavrin::account {
namespace {

using testing::CloudTest;
using namespace std::chrono_literals;

std::uint16_t port_of(std::string_view url) {
  const auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(std::string(url.substr(colon + 1))));
}

std::string get(std::uint16_t port, const std::string& target) {
  return support::raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// The callback target with the service's own code and the state of `authorize`.
std::string callback_target(std::string_view authorize, std::string_view extra_query = {}) {
  const std::string redirect = query_param(authorize, "redirect_uri").value();
  const std::string path = redirect.substr(redirect.find("/callback"));
  if (!extra_query.empty()) return path + "?" + std::string(extra_query);
  return path + "?code=code-7&state=" + query_param(authorize, "state").value();
}

// A browser that runs the test's steps on its own thread once the app opens an address.
class FakeBrowser {
 public:
  using Steps = std::function<void(const std::string& authorize)>;
  explicit FakeBrowser(Steps steps)
      : opener_([this, steps = std::move(steps)](std::string_view target) -> base::Result<void> {
          std::string address(target);
          {
            const std::scoped_lock lock(mutex_);
            opened_.push_back(address);
          }
          threads_.emplace_back([steps, address] { steps(address); });
          return {};
        }) {}
  ~FakeBrowser() { finish(); }
  // Waits until the browser's steps are done.
  void finish() { threads_.clear(); }

  std::vector<std::string> opened() {
    const std::scoped_lock lock(mutex_);
    return opened_;
  }
 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::jthread> threads_;
  desktop::ScopedOpener opener_;
};

class SignInTest : public CloudTest {
 protected:
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(SignInTest, TheBrowserSignInRegistersExchangesAndSaves) {
  std::string icon, page;
  FakeBrowser browser([&](const std::string& authorize) {
    const std::string redirect = *query_param(authorize, "redirect_uri");
    const auto app_port = port_of(redirect.substr(0, redirect.find("/callback")));
    icon = get(app_port, "/favicon.ico");
    // The service's page sends the browser back with its code and the state.
    const std::string service = get(port_of(standin.url()), authorize.substr(standin.url().size()));
    const auto at = service.find("Location: ");
    ASSERT_NE(at, std::string::npos) << service;
    const std::string location = service.substr(at + 10, service.find("\r\n", at) - at - 10);
    page = get(app_port, location.substr(location.find("/callback")));
  });
  base::log::Capture log;
  const auto signed_in = sign_in(cancel);
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error().text();
  browser.finish();

  EXPECT_EQ(icon, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(icon.size(), 64u);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
  EXPECT_NE(page.find("<title>Signed in · Tavrin</title>"), std::string::npos);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);

  const auto opened = browser.opened();
  ASSERT_EQ(opened.size(), 1u);
  const std::string& authorize = opened[0];
  EXPECT_TRUE(authorize.starts_with(standin.url() + "/api/auth/mcp/authorize?response_type=code&client_id=client-1&"));
  EXPECT_NE(authorize.find("&scope=openid+profile+email+offline_access+tts+asr&"), std::string::npos);
  EXPECT_TRUE(authorize.ends_with("&prompt=consent"));
  EXPECT_EQ(query_param(authorize, "state")->size(), 22u);
  const std::string challenge = *query_param(authorize, "code_challenge");

  const auto registered = standin.requests("POST", "/api/auth/mcp/register");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0]["json"]["redirect_uris"][0], *query_param(authorize, "redirect_uri"));
  EXPECT_EQ(registered[0]["json"]["token_endpoint_auth_method"], "none");

  const auto exchanged = standin.requests("POST", "/api/auth/mcp/token");
  ASSERT_EQ(exchanged.size(), 1u);
  EXPECT_EQ(support::form_value(exchanged[0], "grant_type"), "authorization_code");
  EXPECT_EQ(support::form_value(exchanged[0], "code"), "code-2");
  const std::string verifier = support::form_value(exchanged[0], "code_verifier").value();
  EXPECT_EQ(verifier.size(), 43u);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  EXPECT_EQ(client::base64url(digest), challenge);
  EXPECT_EQ(support::header(standin.requests("GET", "/api/auth/mcp/userinfo").at(0), "Authorization"),
            "Bearer access-3");

  const auto saved = load_saved().value();
  EXPECT_EQ(saved.client_id, "client-1");
  EXPECT_EQ(saved.email, "user@example.com");
  const auto registration = read_client(support::read_file(data_file("tavrin-client.json"))).value();
  EXPECT_EQ(registration.issuer, standin.url());
  EXPECT_EQ(registration.client_id, "client-1");
  EXPECT_EQ(std::get<SignedIn>(state()).name, "Test User");
  EXPECT_EQ(log.find("signed in to Tavrin").size(), 1u);

  // A second sign-in reuses the saved registration on its port.
  sign_out();
  FakeBrowser again([&](const std::string& address) {
    const std::string redirect = *query_param(address, "redirect_uri");
    get(port_of(redirect.substr(0, redirect.find("/callback"))), callback_target(address));
  });
  ASSERT_TRUE(sign_in(cancel).has_value());
  EXPECT_EQ(standin.requests("POST", "/api/auth/mcp/register").size(), 1u);
  EXPECT_EQ(*query_param(again.opened().at(0), "redirect_uri"), *query_param(authorize, "redirect_uri"));
}

TEST_F(SignInTest, CallbackFailures) {
  struct Case {
    const char* name;
    const char* query;  // none: the right state with a code
    const char* error;
  };
  const Case cases[] = {
      {"wrong state", "code=c&state=wrong", "the sign-in came back for another request; try again"},
      {"missing state", "code=c", "the sign-in came back for another request; try again"},
      {"declined", "error=access_denied&state={state}", "the sign-in was declined"},
      {"other error", "error=server_error&error_description=went+away&state={state}",
       "Tavrin's sign-in failed: server_error went away"},
      {"error without description", "error=server_error&state={state}", "Tavrin's sign-in failed: server_error"},
      {"neither code nor error", "state={state}", "Tavrin's sign-in failed: no code"},
  };
  for (const auto& c : cases) {
    std::string page;
    FakeBrowser browser([&](const std::string& authorize) {
      std::string query = c.query;
      if (const auto at = query.find("{state}"); at != std::string::npos) {
        query.replace(at, 7, *query_param(authorize, "state"));
      }
      const std::string redirect = *query_param(authorize, "redirect_uri");
      page = get(port_of(redirect.substr(0, redirect.find("/callback"))), callback_target(authorize, query));
    });
    const auto result = sign_in(cancel);
    browser.finish();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().text(), c.error) << c.name;
    EXPECT_NE(page.find("<h1>Sign-in failed</h1>"), std::string::npos) << c.name;
    EXPECT_EQ(std::get<Failed>(state()).error, c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(data_file("tavrin-client.json"))) << c.name;
  }
}

TEST_F(SignInTest, ARefusedCodeExchangeFailsAfterTheSuccessPage) {
  standin.script("POST", "/api/auth/mcp/token", {{{"status", 400}, {"json", {{"error_description", "code used"}}}}});
  std::string page;
  FakeBrowser browser([&](const std::string& authorize) {
    const std::string redirect = *query_param(authorize, "redirect_uri");
    page = get(port_of(redirect.substr(0, redirect.find("/callback"))), callback_target(authorize));
  });
  const auto result = sign_in(cancel);
  browser.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "Tavrin refused the sign-in: code used");
  EXPECT_NE(page.find("<h1>Signed in</h1>"), std::string::npos);
  EXPECT_FALSE(is_signed_in());
}

TEST_F(SignInTest, AProfileFailureStillSignsIn) {
  standin.script("GET", "/api/auth/mcp/userinfo", {{{"status", 500}}});
  FakeBrowser browser([&](const std::string& authorize) {
    const std::string redirect = *query_param(authorize, "redirect_uri");
    get(port_of(redirect.substr(0, redirect.find("/callback"))), callback_target(authorize));
  });
  base::log::Capture log;
  ASSERT_TRUE(sign_in(cancel).has_value());
  const auto signed_in = std::get<SignedIn>(state());
  EXPECT_FALSE(signed_in.email || signed_in.name);
  const auto warned = log.find("could not read the Tavrin profile");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "Tavrin's profile answered HTTP 500");
}

TEST_F(SignInTest, AnOverlongRequestLineIsDroppedAndTheWaitGoesOn) {
  std::string overlong, page;
  FakeBrowser browser([&](const std::string& authorize) {
    const std::string redirect = *query_param(authorize, "redirect_uri");
    const auto port = port_of(redirect.substr(0, redirect.find("/callback")));
    overlong = support::raw_exchange(port, "GET /callback?code=" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n");
    support::raw_exchange(port, "GARBAGE\r\n\r\n");  // no target: closed without an answer
    page = get(port, callback_target(authorize));
  });
  ASSERT_TRUE(sign_in(cancel).has_value());
  browser.finish();
  EXPECT_EQ(overlong, "");
  EXPECT_NE(page.find("<h1>Signed in</h1>"), std::string::npos);
}

TEST_F(SignInTest, CancelEndsTheWaitWithoutAFailureKept) {
  FakeBrowser browser([&](const std::string&) {
    std::this_thread::sleep_for(200ms);
    cancel_sign_in();
  });
  base::log::Capture log;
  const auto started = std::chrono::steady_clock::now();
  const auto result = sign_in(cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "sign-in canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(std::holds_alternative<SignedOut>(state()));
  EXPECT_EQ(log.find("Tavrin sign-in canceled").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(data_file("tavrin-client.json")));
}

TEST_F(SignInTest, ASecondCallerWaitsForTheRunningSignIn) {
  std::atomic<bool> release{false};
  FakeBrowser browser([&](const std::string& authorize) {
    while (!release.load()) std::this_thread::sleep_for(10ms);
    const std::string redirect = *query_param(authorize, "redirect_uri");
    get(port_of(redirect.substr(0, redirect.find("/callback"))), callback_target(authorize));
  });
  Result<void> first = std::unexpected(Failure("unset"));
  Result<void> second = std::unexpected(Failure("unset"));
  {
    std::jthread a([&] { first = sign_in(cancel); });
    ASSERT_TRUE(support::eventually([] { return std::holds_alternative<SigningIn>(state()); }));
    std::jthread b([&] { second = sign_in(nullptr); });
    std::this_thread::sleep_for(300ms);
    release = true;
  }
  EXPECT_TRUE(first.has_value());
  EXPECT_TRUE(second.has_value());
  EXPECT_EQ(browser.opened().size(), 1u);
}

}  // namespace
}  // namespace tavrin::tavrin::account
