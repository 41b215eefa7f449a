#pragma once
// The one HTTP client, over libcurl, for the app (tavrin::net names it) and Kivra's media fetch:
// TLS through the system trust store with the certificate and the host name verified, separate
// time-outs for connecting, the response head and the body, an explicit proxy (curl's own reading
// of the environment only where a caller asks for it), and redirects followed only where no token
// travels with the request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/module_error.hpp"

namespace platform::http {

// A failed request, by the kinds the user texts tell apart.
struct HttpError {
  enum class Kind : std::uint8_t {
    status,         // the server answered with a status of 400 or above (`status`)
    io,             // sending or receiving failed after the connection stood (`text`)
    timeout,        // a time-out passed
    resolve,        // the host name could not be looked up
    connect,        // no connection could be made
    tls,            // the secure connection failed (`text`)
    proxy_refused,  // the proxy would not open a tunnel (`text`: its answer)
    aborted,        // the request's abort flag was set
    other,          // anything else (`text`: the client's own text)
  };
  Kind kind = Kind::other;
  std::uint16_t status = 0;
  std::string text;
  // libcurl's short words for a failure of its own ("Couldn't connect to server"), without the
  // transfer's details that `text` holds; empty for any other failure.
  std::string summary{};

  static HttpError of_status(std::uint16_t status);
  // The client's own text of the error.
  std::string message() const;
};

// Why a proxy URL can't be used; a connection without a host to reach words it apart.
enum class ProxyErrorKind : std::uint8_t { no_host, invalid };
using ProxyError = base::ModuleError<ProxyErrorKind>;

// The client's proxy setting: a parsed proxy URL. The user name and password are kept apart
// from the URL so that nothing that prints the proxy can show them.
struct Proxy {
  std::string scheme;  // "http", "https", "socks4", "socks4a", "socks5" or "socks5h"
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> user;
  std::optional<std::string> password;

  // The client's proxy parser: a scheme, "://", a host and an optional port (the scheme's own
  // by default), with an optional sign-in part. The error is a short text without the input.
  static std::expected<Proxy, ProxyError> parse(std::string_view text);
  // "scheme://host:port", without the sign-in part.
  std::string url() const;
  // "host:port".
  std::string host_port() const;
};

struct Header {
  std::string name;
  std::string value;
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // From the start of the request until the response head has arrived; milliseconds::max() is
  // no limit.
  std::chrono::milliseconds head_timeout{std::chrono::seconds(60)};
  // From the response head until the end of its body; milliseconds::max() is no limit.
  std::chrono::milliseconds body_timeout{std::chrono::seconds(300)};
  // 0 follows none. Requests that carry a token never follow redirects, whatever this says,
  // unless `tokens_follow_redirects` is set.
  unsigned max_redirects = 0;
  // For a caller whose headers are its own user's (Kivra's media fetch): a request with a token
  // follows redirects as any other, and libcurl still leaves a custom Authorization header out of
  // a redirect to another host. The app's own requests never set it.
  bool tokens_follow_redirects = false;
  // Refuse plain "http" URLs, redirect targets included.
  bool https_only = false;
  std::optional<Proxy> proxy;  // none: a direct connection, unless `environment_proxy`
  // Without a `proxy`, libcurl reads the proxy variables (http_proxy, https_proxy, no_proxy) as
  // it would on its own: for a library that leaves its proxy to its user's environment.
  bool environment_proxy = false;
  // Deliver statuses of 400 and above as responses (head and body) instead of errors.
  bool statuses_as_answers = false;
  // A PEM file of certificate authorities trusted in place of the system store (a loopback
  // server's own certificate in tests); none: the system store.
  std::optional<std::string> trusted_certificates;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // sent in this order
  std::string body;
  // Set when the request carries a credential; an "Authorization" header sets it implicitly.
  bool carries_token = false;
  // Polled while the request runs; once set the request ends with an `aborted` error.
  const std::atomic<bool>* abort = nullptr;
};

// The head of a response with a status below 400 (any status with `statuses_as_answers`).
struct ResponseHead {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // as received, names as the server wrote them
  std::string final_url;        // after redirects

  // The value of the first header named `name` (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
  ResponseHead head;
  std::string body;
};

// Receives a streamed response: the head once, then the body in chunks. A sink that returns an
// error ends the transfer; that error is what `Client::stream` returns.
struct BodySink {
  std::function<std::expected<void, HttpError>(const ResponseHead&)> on_head;
  std::function<std::expected<void, HttpError>(std::span<const char>)> on_data;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Sends the request and collects the whole body.
  std::expected<Response, HttpError> send(const Request& request);
  // Sends the request and hands the body over in chunks of at most 64 KiB. Statuses of 400 and
  // above are errors and reach no sink.
  std::expected<void, HttpError> stream(const Request& request, const BodySink& sink);

  const ClientOptions& options() const { return options_; }

 private:
  struct Handle;
  ClientOptions options_;
  std::unique_ptr<Handle> handle_;
};

// The URL's scheme and host as the URL parser gives them, with its path (always starting with
// "/") and the whole URL as the parser writes it back; none when it does not parse or has no host.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path = "/";
  std::string text;
};
std::optional<UrlParts> parse_url(std::string_view url);

// `reference` resolved against `base` as a browser resolves a link, with the result's origin;
// `port` is the scheme's default when the URL names none. None when either does not parse.
struct ResolvedUrl {
  std::string url;
  std::string scheme;
  std::string host;
  std::string port;
};
std::optional<ResolvedUrl> resolve_url(std::string_view base, std::string_view reference);

}  // namespace platform::http
