#include "local_api/http.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/log.hpp"

namespace tavrin::local_api::http {
namespace {

using Kind = ReadError::Kind;

// Both ends of a connected stream socket; the server end has the worker's 0.5 s time-outs.
struct Pair {
  base::Fd client_end;
  base::Fd server_end;
  int client = -1;
  int server = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE() << "socketpair";
    client_end.reset(client = fds[0]);
    server_end.reset(server = fds[1]);
    timeval half{0, 500000};
    ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &half, sizeof half);
    ::setsockopt(server, SOL_SOCKET, SO_SNDTIMEO, &half, sizeof half);
  }
  void send(std::string_view bytes) const { ASSERT_TRUE(base::file::write_all(client, bytes)); }
  void close_client() {
    client_end.reset();
    client = -1;
  }
  // Everything the server end wrote, once the server end is closed.
  std::string received() {
    server_end.reset();
    server = -1;
    auto out = base::file::read_all(client);
    return out ? std::move(*out) : std::string();
  }
};

std::atomic<bool> running{false};

// The bytes sent and then the client's half closed, as a peer that has said everything.
std::expected<Request, ReadError> read_sent(std::string_view bytes) {
  Pair pair;
  pair.send(bytes);
  ::shutdown(pair.client, SHUT_WR);
  return read_request(pair.server, running);
}

// What a client receives from the worker for these bytes when the head is refused.
std::string answer_to(std::string_view bytes) {
  Pair pair;
  pair.send(bytes);
  ::shutdown(pair.client, SHUT_WR);
  auto request = read_request(pair.server, running);
  if (request) return "accepted";
  auto response = head_error_response(request.error());
  if (!response) return "no answer";
  EXPECT_TRUE(write_response(pair.server, std::move(*response)));
  return pair.received();
}

std::string headers(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "X-H" + std::to_string(i) + ": v\r\n";
  return out;
}

std::string answer_head(std::string_view status) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n";
}

TEST(HttpReadRequest, AcceptsOrRefusesHeads) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Kind> error;  // none: accepted
  };
  const std::string target_2048 = "/" + std::string(2047, 'a');
  const Case cases[] = {
      {"HTTP/1.1", "GET /health HTTP/1.1\r\n\r\n", {}},
      {"HTTP/1.0", "GET /health HTTP/1.0\r\n\r\n", {}},
      {"several spaces and a tab between tokens", "GET  \t/health \t HTTP/1.1\r\n\r\n", {}},
      {"a fourth token", "GET /health HTTP/1.1 extra\r\n\r\n", Kind::Malformed},
      {"two tokens", "GET HTTP/1.1\r\n\r\n", Kind::Malformed},
      {"lower-case protocol", "GET /health http/1.1\r\n\r\n", Kind::Malformed},
      {"HTTP/2", "GET /health HTTP/2\r\n\r\n", Kind::Malformed},
      {"target without a slash", "GET health HTTP/1.1\r\n\r\n", Kind::Malformed},
      {"absolute-form target", "GET http://127.0.0.1/health HTTP/1.1\r\n\r\n", Kind::Malformed},
      {"target of 2048 bytes", "GET " + target_2048 + " HTTP/1.1\r\n\r\n", {}},
      {"target of 2049 bytes", "GET " + target_2048 + "a HTTP/1.1\r\n\r\n", Kind::Malformed},
      {"64 header lines", "GET / HTTP/1.1\r\n" + headers(64) + "\r\n", {}},
      {"65 header lines", "GET / HTTP/1.1\r\n" + headers(65) + "\r\n", Kind::TooLarge},
      {"a 65th line without a colon is still too many", "GET / HTTP/1.1\r\n" + headers(64) + "nocolon\r\n\r\n",
       Kind::TooLarge},
      {"header line without a colon", "GET / HTTP/1.1\r\nnocolon\r\n\r\n", Kind::Malformed},
      {"Transfer-Encoding identity", "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", Kind::Malformed},
      {"Transfer-Encoding in upper case", "POST / HTTP/1.1\r\nTRANSFER-ENCODING: chunked\r\n\r\n", Kind::Malformed},
      {"Content-Length with a minus sign", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", Kind::Malformed},
      {"Content-Length with trailing letters", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", Kind::Malformed},
      {"empty Content-Length", "POST / HTTP/1.1\r\nContent-Length:  \r\n\r\n", Kind::Malformed},
      {"a lone plus sign", "POST / HTTP/1.1\r\nContent-Length: +\r\n\r\n", Kind::Malformed},
      {"Content-Length beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
       Kind::Malformed},
      {"two agreeing Content-Lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx",
       Kind::Malformed},
      {"two dictation tokens", "GET / HTTP/1.1\r\nx-tavrin-dictation-token: a\r\nX-Tavrin-Dictation-Token: a\r\n\r\n",
       Kind::Malformed},
      {"more body than declared", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabc", Kind::Malformed},
      {"head that is not UTF-8", "GET /\xff HTTP/1.1\r\n\r\n", Kind::Malformed},
      {"peer closes before the blank line", "GET / HTTP/1.1\r\nHost: x\r\n", Kind::Malformed},
      {"peer closes at once", "", Kind::Malformed},
  };
  for (const auto& c : cases) {
    auto got = read_sent(c.bytes);
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind, *c.error) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name << ": " << (got ? 0 : static_cast<int>(got.error().kind));
    }
  }
}

