#include "platform/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "base/unicode_text.hpp"

namespace platform::http {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using base::unicode::equals_ignoring_ascii_case;

// A header line from curl: its value, or the line itself, without spaces, tabs and line ends.
std::string_view trim(std::string_view text) { return base::unicode::trim_ascii(text, " \t\r\n"); }

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
};

std::optional<std::uint16_t> default_proxy_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") return 1080;
  return std::nullopt;
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  const ClientOptions* options = nullptr;
  const BodySink* sink = nullptr;

  std::vector<Header> headers;
  std::string status_line;  // the last status line, for a proxy's refusal
  bool head_delivered = false;
  std::optional<HttpError> failure;

  Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> head_ended;
  bool timed_out = false;
  bool aborted = false;

  std::expected<void, HttpError> deliver_head() {
    if (head_delivered) return {};
    head_delivered = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    const auto status = static_cast<std::uint16_t>(std::clamp<long>(code, 0, 999));
    if (status >= 400 && !options->statuses_as_answers) return std::unexpected(HttpError::of_status(status));
    ResponseHead head{status, std::move(headers), request->url};
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
      head.final_url = effective;
    }
    if (sink->on_head) return sink->on_head(head);
    return {};
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response head: an interim answer, a proxy's tunnel answer or a redirect came first.
    t.headers.clear();
    t.status_line = std::string(trim(line));
  } else if (trim(line).empty()) {
    t.head_ended = Clock::now();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (auto head = t.deliver_head(); !head) {
    t.failure = std::move(head).error();
    return CURL_WRITEFUNC_ERROR;
  }
  if (t.request->abort != nullptr && t.request->abort->load(std::memory_order_relaxed)) {
    t.failure = HttpError{HttpError::Kind::aborted, 0, "request aborted"};
    return CURL_WRITEFUNC_ERROR;
  }
  if (t.sink->on_data) {
    if (auto done = t.sink->on_data({data, size * count}); !done) {
      t.failure = std::move(done).error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->abort != nullptr && t.request->abort->load(std::memory_order_relaxed)) {
    t.aborted = true;
    return 1;
  }
  const auto now = Clock::now();
  // In milliseconds, where milliseconds::max() (no limit) does not overflow.
  const auto since = [&](Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - from);
  };
  const bool late = t.head_ended ? since(*t.head_ended) > t.options->body_timeout
                                 : since(t.started) > t.options->head_timeout;
  if (late) {
    t.timed_out = true;
    return 1;
  }
  return 0;
}

// The methods RFC 9110 calls idempotent: sending one twice does no more than sending it once.
bool is_idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" || method == "PUT" ||
         method == "DELETE";
}

bool is_tls_error(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

HttpError classify(const Transfer& t, CURLcode code, const char* buffer) {
  const std::string text = buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    if (t.timed_out) return {HttpError::Kind::timeout, 0, "timed out"};
    if (t.aborted) return {HttpError::Kind::aborted, 0, "request aborted"};
  }
  long tunnel = 0;
  curl_easy_getinfo(t.curl, CURLINFO_HTTP_CONNECTCODE, &tunnel);
  if (tunnel == 407) return HttpError::of_status(407);
  if (tunnel >= 300) {
    std::string answer = t.status_line;
    if (const auto space = answer.find(' '); space != std::string::npos) answer.erase(0, space + 1);
    return {HttpError::Kind::proxy_refused, 0, answer.empty() ? std::to_string(tunnel) : answer};
  }
  if (is_tls_error(code)) return {HttpError::Kind::tls, 0, text};
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {HttpError::Kind::timeout, 0, text};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {HttpError::Kind::resolve, 0, text};
    case CURLE_COULDNT_CONNECT:
      return {HttpError::Kind::connect, 0, text};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return {HttpError::Kind::io, 0, text};
    default:
      return {HttpError::Kind::other, 0, text};
  }
}

HttpError map_error(const Transfer& t, CURLcode code, const char* buffer) {
  HttpError error = classify(t, code, buffer);
  error.summary = curl_easy_strerror(code);
  return error;
}

}  // namespace

HttpError HttpError::of_status(std::uint16_t status) {
  return {Kind::status, status, "status code " + std::to_string(status)};
}

std::string HttpError::message() const {
  switch (kind) {
    case Kind::status:
      return "status code " + std::to_string(status);
    case Kind::timeout:
      return text.empty() ? "timed out" : text;
    default:
      return text;
  }
}

