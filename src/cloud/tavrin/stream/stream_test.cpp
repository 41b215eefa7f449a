#include "tavrin/stream/stream.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/loopback.hpp"
#include "net/proxy.hpp"
#include "support/process.hpp"
#include "tavrin/cloud_test_support.hpp"

namespace tavrin::tavrin::stream {
namespace {

using nlohmann::json;
using testing::CloudTest;
using testing::ScopedEnv;
using testing::test_account;
using Clock = std::chrono::steady_clock;

constexpr const char* kPath = "/api/asr";

// A loopback port nobody listens on: bound once and let go.
std::uint16_t unused_port() {
  auto listening = base::loopback::listen();
  return listening ? listening->port : 0;
}

class StreamTest : public CloudTest {
 protected:
  explicit StreamTest(support::StandInOptions options = {}) : CloudTest(std::move(options)) {}
  void SetUp() override {
    net::proxy::forget_cached_choices();
    sign_in_as(test_account());
  }
  void TearDown() override { net::proxy::forget_cached_choices(); }

  void script_ws(json actions, bool autoping = true) {
    standin.script("GET", kPath, {{{"ws", std::move(actions)}, {"autoping", autoping}}});
  }
  std::vector<json> ws_records(std::string_view kind) const {
    std::vector<json> out;
    for (auto& r : standin.requests()) {
      if (r.value("method", "") == "WS" && r.value("kind", "") == kind) out.push_back(r);
    }
    return out;
  }
  LiveStream open_or_fail(std::string_view language = "et") {
    auto stream = open(language);
    if (!stream) throw std::runtime_error(stream.error().text());
    return std::move(*stream);
  }
  // Polls until an event arrives or two seconds pass.
  static std::vector<StreamEvent> poll_until_event(LiveStream& stream) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
      auto events = stream.poll();
      if (!events.empty()) return events;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }
};

TEST_F(StreamTest, AudioReachesTheServiceWithTheHandshakeHeaders) {
  script_ws({{{"receive", 11}}, {{"close", 1000}}});
  auto stream = open_or_fail(" et ");
  const std::string block(6400, '\x01');
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(stream.send_audio({reinterpret_cast<const std::uint8_t*>(block.data()), block.size()}));
  }
  ASSERT_TRUE(stream.send_audio({}));
  EXPECT_EQ(stream.audio_bytes_sent(), 64'000u);

  const auto started = Clock::now();
  const auto events = std::move(stream).finish();
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(500));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], StreamEvent(Closed{CloseKind::Normal, ""}));

  const auto handshake = standin.requests("GET", kPath);
  ASSERT_EQ(handshake.size(), 1u);
  EXPECT_EQ(support::query_value(handshake[0], "language"), "et");
  EXPECT_EQ(handshake[0]["query"].size(), 1u);
  EXPECT_EQ(support::header(handshake[0], "Authorization"), "Bearer access-0");
  EXPECT_EQ(support::header(handshake[0], "User-Agent"), client::user_agent());
  const auto blocks = ws_records("binary");
  ASSERT_EQ(blocks.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(blocks[i]["size"], 6400) << i;
  EXPECT_EQ(blocks[10]["size"], 0) << "the end of the audio";
}

TEST_F(StreamTest, LanguageAndBaseAddressShapeTheQuery) {
  script_ws({{{"close", 1000}}});
  script_ws({{{"close", 1000}}});
  ScopedEnv url("TAVRIN_URL", standin.url() + "/some/path?x=1");
  {
    auto stream = open_or_fail("  ");
  }
  {
    auto stream = open_or_fail("a b&c");
  }
  const auto handshakes = standin.requests("GET", kPath);
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(handshakes[0]["query"], json::array({json::array({"language", "auto"})}));
  EXPECT_EQ(handshakes[1]["query"], json::array({json::array({"language", "a b&c"})}));
}

TEST_F(StreamTest, FramesBecomeEventsAndTheStreamStaysOpen) {
  script_ws({{{"send", R"({"lines":[{"text":" Tere "}],"buffer_transcription":"  maailm "})"}},
             {{"send", "garbage"}},
             {{"send", R"({"type":"asr_control","route":"eu","route_changed":true})"}},
             {{"receive", 1}},
             {{"send", R"({"buffer_transcription":"later"})"}},
             {{"sleep_ms", 2000}}});
  auto stream = open_or_fail();
  std::vector<StreamEvent> events;
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (events.size() < 2 && Clock::now() < deadline) {
    for (auto& e : stream.poll()) events.push_back(std::move(e));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], StreamEvent(Transcript{{" Tere "}, "maailm"}));
  EXPECT_EQ(events[1], StreamEvent(RouteChanged{}));

  // Nothing pending: the poll returns at once.
  const auto started = Clock::now();
  EXPECT_TRUE(stream.poll().empty());
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(5));

  // After the garbage the stream still carries messages both ways.
  ASSERT_TRUE(send_message(stream, {Message::Kind::text, "hello", std::nullopt}));
  EXPECT_EQ(poll_until_event(stream), (std::vector<StreamEvent>{Transcript{{}, "later"}}));
  EXPECT_EQ(ws_records("text").at(0)["text"], "hello");
}