TEST(HttpReadRequest, HeadSizeLimitCountsEveryByteReceived) {
  // The request line and one padding header, sized so that the blank line ends at `total`.
  auto head_of = [](std::size_t total) {
    const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
    return start + std::string(total - start.size() - 4, 'p') + "\r\n\r\n";
  };
  EXPECT_TRUE(read_sent(head_of(16384)));
  auto over = read_sent(head_of(16385));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::TooLarge);
  // The head fills the limit exactly; what follows is left for the body reader.
  auto followed = read_sent(head_of(16384) + "body");
  ASSERT_TRUE(followed);
  EXPECT_TRUE(followed->body.empty());
}

TEST(HttpReadRequest, KeepsTheHeadersItKnows) {
  auto got = read_sent(
      "post /control?x=1 HTTP/1.1\r\n"
      "AUTHORIZATION:   Bearer first  \r\n"
      "authorization: \tBearer second \r\n"
      "Content-Type: text/plain\r\n"
      "content-type:  application/json; charset=utf-8\r\n"
      "Content-Length: +5\r\n"
      "X-Tavrin-Dictation-Token: \xe2\x80\x83owner\xe2\x80\x83\r\n"
      "X-Other: ignored\r\n"
      "\r\n"
      "ab");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->method, "post");
  EXPECT_EQ(got->target, "/control?x=1");
  EXPECT_EQ(got->authorization, "Bearer second");
  EXPECT_EQ(got->content_type, "application/json; charset=utf-8");
  EXPECT_EQ(got->content_length, 5u);
  EXPECT_EQ(got->dictation_token, "owner");  // Unicode white space (em spaces) trimmed too
  EXPECT_EQ(std::string(got->body.begin(), got->body.end()), "ab");
}

TEST(HttpReadRequest, UnknownOrMisspelledHeadersAreIgnored) {
  // A space before the colon makes another header name, so no length is declared, and body
  // bytes without a declared length are kept.
  auto got = read_sent("POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\nabcdef");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->content_length);
  EXPECT_FALSE(got->authorization);
  EXPECT_EQ(std::string(got->body.begin(), got->body.end()), "abcdef");
}

TEST(HttpReadRequest, WorkerAnswersRefusedHeadsWithAnEmptyBody) {
  const std::string target_2049 = "/" + std::string(2048, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::string answer;
  };
  const Case cases[] = {
      {"Transfer-Encoding identity", "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", answer_head("400 Bad Request")},
      {"lower-case protocol", "GET / http/1.1\r\n\r\n", answer_head("400 Bad Request")},
      {"target of 2049 bytes", "GET " + target_2049 + " HTTP/1.1\r\n\r\n", answer_head("400 Bad Request")},
      {"65 header lines", "GET / HTTP/1.1\r\n" + headers(65) + "\r\n",
       answer_head("431 Request Header Fields Too Large")},
      {"16385 bytes without a blank line", std::string(16385, 'a'), answer_head("431 Request Header Fields Too Large")},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_to(c.bytes), c.answer) << c.name;
}

TEST(HttpReadRequest, SilentPeerTimesOutAfterTwoSeconds) {
  Pair pair;
  const auto start = std::chrono::steady_clock::now();
  auto got = read_request(pair.server, running);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::TimedOut);
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_LE(waited, std::chrono::milliseconds(2500));
  auto response = head_error_response(got.error());
  ASSERT_TRUE(response);
  ASSERT_TRUE(write_response(pair.server, std::move(*response)));
  EXPECT_EQ(pair.received(), answer_head("408 Request Timeout"));
}

TEST(HttpReadRequest, ShutdownStopsTheReadWithoutAnAnswer) {
  Pair pair;
  pair.send("GET / HTTP/1.1\r\n");
  std::atomic<bool> shutdown{false};
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shutdown.store(true);
  });
  auto got = read_request(pair.server, shutdown);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::ShuttingDown);
  EXPECT_FALSE(head_error_response(got.error()));

  // A request that had arrived before the stop is still read, so that it can be answered.
  Pair sent;
  sent.send("GET /health HTTP/1.1\r\n\r\n");
  auto complete = read_request(sent.server, shutdown);
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->target, "/health");
}