std::expected<Proxy, ProxyError> Proxy::parse(std::string_view text) {
  global_init();
  if (text.find("://") == std::string_view::npos) {
    return std::unexpected(ProxyError(ProxyErrorKind::invalid, "the proxy has no scheme"));
  }
  UrlHandle url;
  const std::string copy(text);
  if (const auto rc = curl_url_set(url.url, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return std::unexpected(ProxyError(ProxyErrorKind::invalid, curl_url_strerror(rc)));
  }
  Proxy proxy;
  proxy.scheme = base::unicode::ascii_lower(url.part(CURLUPART_SCHEME).value_or(""));
  const auto fallback = default_proxy_port(proxy.scheme);
  if (!fallback) {
    return std::unexpected(ProxyError(ProxyErrorKind::invalid, "unsupported proxy scheme `" + proxy.scheme + "`"));
  }
  proxy.host = url.part(CURLUPART_HOST).value_or("");
  if (proxy.host.empty()) return std::unexpected(ProxyError(ProxyErrorKind::no_host, "the proxy has no host"));
  if (const auto port = url.part(CURLUPART_PORT)) {
    proxy.port = static_cast<std::uint16_t>(std::stoul(*port));  // the parser allows 1 to 65535 only
  } else {
    proxy.port = *fallback;
  }
  proxy.user = url.part(CURLUPART_USER, CURLU_URLDECODE);
  proxy.password = url.part(CURLUPART_PASSWORD, CURLU_URLDECODE);
  return proxy;
}

std::string Proxy::url() const { return scheme + "://" + host_port(); }

std::string Proxy::host_port() const { return host + ":" + std::to_string(port); }

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equals_ignoring_ascii_case(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<UrlParts> parse_url(std::string_view text) {
  global_init();
  UrlHandle url;
  const std::string copy(text);
  if (curl_url_set(url.url, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url.part(CURLUPART_SCHEME);
  auto host = url.part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  UrlParts parts{std::move(*scheme), std::move(*host), url.part(CURLUPART_PATH).value_or("/"),
                 url.part(CURLUPART_URL).value_or(copy)};
  if (parts.path.empty() || parts.path[0] != '/') parts.path.insert(parts.path.begin(), '/');
  return parts;
}

std::optional<ResolvedUrl> resolve_url(std::string_view base, std::string_view reference) {
  global_init();
  UrlHandle url;
  const std::string base_copy(base);
  const std::string reference_copy(reference);
  if (curl_url_set(url.url, CURLUPART_URL, base_copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // On a handle that holds a URL already, a relative reference is resolved against it.
  if (curl_url_set(url.url, CURLUPART_URL, reference_copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  ResolvedUrl out;
  out.url = url.part(CURLUPART_URL).value_or("");
  out.scheme = url.part(CURLUPART_SCHEME).value_or("");
  out.host = url.part(CURLUPART_HOST).value_or("");
  out.port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  if (out.url.empty()) return std::nullopt;
  return out;
}

struct Client::Handle {
  CURL* curl = nullptr;
  Handle() : curl(curl_easy_init()) {}
  ~Handle() { curl_easy_cleanup(curl); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

Client::Client(ClientOptions options) : options_(std::move(options)) {
  global_init();
  handle_ = std::make_unique<Handle>();
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

std::expected<Response, HttpError> Client::send(const Request& request) {
  Response response;
  BodySink sink{
      [&](const ResponseHead& head) -> std::expected<void, HttpError> {
        response.head = head;
        return {};
      },
      [&](std::span<const char> chunk) -> std::expected<void, HttpError> {
        response.body.append(chunk.data(), chunk.size());
        return {};
      }};
  if (auto done = stream(request, sink); !done) return std::unexpected(std::move(done).error());
  return response;
}

std::expected<void, HttpError> Client::stream(const Request& request, const BodySink& sink) {
  if (handle_->curl == nullptr) return std::unexpected(HttpError{HttpError::Kind::other, 0, "the HTTP client could not start"});
  if (options_.https_only) {
    const auto parts = parse_url(request.url);
    if (!parts || parts->scheme != "https") {
      return std::unexpected(HttpError{HttpError::Kind::other, 0, "configured for https only: " + request.url});
    }
  }
  CURL* curl = handle_->curl;
  curl_easy_reset(curl);

  Transfer t;
  t.curl = curl;
  t.request = &request;
  t.options = &options_;
  t.sink = &sink;
  char error_buffer[CURL_ERROR_SIZE] = {};

  HeaderList headers;
  bool token = request.carries_token;
  for (const auto& h : request.headers) {
    if (equals_ignoring_ascii_case(h.name, "Authorization")) token = true;
    headers.add(h.name + ": " + h.value);
  }
  headers.add("Expect:");  // no 100-continue round trip for bodies

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  const char* protocols = options_.https_only ? "https" : "http,https";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // The system trust store is libcurl's default bundle; verification is stated, not assumed.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.trusted_certificates) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.trusted_certificates->c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));

  // A token must never travel to wherever a redirect points, unless the caller says otherwise.
  if ((!token || options_.tokens_follow_redirects) && options_.max_redirects > 0) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
  } else {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  }

  // An empty proxy keeps libcurl from reading the proxy variables itself: the choice is ours.
  std::string proxy_url;
  if (options_.proxy) proxy_url = options_.proxy->url();
  if (options_.proxy || !options_.environment_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, proxy_url.c_str());
  if (options_.proxy && options_.proxy->user) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, options_.proxy->user->c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, options_.proxy->password.value_or("").c_str());
  }

  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty() || request.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  // libcurl sends a request again, on its own, when a reused connection closes before any answer
  // came; the server may have done the work all the same. A request that is not idempotent (a
  // transcription or a summary, which the service charges) therefore goes out on a connection of
  // its own, where libcurl never does that: it is sent once, and only its caller may send it again.
  if (!is_idempotent(request.method)) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(curl);
  // The handle keeps pointers into this frame; drop them before it ends.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  if (t.failure) return std::unexpected(std::move(*t.failure));
  if (code != CURLE_OK) return std::unexpected(map_error(t, code, error_buffer));
  if (auto head = t.deliver_head(); !head) return std::unexpected(std::move(head).error());
  return {};
}

}  // namespace platform::http
