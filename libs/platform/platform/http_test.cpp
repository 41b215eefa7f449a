#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/loopback.hpp"
#include "base/thread.hpp"
#include "support/http_server.hpp"
#include "support/scoped_env.hpp"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using base::loopback::Clock;

struct Received {
  std::size_t connection;  // 0 for the first connection the server accepted
  std::size_t on_connection;  // 0 for the first request on that connection
  std::string method;
  std::string path;
};

// A keep-alive HTTP/1.1 server on loopback, one thread per connection. `close_unanswered` decides
// for each request whether the server closes the connection without a word instead of answering
// "200 ok"; every request is recorded either way.
class KeepAliveServer {
 public:
  using Decision = std::function<bool(const Received&)>;

  explicit KeepAliveServer(Decision close_unanswered) : close_unanswered_(std::move(close_unanswered)) {
    auto listener = base::loopback::listen();
    if (!listener) throw std::runtime_error("no loopback listener: " + listener.error().message());
    port_ = listener->port;
    listener_ = std::move(listener->socket);
    accepting_ = base::spawn("keepalive-accept", [this](const std::stop_token& stop) { accept_all(stop); });
  }
  ~KeepAliveServer() {
    accepting_.request_stop();
    accepting_.join();
    for (auto& connection : connections_) connection.request_stop();
  }

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t count(std::string_view method, std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : received()) n += r.method == method && r.path == path ? 1 : 0;
    return n;
  }

 private:
  void accept_all(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      auto client = base::loopback::accept(listener_.get(), Clock::now() + 50ms);
      if (!client) continue;
      const std::size_t index = connections_.size();
      connections_.push_back(base::spawn("keepalive-conn", [this, index, socket = std::move(*client)](
                                                                const std::stop_token& stop) { serve(socket.get(), index, stop); }));
    }
  }

  // Reads requests off one connection until the peer closes it or the server decides to.
  void serve(int socket, std::size_t connection, const std::stop_token& stop) {
    std::string pending;
    for (std::size_t on_connection = 0; !stop.stop_requested();) {
      const auto end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        char buffer[4096];
        auto got = base::loopback::read_some(socket, buffer, Clock::now() + 50ms);
        if (!got) {
          if (got.error().kind() == base::loopback::ErrorKind::timed_out) continue;
          return;
        }
        if (*got == 0) return;
        pending.append(buffer, *got);
        continue;
      }
      const std::string head = pending.substr(0, end);
      std::size_t length = 0;
      if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
        length = std::stoul(head.substr(at + 16));
      }
      if (pending.size() < end + 4 + length) {
        char buffer[4096];
        auto got = base::loopback::read_some(socket, buffer, Clock::now() + 50ms);
        if (!got && got.error().kind() == base::loopback::ErrorKind::timed_out) continue;
        if (!got || *got == 0) return;
        pending.append(buffer, *got);
        continue;
      }
      pending.erase(0, end + 4 + length);
      const auto first_space = head.find(' ');
      const auto second_space = head.find(' ', first_space + 1);
      Received request{connection, on_connection++, head.substr(0, first_space),
                       head.substr(first_space + 1, second_space - first_space - 1)};
      {
        std::lock_guard lock(mutex_);
        received_.push_back(request);
      }
      if (close_unanswered_(request)) return;  // the socket closes with the thread's copy
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
      if (!base::loopback::write_all(socket, answer, Clock::now() + 30s)) return;
    }
  }

  Decision close_unanswered_;
  base::Fd listener_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::vector<std::jthread> connections_;  // the accepting thread only, until it has ended
  std::jthread accepting_;
};

