#include "tavrin/client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "base/log.hpp"
#include "base/wall_clock.hpp"
#include "support/process.hpp"
#include "tavrin/cloud_test_support.hpp"

namespace tavrin::tavrin::client {
namespace {

using testing::CloudTest;
using testing::ScopedEnv;
using testing::test_account;
using namespace std::chrono_literals;

TEST(ServiceAddress, BaseUrlFromTheEnvironment) {
  const std::string fallback = [] {
    ScopedEnv unset("TAVRIN_URL", std::nullopt);
    return base_url();
  }();
  EXPECT_TRUE(fallback.starts_with("https://"));
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {"trimmed and without trailing slashes", "  http://127.0.0.1:8123///  ", "http://127.0.0.1:8123"},
      {"https anywhere", "https://speech.example.com/", "https://speech.example.com"},
      {"loopback range", "http://127.9.9.9:80", "http://127.9.9.9:80"},
      {"localhost", "http://LocalHost:9", "http://LocalHost:9"},
      {"IPv6 loopback", "http://[::1]:9", "http://[::1]:9"},
      {"plain http to another computer", "http://10.0.0.5", fallback},
      {"a name that only starts like loopback", "http://127.0.0.1.example.com", fallback},
      {"no scheme", "speech.example.com", fallback},
      {"not UTF-8", std::string("https://\xff\xfe"), fallback},
      {"unset", std::nullopt, fallback},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TAVRIN_URL", c.value);
    EXPECT_EQ(base_url(), c.expected) << c.name;
  }
}

TEST(ServiceAddress, PlainHttpToAnotherComputerIsRefusedWithAWarning) {
  base::log::Capture log;
  ScopedEnv env("TAVRIN_URL", "http://10.0.0.5");
  base_url();
  base_url();
  EXPECT_EQ(log.find("TAVRIN_URL is plain http to another computer; using the Tavrin service instead").size(), 1u);
}

TEST(ServiceAddress, JoinUrlDropsLeadingSlashes) {
  ScopedEnv env("TAVRIN_URL", "https://speech.example.com/");
  EXPECT_EQ(join_url("//api/v1/x"), "https://speech.example.com/api/v1/x");
  EXPECT_EQ(join_url("app"), "https://speech.example.com/app");
}

std::string repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

TEST(ServiceAddress, ErrorDetail) {
  const std::string long_text(300, 'x');
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"description first", R"({"error":"e","error_description":"described"})", "described"},
      {"object under error", R"({"error":{"message":"inner"}})", "inner"},
      {"message before detail", R"({"detail":"d","message":"m"})", "m"},
      {"no string anywhere", R"({"error":5})", R"({"error":5})"},
      {"plain text cut at 200 characters", long_text, std::string(200, 'x')},
      {"characters, not bytes", std::string(150, 'x') + repeat("é", 100), std::string(150, 'x') + repeat("é", 50)},
  };
  for (const auto& c : cases) EXPECT_EQ(error_detail(c.body), c.expected) << c.name;
}

TEST(ServiceAddress, Base64UrlHasNoPadding) {
  std::array<unsigned char, 32> bytes{};
  bytes.fill(0xfb);
  EXPECT_EQ(base64url(std::span(bytes).first(18)).size(), 24u);
  EXPECT_EQ(base64url(bytes).size(), 43u);
  EXPECT_EQ(base64url(std::span(bytes).first(3)), "-_v7");
}

TEST(RequestCore, RetryAfterParsing) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {{"3", 3},         {"+3", 3},          {" 7\t", 7},  {"100000", 100000},
                        {"-3", {}},       {"+", {}},          {"-", {}},    {"1.5", {}},
                        {"", {}},         {"Wed, 21 Oct 2026 07:28:00 GMT", {}},
                        {"99999999999999999999999", {}},      {"3\x01", {}}};
  for (const auto& c : cases) {
    const auto parsed = parse_retry_after(c.value);
    EXPECT_EQ(parsed.has_value(), c.seconds.has_value()) << c.value;
    if (parsed && c.seconds) {
      EXPECT_EQ(parsed->count(), *c.seconds) << c.value;
    }
  }
}

TEST(RequestCore, ResolveLocationStaysOnTheSameSite) {
  const std::string base = "https://speech.example.com";
  EXPECT_EQ(resolve_location(base, "/api/v1/summaries/7").value(), "https://speech.example.com/api/v1/summaries/7");
  EXPECT_EQ(resolve_location(base, "https://speech.example.com:443/x").value(), "https://speech.example.com:443/x");
  struct Case {
    const char* location;
    const char* error;
  };
  const Case refused[] = {
      {"https://other.example.com/x", "Tavrin pointed to another site (other.example.com)"},
      {"https://speech.example.com:8443/x", "Tavrin pointed to another site (speech.example.com)"},
      {"http://speech.example.com/x", "Tavrin pointed to another site (speech.example.com)"},
  };
  for (const auto& c : refused) EXPECT_EQ(resolve_location(base, c.location).error().message(), c.error) << c.location;
  EXPECT_EQ(resolve_location("not a url", "/x").error().message(), "the Tavrin address is not a URL");
}