TEST_F(StreamTest, PingIsAnsweredBeforeThePollReturns) {
  script_ws({{{"ping", "are-you-there"}}, {{"receive", 1}}, {{"sleep_ms", 1000}}}, false);
  auto stream = open_or_fail();
  // The ping arrives: wait until the stand-in has sent it, then one poll answers it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(stream.poll().empty());
  ASSERT_TRUE(support::eventually([&] { return !ws_records("pong").empty(); }, std::chrono::seconds(2)));
  EXPECT_EQ(ws_records("pong")[0]["text"], "are-you-there");
}

TEST_F(StreamTest, WriteThatTimesOutStaysQueuedAndGoesOutLater) {
  // The service reads nothing for 6 s, so the socket's buffers fill and a send runs out of time.
  script_ws({{{"sleep_ms", 6000}}, {{"receive", 100}}});
  auto stream = open_or_fail();
  const std::string block(3 * 1024 * 1024, '\x02');
  int sent = 0;
  base::Result<void> last;
  const auto started = Clock::now();
  while (sent < 20) {
    last = send_message(stream, Message::binary(block));
    ++sent;
    if (!last) break;
  }
  ASSERT_FALSE(last) << "the buffers never filled";
  EXPECT_EQ(last.error().message(), "timed out writing to Tavrin streaming socket");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(6));

  // Polling carries the queued message out once the service reads again.
  const bool all_arrived = support::eventually(
      [&] {
        (void)stream.poll();
        return ws_records("binary").size() == static_cast<std::size_t>(sent);
      },
      std::chrono::seconds(8));
  EXPECT_TRUE(all_arrived) << ws_records("binary").size() << " of " << sent;
}

TEST_F(StreamTest, FinishOnASilentServiceReturnsAfterHalfASecond) {
  script_ws({{{"sleep_ms", 3000}}});
  auto stream = open_or_fail();
  const auto started = Clock::now();
  const auto events = std::move(stream).finish();
  const auto took = Clock::now() - started;
  EXPECT_TRUE(events.empty());
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_LT(took, std::chrono::milliseconds(900));
}

TEST_F(StreamTest, CloseCodesAndResetsEndTheStream) {
  struct Case {
    const char* name;
    json action;
    Closed closed;
  };
  const std::vector<Case> cases = {
      {"out of credits", {{"close", 4002}, {"reason", "no"}},
       {CloseKind::Fatal, "Your Tavrin account is out of credits. Top up at " + standin.url() + "/app"}},
      {"busy", {{"close", 4004}}, {CloseKind::Retry, "Tavrin is busy (too many requests); try again in a moment"}},
      {"4999", {{"close", 4999}}, {CloseKind::Fatal, "Tavrin closed live transcription (4999)"}},
      {"1006 in a frame", {{"close", 1006}}, {CloseKind::Fatal, "Protocol violation"}},
      {"no status code", {{"close_frame", true}}, {CloseKind::Retry, "connection closed"}},
      {"reset", {{"reset", true}}, {CloseKind::Retry, "End of file"}},
  };
  for (const auto& c : cases) {
    script_ws({c.action});
    auto stream = open_or_fail();
    const auto events = poll_until_event(stream);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0], StreamEvent(c.closed)) << c.name;
    // Closed is final: later polls say the stream is over.
    EXPECT_EQ(stream.poll(), (std::vector<StreamEvent>{Closed{CloseKind::Normal, ""}})) << c.name;
    EXPECT_FALSE(send_message(stream, Message::binary("x"))) << c.name;
  }
}

