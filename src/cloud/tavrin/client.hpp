#pragma once
// The cloud service's request core: the service address, one client per piece of cloud work
// carrying the signed-in user's token and a retry policy, sending with retries and one token
// renewal, and the user-facing sentence for every failure.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_tree.hpp"
#include "base/report.hpp"
#include "net/http.hpp"

namespace tavrin::tavrin {

// A failed piece of cloud work: the report the user sees and, where callers tell it apart, its
// kind. Converts to a plain report.
struct Failure {
  enum class Kind : std::uint8_t { other, not_signed_in, sign_in_expired, out_of_credits, unreadable };
  base::Report report;
  Kind kind = Kind::other;

  Failure(base::Report r, Kind k = Kind::other) : report(std::move(r)), kind(k) {}
  Failure(std::string message, Kind k = Kind::other) : report(std::move(message)), kind(k) {}
  Failure(const char* message, Kind k = Kind::other) : report(message), kind(k) {}
  Failure context(std::string message) && { return {std::move(report).context(std::move(message)), kind}; }
  operator base::Report() const { return report; }
  std::string text() const { return report.alternate(); }
};

template <class T>
using Result = std::expected<T, Failure>;

}  // namespace tavrin::tavrin

namespace tavrin::tavrin::client {

// --- The service address and failure texts --------------------------------------------------

// Whether `host` (a URL's host) names this computer: the only place plain http may reach.
bool is_loopback_host(std::string host);
// TAVRIN_URL trimmed and without trailing slashes when it is an https address, or a plain http
// address of this computer; else the built-in service address.
std::string base_url();
// "{base}/{path}" with every leading "/" of the path removed.
std::string join_url(std::string_view path);
// The service's own words in an answer body: "error_description", "message", "detail" or
// "error" (a string, or an object with a string "message"), else the body's first 200
// characters.
std::string error_detail(std::string_view body);
// Base64 with the URL-safe alphabet, no padding.
std::string base64url(std::span<const unsigned char> bytes);
// The "User-Agent" of every request to the service.
std::string user_agent();

// --- Requests -------------------------------------------------------------------------------

struct RetryPolicy {
  std::chrono::nanoseconds base_delay{std::chrono::seconds(2)};
  std::chrono::nanoseconds max_delay{std::chrono::seconds(65)};
  std::uint32_t max_attempts = 6;
};

// What happened to one piece of work's requests, for its log line.
struct Attempts {
  bool has_status = false;
  std::uint16_t last_status = 0;
  std::uint32_t attempts = 0;
};

enum class Method : std::uint8_t { get, post, patch, put, delete_ };

struct RawBody {
  std::string bytes;
  std::string content_type;
};

struct Request {
  Method method = Method::get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> query;  // appended form-encoded, in order
  std::vector<std::uint16_t> handed_back;                  // statuses returned without a retry
  std::optional<std::string> idempotency_key;
  std::variant<std::monostate, base::json::Value, RawBody> body;  // JSON is sent compact
  std::uint64_t answer_limit = 4 * 1024 * 1024;
};

struct Response {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> location;
  std::optional<std::chrono::seconds> retry_after;
};

class Client {
 public:
  // Reads the base address and a valid access token (renewed first when it is about to
  // expire); fails with the account's failure when nobody is signed in.
  static Result<Client> new_(std::chrono::milliseconds timeout, RetryPolicy policy);

  const std::string& base_url() const { return base_url_; }
  const std::string& access_token() const { return access_token_; }
  const RetryPolicy& policy() const { return policy_; }

 private:
  Client(std::string base, std::string token, RetryPolicy policy, net::Client agent)
      : base_url_(std::move(base)), access_token_(std::move(token)), policy_(policy), agent_(std::move(agent)) {}
  friend Result<Response> send(Client& client, const Request& request, Attempts& attempts);

  std::string base_url_;
  std::string access_token_;
  RetryPolicy policy_;
  net::Client agent_;
  bool renewed_ = false;
};

// Sends with retries on throttling, server errors and transport failures, and one token
// renewal on 401. Any other status comes back as a response.
Result<Response> send(Client& client, const Request& request, Attempts& attempts);
// `send`, with a status outside 200 to 299 turned into `status_error`.
Result<Response> call(Client& client, const Request& request, Attempts& attempts);
// `call`, with the body read as JSON.
Result<base::json::Value> call_json(Client& client, const Request& request, Attempts& attempts);

// The user-facing failure for an unexpected status (402 is of the kind `out_of_credits`).
Failure status_error(std::uint16_t status, std::string_view body);
// A "location" answer resolved against the base address, accepted only on the same origin.
base::Result<std::string> resolve_location(std::string_view base, std::string_view location);
// The whole seconds of a "retry-after" value, when it is a plain number.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value);

// The value as the form encoding of URL query values writes it (a space is "+").
std::string form_encode(std::string_view value);
// Pairs joined as an "application/x-www-form-urlencoded" body.
std::string form_body(std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace tavrin::tavrin::client