TEST(RequestCore, StatusErrors) {
  ScopedEnv env("TAVRIN_URL", "https://speech.example.com");
  const auto credits = status_error(402, "");
  EXPECT_EQ(credits.kind, Failure::Kind::out_of_credits);
  EXPECT_EQ(credits.text(), "Your Tavrin account is out of credits. Top up at https://speech.example.com/app");
  EXPECT_EQ(status_error(403, R"({"message":"no plan"})").text(),
            "Tavrin didn't allow transcription for this sign-in (no plan). Sign out and sign in again.");
  EXPECT_EQ(status_error(413, "").text(), "The recording is too large for Tavrin");
  EXPECT_EQ(status_error(429, "").text(), "Tavrin is busy (too many requests); try again in a moment");
  EXPECT_EQ(status_error(500, R"({"error":{"message":"boom"}})").text(), "Tavrin couldn't transcribe (HTTP 500): boom");
}

TEST(RequestCore, FormEncoding) {
  EXPECT_EQ(form_encode("a b&c=d/é*-._~"), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
  const std::vector<std::pair<std::string, std::string>> pairs = {{"grant_type", "refresh_token"}, {"x y", "1+1"}};
  EXPECT_EQ(form_body(pairs), "grant_type=refresh_token&x+y=1%2B1");
}

class RequestCoreTest : public CloudTest {
 protected:
  void SetUp() override { sign_in_as(test_account()); }

  Client client(RetryPolicy policy = {1ms, 5ms, 3}) {
    auto made = Client::new_(10s, policy);
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }
  Request post_to(std::string_view path) {
    Request request;
    request.method = Method::post;
    request.url = join_url(path);
    return request;
  }
};

TEST_F(RequestCoreTest, SendsTheFixedHeadersQueryAndBody) {
  auto c = client();
  Request request = post_to("api/v1/summarize");
  request.query = {{"action", "upload part"}, {"n", "1"}};
  request.idempotency_key = "tavrin-desktop-key";
  request.body = base::json::Value{{"b", 1}, {"a", "x"}};
  Attempts attempts;
  const auto response = call(c, request, attempts);
  ASSERT_TRUE(response.has_value()) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(attempts.attempts, 1u);
  const auto seen = standin.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"], "/api/v1/summarize");
  EXPECT_EQ(support::query_value(seen[0], "action"), "upload part");
  EXPECT_EQ(support::header(seen[0], "User-Agent"), user_agent());
  EXPECT_EQ(support::header(seen[0], "Accept"), "application/json");
  EXPECT_EQ(support::header(seen[0], "Authorization"), "Bearer access-0");
  EXPECT_EQ(support::header(seen[0], "Idempotency-Key"), "tavrin-desktop-key");
  EXPECT_EQ(support::header(seen[0], "content-type"), "application/json");
  EXPECT_EQ(seen[0]["body"], R"({"b":1,"a":"x"})");
}

TEST_F(RequestCoreTest, ServerErrorsAreRetriedWithGrowingPauses) {
  standin.script("POST", "/api/v1/speech-to-text", std::vector<nlohmann::json>(6, {{"status", 503}}));
  // The policy of the service (2 s, 65 s, 6 attempts) at a fiftieth of its pace: 40, 80, 120, 160
  // and 200 ms; a doubling pause would reach 640 ms.
  auto c = client({40ms, 1300ms, 6});
  Attempts attempts;
  const auto response = send(c, post_to("api/v1/speech-to-text"), attempts);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(attempts.attempts, 6u);
  EXPECT_EQ(attempts.last_status, 503);
  const auto seen = standin.requests();
  ASSERT_EQ(seen.size(), 6u);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const double pause = seen[i]["received_ms"].get<double>() - seen[i - 1]["received_ms"].get<double>();
    EXPECT_GE(pause, 40.0 * static_cast<double>(i) - 1.0) << "pause " << i;
    EXPECT_LT(pause, 40.0 * static_cast<double>(i) + 150.0) << "pause " << i;
  }
  Attempts again;
  standin.script("POST", "/api/v1/speech-to-text", {{{"status", 503}}, {{"status", 503}}, {{"status", 503}}});
  auto three = client({1ms, 1ms, 3});
  auto last = call(three, post_to("api/v1/speech-to-text"), again);
  ASSERT_FALSE(last.has_value());
  EXPECT_TRUE(last.error().text().starts_with("Tavrin couldn't transcribe (HTTP 503): ")) << last.error().text();
}