TEST(HttpReadBody, FillsUpToTheDeclaredLength) {
  using BK = BodyError::Kind;
  struct Case {
    const char* name;
    std::string held;
    std::string sent;
    bool close_after;
    std::uint64_t declared;
    std::uint64_t maximum;
    std::optional<BK> error;
    std::string body;
  };
  const Case cases[] = {
      {"declared 0 succeeds at once", "", "", false, 0, 10, {}, ""},
      {"the rest arrives", "ab", "cde", false, 5, 10, {}, "abcde"},
      {"extra bytes after the body stay unread", "", "abcdef", false, 3, 10, {}, "abc"},
      {"declared over the maximum", "", "", false, 11, 10, BK::TooLarge, ""},
      {"held more than declared", "abc", "", false, 2, 10, BK::Invalid, ""},
      {"peer closes early", "a", "b", true, 5, 10, BK::Invalid, ""},
      {"silence until the deadline", "", "a", false, 5, 10, BK::TimedOut, ""},
  };
  for (const auto& c : cases) {
    Pair pair;
    pair.send(c.sent);
    if (c.close_after) pair.close_client();
    std::vector<std::uint8_t> body(c.held.begin(), c.held.end());
    auto got = read_body(pair.server, c.declared, body, running, c.maximum, std::chrono::milliseconds(300));
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind, *c.error) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(std::string(body.begin(), body.end()), c.body) << c.name;
    }
  }
}

TEST(HttpReadBody, ErrorsMapToTheirAnswers) {
  using BK = BodyError::Kind;
  struct Case {
    BK kind;
    std::uint16_t status;
    std::string body;
  };
  const Case cases[] = {
      {BK::TooLarge, 413, R"({"code":"resource-exhausted"})"}, {BK::Invalid, 400, R"({"code":"invalid-body"})"},
      {BK::TimedOut, 408, R"({"code":"request-timeout"})"},    {BK::ShuttingDown, 503, R"({"code":"shutting-down"})"},
      {BK::Io, 400, R"({"code":"invalid-body"})"},
  };
  base::log::Capture log;
  for (const auto& c : cases) {
    auto response = body_error_response({c.kind, std::make_error_code(std::errc::connection_reset)});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.reason, reason_phrase(c.status));
    EXPECT_EQ(response.content_type, "application/json");
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), c.body);
  }
  EXPECT_EQ(log.find("could not read request body").size(), 1u);
}

TEST(HttpWriteResponse, WritesTheHeadInItsFixedOrder) {
  {
    Pair pair;
    ASSERT_TRUE(write_response(pair.server, error_response(404, "not_found")));
    EXPECT_EQ(pair.received(),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 20\r\nCache-Control: no-store\r\nConnection: close\r\n"
              "X-Content-Type-Options: nosniff\r\nContent-Type: application/json\r\n\r\n{\"code\":\"not_found\"}");
  }
  {
    Pair pair;
    ASSERT_TRUE(write_response(pair.server, empty_response(204)));
    EXPECT_EQ(pair.received(), answer_head("204 No Content"));
  }
}

TEST(HttpWriteResponse, ReportsAPeerThatHungUp) {
  Pair pair;
  pair.close_client();
  auto written = write_response(pair.server, error_response(200, "x"));
  ASSERT_FALSE(written);  // and no SIGPIPE ended the test
  EXPECT_EQ(written.error(), std::errc::broken_pipe);
}

TEST(HttpWriteResponse, FixedStatusSetAndNothingElse) {
  const std::pair<std::uint16_t, std::string_view> table[] = {
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {404, "Not Found"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {411, "Length Required"},
      {413, "Content Too Large"},
      {415, "Unsupported Media Type"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [status, phrase] : table) EXPECT_EQ(reason_phrase(status), phrase) << status;
  EXPECT_DEATH((void)reason_phrase(418), "internal error: entered unreachable code: local API responses use a fixed status set");
}

TEST(HttpJsonResponse, CompactJsonOrAnEmpty500) {
  base::json::Value value = base::json::Value::object();
  value["b"] = 1;
  value["a"] = base::json::Value::array({true, nullptr});
  auto ok = json_response(201, value);
  EXPECT_EQ(ok.status, 201);
  EXPECT_EQ(ok.reason, "Created");
  EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), R"({"b":1,"a":[true,null]})");

  base::log::Capture log;
  auto failed = json_response(200, base::json::Result<base::json::Value>(
                                       std::unexpected(base::json::Error("path contains invalid UTF-8 characters"))));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.reason, "Internal Server Error");
  EXPECT_FALSE(failed.content_type);
  EXPECT_TRUE(failed.body.empty());
  ASSERT_EQ(log.find("could not serialize local API response").size(), 1u);
  EXPECT_EQ(log.find("could not serialize local API response")[0].level, base::log::Level::error);
}

}  // namespace
}  // namespace tavrin::local_api::http