// What a caller sharing the client with the app (Kivra's media fetch) may choose apart from the
// app's defaults: a token that follows a redirect, the environment's proxy, no time limit, and
// libcurl's short words for a failure.
TEST(HttpClient, ACallerMayLetTokensFollowRedirectsAndTakeTheEnvironmentsProxy) {
  support::LoopbackServer server([](const support::Seen& seen, std::size_t) {
    if (seen.path == "/moved") return support::Reply{302, {{"Location", "/here"}}, ""};
    return support::Reply{200, {}, "at " + seen.path};
  });
  struct Row {
    const char* name;
    bool tokens_follow_redirects;
    std::uint16_t status;
    const char* body;
  };
  const Row rows[] = {
      {"the app's rule: a token stops at the redirect", false, 302, ""},
      {"a caller's choice: the token follows it", true, 200, "at /here"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ClientOptions options;
    options.max_redirects = 5;
    options.tokens_follow_redirects = row.tokens_follow_redirects;
    options.head_timeout = std::chrono::milliseconds::max();
    options.body_timeout = std::chrono::milliseconds::max();
    Client client(options);
    Request request;
    request.url = server.url("/moved");
    request.headers = {{"Authorization", "Bearer secret"}};
    auto sent = client.send(request);
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(sent->head.status, row.status);
    EXPECT_EQ(sent->body, row.body);
  }

  // A host that does not resolve is reached through the environment's proxy, which is the
  // loopback server here, only when the caller asks for it.
  support::ScopedEnv proxy("http_proxy", server.url(""));
  support::ScopedEnv no_proxy("no_proxy", std::nullopt);
  support::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  for (const bool environment : {false, true}) {
    SCOPED_TRACE(environment ? "the environment's proxy" : "a direct connection");
    ClientOptions options;
    options.environment_proxy = environment;
    Client client(options);
    Request request;
    request.url = "http://media.invalid/clip.ogg";
    auto sent = client.send(request);
    if (environment) {
      ASSERT_TRUE(sent) << sent.error().message();
      EXPECT_EQ(sent->body, "at http://media.invalid/clip.ogg");
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().kind, HttpError::Kind::resolve);
      EXPECT_EQ(sent.error().summary, "Couldn't resolve host name");
      EXPECT_NE(sent.error().text, sent.error().summary) << "the text holds the transfer's details";
    }
  }
}

// A request that is not idempotent goes out once, whatever the connection it would have reused
// does: libcurl sends a request again on its own when a reused connection closes before any
// answer, which would charge a transcription or a summary twice. A GET may go again.
TEST(HttpClient, OnlyIdempotentRequestsAreSentAgainByTheTransport) {
  struct Row {
    const char* name;
    const char* method;
    KeepAliveServer::Decision close_unanswered;
    std::size_t reached;  // how often the request reached the server
    bool answered;
  };
  const auto second_on_a_connection = [](const Received& r) { return r.on_connection > 0; };
  const Row rows[] = {
      {"GET: the transport sends it again on a fresh connection", "GET", second_on_a_connection, 2, true},
      {"POST: once, on a connection of its own", "POST", second_on_a_connection, 1, true},
      {"PATCH: once, on a connection of its own", "PATCH", second_on_a_connection, 1, true},
      {"POST the server never answers: once, and it fails", "POST",
       [](const Received& r) { return r.method == "POST"; }, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    KeepAliveServer server(row.close_unanswered);
    Client client;
    // The first request leaves a kept-alive connection for the next one to reuse.
    Request warm;
    warm.url = server.url("/warm");
    auto warmed = client.send(warm);
    ASSERT_TRUE(warmed) << warmed.error().message();
    Request request;
    request.method = row.method;
    request.url = server.url("/v1/transcribe");
    if (request.method != "GET") {
      request.headers = {{"Content-Type", "application/json"}};
      request.body = R"({"audio":"..."})";
    }
    auto sent = client.send(request);
    EXPECT_EQ(server.count(row.method, "/v1/transcribe"), row.reached);
    EXPECT_EQ(sent.has_value(), row.answered) << (sent ? "answered" : sent.error().message());
    if (!row.answered && !sent) {
      EXPECT_EQ(sent.error().kind, HttpError::Kind::io) << sent.error().message();
    }
  }
}

}  // namespace
}  // namespace platform::http