TEST_F(RequestCoreTest, RetryAfterAndHandedBackStatuses) {
  standin.script("POST", "/api/v1/summarize", {{{"status", 429}, {"headers", {{"Retry-After", "100000"}}}}});
  auto c = client({1ms, 50ms, 3});
  Attempts attempts;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(send(c, post_to("api/v1/summarize"), attempts)->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);  // capped at the maximum delay

  standin.script("POST", "/api/v1/summarize", {{{"status", 502}}});
  Request request = post_to("api/v1/summarize");
  request.handed_back = {502};
  Attempts handed;
  EXPECT_EQ(send(c, request, handed)->status, 502);
  EXPECT_EQ(handed.attempts, 1u);
}

TEST_F(RequestCoreTest, OtherStatusesAndRedirectsComeBackAsTheyAre) {
  standin.script("POST", "/api/v1/summarize",
                 {{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/elsewhere"}}}},
                  {{"status", 202}, {"headers", {{"Location", "/api/v1/summaries/1\x01"}}}}});
  auto c = client();
  Attempts attempts;
  const auto redirect = send(c, post_to("api/v1/summarize"), attempts);
  ASSERT_TRUE(redirect.has_value());
  EXPECT_EQ(redirect->status, 302);
  EXPECT_EQ(redirect->location, "http://127.0.0.1:1/elsewhere");
  const auto accepted = send(c, post_to("api/v1/summarize"), attempts);
  EXPECT_EQ(accepted->status, 202);
  EXPECT_FALSE(accepted->location.has_value());  // a control character: not kept
  EXPECT_EQ(standin.requests().size(), 2u);
}

TEST_F(RequestCoreTest, AnUnauthorisedAnswerRenewsTheTokenOnce) {
  standin.script("POST", "/api/v1/summarize", {{{"status", 401}}});
  auto c = client();
  Attempts attempts;
  const auto response = call(c, post_to("api/v1/summarize"), attempts);
  ASSERT_TRUE(response.has_value()) << response.error().text();
  const auto refreshes = standin.requests("POST", "/api/auth/mcp/token");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(support::form_value(refreshes[0], "grant_type"), "refresh_token");
  EXPECT_EQ(support::form_value(refreshes[0], "refresh_token"), "refresh-0");
  EXPECT_EQ(support::form_value(refreshes[0], "client_id"), "client-0");
  const auto sent = standin.requests("POST", "/api/v1/summarize");
  ASSERT_EQ(sent.size(), 2u);
  const std::string renewed = support::header(sent[1], "Authorization").value();
  EXPECT_NE(renewed, "Bearer access-0");
  EXPECT_EQ(account::load_saved()->access_token, renewed.substr(7));
}

TEST_F(RequestCoreTest, ASecondUnauthorisedAnswerSignsOut) {
  standin.script("POST", "/api/v1/summarize", {{{"status", 401}}, {{"status", 401}}});
  auto c = client();
  Attempts attempts;
  const auto response = call(c, post_to("api/v1/summarize"), attempts);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Failure::Kind::sign_in_expired);
  EXPECT_EQ(response.error().text(),
            "Your Tavrin sign-in expired. Sign in to your Tavrin account to transcribe (General settings › Tavrin "
            "account)");
  EXPECT_FALSE(account::is_signed_in());
  EXPECT_FALSE(std::filesystem::exists(data_file("tavrin-account.json")));
}

TEST_F(RequestCoreTest, AnExpiringTokenIsRefreshedBeforeTheRequest) {
  sign_in_as(test_account("access-0", base::unix_time_ms() + 30'000));
  auto c = client();
  Attempts attempts;
  ASSERT_TRUE(call(c, post_to("api/v1/summarize"), attempts).has_value());
  const auto refreshes = standin.requests("POST", "/api/auth/mcp/token");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0]["form"], nlohmann::json::parse(
                                      R"([["grant_type","refresh_token"],["refresh_token","refresh-0"],["client_id","client-0"]])"));
  EXPECT_EQ(support::header(refreshes[0], "content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(support::header(refreshes[0], "Authorization"), std::nullopt);
  const auto sent = standin.requests("POST", "/api/v1/summarize");
  EXPECT_EQ(support::header(sent.at(0), "Authorization"), "Bearer " + account::load_saved()->access_token);
  EXPECT_NE(account::load_saved()->access_token, "access-0");
}

TEST_F(RequestCoreTest, AnswersLargerThanTheLimitAreNotRead) {
  standin.script("POST", "/api/v1/summarize", {{{"status", 200}, {"body", std::string(5000, 'x')}}});
  auto c = client();
  Request request = post_to("api/v1/summarize");
  request.answer_limit = 4096;
  Attempts attempts;
  const auto response = send(c, request, attempts);
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().text().starts_with("couldn't read Tavrin's answer: ")) << response.error().text();
  EXPECT_EQ(attempts.attempts, 1u);
}

TEST_F(RequestCoreTest, ABodyThatIsNoJsonIsNotUnderstood) {
  standin.script("POST", "/api/v1/summarize", {{{"status", 200}, {"body", "<html>"}}});
  auto c = client();
  Attempts attempts;
  const auto json = call_json(c, post_to("api/v1/summarize"), attempts);
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json.error().report.message(), "Tavrin's answer was not understood");
}