TEST_F(StreamTest, HandshakeRefusals) {
  standin.script("GET", kPath, {{{"status", 401}}, {{"status", 401}}});
  auto refused = open("et");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Your Tavrin sign-in expired. Sign in to your Tavrin account to transcribe (General settings › Tavrin "
            "account)");
  EXPECT_EQ(standin.requests("GET", kPath).size(), 2u);
  EXPECT_FALSE(account::is_signed_in());

  sign_in_as(test_account());
  standin.script("GET", kPath, {{{"status", 403}, {"json", {{"detail", "plan ended"}}}}});
  auto forbidden = open("et");
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().text(),
            "Tavrin didn't allow transcription for this sign-in (plan ended). Sign out and sign in again.");

  auto direct = connect(standin.url(), "bad\ntoken", "et");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().report.message(), "invalid authorization header");
}

TEST_F(StreamTest, RenewedTokenIsUsedForTheSecondHandshake) {
  standin.script("GET", kPath, {{{"status", 401}}, {{"ws", {{{"close", 1000}}}}}});
  auto stream = open_or_fail();
  const auto handshakes = standin.requests("GET", kPath);
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_NE(support::header(handshakes[1], "Authorization"), "Bearer access-0");
  EXPECT_TRUE(account::is_signed_in());
}

TEST_F(StreamTest, UnreachableServiceAndBadAddresses) {
  const std::string closed_url = "http://127.0.0.1:" + std::to_string(unused_port());
  auto refused = connect(closed_url, "t", "et");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report.message(), "Couldn't reach 127.0.0.1: the connection failed (Connection refused)");

  auto scheme = connect("ftp://127.0.0.1", "t", "et");
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().report.message(), "unsupported Tavrin URL scheme: ftp");
  auto garbage = connect("not a url", "t", "et");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().report.message(), "invalid Tavrin base URL");
}

class StreamTlsTest : public StreamTest {
 protected:
  static support::StandInOptions tls_options(const support::TempDir& dir) {
    const auto cert = dir / "cert.pem";
    const auto key = dir / "key.pem";
    if (!support::make_test_certificate(cert, key)) throw std::runtime_error("no test certificate");
    return {false, cert, key};
  }
  StreamTlsTest() : StreamTest(tls_options(certs)) {}
  static inline support::TempDir certs;
};

TEST_F(StreamTlsTest, UntrustedCertificateIsRefusedAndATrustedOneWorks) {
  script_ws({{{"close", 1000}}});
  auto untrusted = connect(standin.url(), "t", "et");
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().report.message().starts_with(
      "Couldn't reach 127.0.0.1: the certificate isn't trusted or the secure connection failed ("))
      << untrusted.error().report.message();
  EXPECT_TRUE(standin.requests("GET", kPath).empty());

  ScopedEnv trust("SSL_CERT_FILE", (certs / "cert.pem").string());
  auto trusted = connect(standin.url(), "t", "et");
  ASSERT_TRUE(trusted) << trusted.error().report.message();
  EXPECT_EQ(poll_until_event(*trusted), (std::vector<StreamEvent>{Closed{CloseKind::Normal, ""}}));
}

// A service that takes the TCP connection and then says nothing at all: neither the WebSocket
// upgrade nor the TLS handshake ever gets an answer. Each test runs alone (a 15 s bound).
class StreamTimeoutTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    auto listening = base::loopback::listen();
    ASSERT_TRUE(listening.has_value());
    port_ = listening->port;
    server_ = std::jthread([this, listener = std::move(listening->socket)] {
      auto client = base::loopback::accept(listener.get(), base::steady_clock().now() + std::chrono::seconds(60));
      {
        std::lock_guard lock(mutex_);
        accepted_at_ = Clock::now();
        client_ = std::move(client);
      }
      accepted_.notify_all();
    });
  }
  void TearDown() override {
    server_.join();
    StreamTest::TearDown();
  }
  // How long `connect` took from the moment the service had the connection.
  template <class F>
  Clock::duration time_from_accept(F call) {
    call();
    const auto returned = Clock::now();
    std::unique_lock lock(mutex_);
    accepted_.wait_for(lock, std::chrono::seconds(30), [&] { return accepted_at_.has_value(); });
    return accepted_at_ ? returned - *accepted_at_ : Clock::duration::zero();
  }
  std::uint16_t port_ = 0;
  std::jthread server_;
  std::mutex mutex_;
  std::condition_variable accepted_;
  std::optional<Clock::time_point> accepted_at_;
  std::optional<base::Result<base::Fd>> client_;
};

TEST_F(StreamTimeoutTest, UnansweredUpgradeFailsAfter15Seconds) {
  std::optional<std::expected<LiveStream, ConnectError>> result;
  const auto took = time_from_accept([&] { result.emplace(connect("http://127.0.0.1:" + std::to_string(port_), "t", "et")); });
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().report.message(), "Tavrin streaming handshake was interrupted");
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LE(took, std::chrono::seconds(16));
}