TEST_F(RequestCoreTest, AServiceThatIsGoneKeepsTheUserSignedIn) {
  auto c = client({1ms, 2ms, 3});
  Request request = post_to("api/v1/summarize");
  request.url = "http://127.0.0.1:1/api/v1/summarize";
  Attempts attempts;
  const auto response = send(c, request, attempts);
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().text().starts_with("Couldn't reach 127.0.0.1: the connection failed"))
      << response.error().text();
  EXPECT_EQ(attempts.attempts, 3u);
  EXPECT_FALSE(attempts.has_status);
  EXPECT_TRUE(account::is_signed_in());
}

TEST_F(RequestCoreTest, DroppedConnectionsAreRetriedAndASlowServiceTimesOut) {
  standin.script("POST", "/api/v1/summarize", {{{"drop", true}}});
  auto c = client({1ms, 5ms, 3});
  Attempts attempts;
  const auto recovered = send(c, post_to("api/v1/summarize"), attempts);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().text();
  EXPECT_EQ(recovered->status, 200);
  EXPECT_EQ(attempts.attempts, 2u);

  // A fresh client: on a kept-alive connection libcurl itself sends once more when the first
  // answer never comes, which this test would count as a drop of its own.
  standin.reset();
  standin.script("POST", "/api/v1/summarize", std::vector<nlohmann::json>(3, {{"drop", true}}));
  auto fresh = client({1ms, 5ms, 3});
  Attempts dropped;
  const auto gone = send(fresh, post_to("api/v1/summarize"), dropped);
  ASSERT_FALSE(gone.has_value()) << dropped.attempts << " attempts, " << standin.requests().size() << " requests";
  EXPECT_TRUE(gone.error().text().starts_with("Couldn't reach 127.0.0.1: the connection failed")) << gone.error().text();
  EXPECT_EQ(dropped.attempts, 3u);
  EXPECT_EQ(standin.requests().size(), 3u);

  standin.script("POST", "/api/v1/summarize", {{{"delay_ms", 3000}}});
  auto slow = Client::new_(300ms, {1ms, 1ms, 1}).value();
  Attempts timed;
  const auto started = std::chrono::steady_clock::now();
  const auto late = send(slow, post_to("api/v1/summarize"), timed);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().text(), "Couldn't reach 127.0.0.1: the connection timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

TEST_F(RequestCoreTest, NobodySignedInBuildsNoClient) {
  account::sign_out();
  const auto made = Client::new_(1s, {});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().kind, Failure::Kind::not_signed_in);
  EXPECT_TRUE(standin.requests().empty());
}

class UntrustedServiceTest : public CloudTest {
 protected:
  // The certificate is made before the base starts the stand-in with it.
  static support::StandInOptions tls() {
    static support::TempDir dir;
    if (!std::filesystem::exists(dir / "cert.pem") && !support::make_test_certificate(dir / "cert.pem", dir / "key.pem")) {
      return {};
    }
    return {false, dir / "cert.pem", dir / "key.pem"};
  }
  UntrustedServiceTest() : CloudTest(tls()) {}
};

TEST_F(UntrustedServiceTest, AnUntrustedCertificateFailsBeforeAnyRequest) {
  ASSERT_TRUE(standin.url().starts_with("https://"));
  sign_in_as(test_account());
  auto made = Client::new_(10s, {1ms, 1ms, 1});
  ASSERT_TRUE(made.has_value());
  Request request;
  request.url = join_url("api/v1/summarize");
  Attempts attempts;
  const auto response = send(*made, request, attempts);
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().text().find("the certificate isn't trusted or the secure connection failed"),
            std::string::npos)
      << response.error().text();
  EXPECT_TRUE(standin.requests().empty());
}

}  // namespace
}  // namespace tavrin::tavrin::client