TEST_F(StreamTimeoutTest, UnansweredTlsHandshakeFailsAfter15Seconds) {
  std::optional<std::expected<LiveStream, ConnectError>> result;
  const auto took = time_from_accept([&] { result.emplace(connect("https://127.0.0.1:" + std::to_string(port_), "t", "et")); });
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().report.message(),
            "Couldn't reach 127.0.0.1: the certificate isn't trusted or the secure connection failed (the handshake "
            "process was interrupted)");
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LE(took, std::chrono::seconds(16));
}

class StreamProxyTest : public StreamTest {
 protected:
  StreamProxyTest() : StreamTest({true, std::nullopt, std::nullopt}) {}
  void use_proxy(const std::string& sign_in) {
    proxy_.emplace("HTTP_PROXY", "http://" + sign_in + "127.0.0.1:" + std::to_string(standin.proxy_port()));
    net::proxy::forget_cached_choices();
  }
  std::optional<ScopedEnv> proxy_;
};

TEST_F(StreamProxyTest, TunnelCarriesDecodedCredentials) {
  struct Case {
    const char* sign_in;
    std::optional<std::string> header;
  };
  // The percent escapes of the proxy URL are decoded first: "us@er:p:ss" in Base64.
  const std::vector<Case> cases = {{"us%40er:p%3Ass@", "Basic dXNAZXI6cDpzcw=="},
                                   {"user@", "Basic dXNlcjo="},
                                   {"", std::nullopt}};
  const std::string target = "127.0.0.1:" + std::to_string(standin.port());
  for (const auto& c : cases) {
    standin.reset();
    use_proxy(c.sign_in);
    script_ws({{{"send", R"({"buffer_transcription":"via proxy"})"}}, {{"close", 1000}}});
    auto stream = open_or_fail();
    EXPECT_EQ(poll_until_event(stream).at(0), StreamEvent(Transcript{{}, "via proxy"})) << c.sign_in;
    const auto tunnels = standin.requests("CONNECT", target);
    ASSERT_EQ(tunnels.size(), 1u) << c.sign_in;
    EXPECT_EQ(support::header(tunnels[0], "Proxy-Authorization"), c.header) << c.sign_in;
    EXPECT_EQ(support::header(tunnels[0], "Proxy-Connection"), "Keep-Alive");
    EXPECT_EQ(support::header(tunnels[0], "Host"), target);
  }
}

class StreamTlsProxyTest : public StreamTest {
 protected:
  static support::StandInOptions options(const support::TempDir& dir) {
    if (!support::make_test_certificate(dir / "cert.pem", dir / "key.pem")) throw std::runtime_error("no test certificate");
    return {true, dir / "cert.pem", dir / "key.pem"};
  }
  StreamTlsProxyTest() : StreamTest(options(certs)) {}
  static inline support::TempDir certs;
};

TEST_F(StreamTlsProxyTest, TlsRunsInsideTheTunnel) {
  ScopedEnv trust("SSL_CERT_FILE", (certs / "cert.pem").string());
  ScopedEnv proxy("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(standin.proxy_port()));
  net::proxy::forget_cached_choices();
  script_ws({{{"send", R"({"lines":[{"text":"secure"}]})"}}, {{"close", 1000}}});
  auto stream = open_or_fail();
  EXPECT_EQ(poll_until_event(stream).at(0), StreamEvent(Transcript{{"secure"}, ""}));
  EXPECT_EQ(standin.requests("CONNECT", "127.0.0.1:" + std::to_string(standin.port())).size(), 1u);
}

TEST_F(StreamProxyTest, ProxyRefusals) {
  use_proxy("");
  standin.script("CONNECT", "*", {{{"status", 407}, {"reason", "Proxy Authentication Required"}},
                                  {{"status", 503}, {"reason", "Service Unavailable"}}});
  auto sign_in = open("et");
  ASSERT_FALSE(sign_in);
  EXPECT_EQ(sign_in.error().text(), "the proxy needs a sign-in Tavrin can't give");
  auto refused = open("et");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the proxy refused (HTTP/1.1 503 Service Unavailable)");
  const auto tunnels = standin.requests("CONNECT", "127.0.0.1:" + std::to_string(standin.port()));
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_FALSE(support::header(tunnels[0], "Proxy-Authorization")) << "no sign-in in the proxy URL";
}

}  // namespace
}  // namespace tavrin::tavrin::stream
