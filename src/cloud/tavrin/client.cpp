#include "tavrin/client.hpp"

#include <arpa/inet.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "net/proxy.hpp"
#include "net/request_error.hpp"
#include "tavrin/account/account.hpp"
#include "tavrin/recognition/recognition.hpp"

namespace tavrin::tavrin::client {

namespace {

constexpr std::string_view kTarget = "tavrin::tavrin::client";
constexpr std::string_view kDefaultBase = "https://cloud.tavrin.app";

using base::unicode::ascii_lower;

void warn_plain_http_once(const std::string& value) {
  static std::mutex mutex;
  static std::string warned;
  const std::scoped_lock lock(mutex);
  if (warned == value) return;
  warned = value;
  const auto host = net::parse_url(value);
  BASE_WARN(kTarget, "TAVRIN_URL is plain http to another computer; using the Tavrin service instead",
            {"host", host ? host->host : std::string()});
}

const char* method_name(Method method) {
  switch (method) {
    case Method::get:
      return "GET";
    case Method::post:
      return "POST";
    case Method::patch:
      return "PATCH";
    case Method::put:
      return "PUT";
    case Method::delete_:
      return "DELETE";
  }
  return "GET";
}

bool visible_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

std::string translated(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

template <class D>
std::chrono::nanoseconds capped(D delay, std::chrono::nanoseconds cap) {
  return std::min(std::chrono::duration_cast<std::chrono::nanoseconds>(delay), cap);
}

std::chrono::nanoseconds back_off(const RetryPolicy& policy, std::uint32_t sends) {
  // base × i can only overflow with absurd policies; the cap applies either way.
  const auto limit = std::chrono::nanoseconds::max().count() / std::max<std::int64_t>(sends, 1);
  if (policy.base_delay.count() > limit) return policy.max_delay;
  return capped(policy.base_delay * sends, policy.max_delay);
}

std::optional<std::string> text_at(const base::json::Value& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  if (found == object.end()) return std::nullopt;
  if (found->is_string()) return found->get<std::string>();
  if (found->is_object()) {
    const auto message = found->find("message");
    if (message != found->end() && message->is_string()) return message->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

// Plain http is for a stand-in on this computer only: a token must never cross a network in
// the clear.
bool is_loopback_host(std::string host) {
  host = ascii_lower(host);
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

std::string base_url() {
  const char* raw = std::getenv("TAVRIN_URL");
  if (raw == nullptr || !base::unicode::is_valid_utf8(raw)) return std::string(kDefaultBase);
  std::string value(base::unicode::trim(raw));
  while (!value.empty() && value.back() == '/') value.pop_back();
  if (value.starts_with("https://")) return value;
  if (value.starts_with("http://")) {
    const auto parts = net::parse_url(value);
    if (parts && is_loopback_host(parts->host)) return value;
    warn_plain_http_once(value);
  }
  return std::string(kDefaultBase);
}

std::string join_url(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return base_url() + "/" + std::string(path);
}

std::string error_detail(std::string_view body) {
  if (auto parsed = base::json::parse(body); parsed && parsed->is_object()) {
    for (auto key : {"error_description", "message", "detail", "error"}) {
      if (auto text = text_at(*parsed, key)) return std::move(*text);
    }
  }
  return std::string(base::unicode::first_chars(body, 200));
}

std::string base64url(std::span<const unsigned char> bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string user_agent() { return "TavrinDesktop/1.0.4 (linux)"; }

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string form_body(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_encode(key);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
  if (!visible_ascii(value)) return std::nullopt;
  value = base::unicode::trim_ascii(value, " \t");
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest)));
}

Result<Client> Client::new_(std::chrono::milliseconds timeout, RetryPolicy policy) {
  std::string base = client::base_url();
  std::string token = BASE_TRY(account::access_token());
  net::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  // The client times the head and the body apart; each gets the whole request's time-out.
  options.head_timeout = timeout;
  options.body_timeout = timeout;
  options.max_redirects = 0;
  options.statuses_as_answers = true;
  options.proxy = net::proxy::client_proxy(base);
  return Client(std::move(base), std::move(token), policy, net::Client(std::move(options)));
}

Result<Response> send(Client& client, const Request& request, Attempts& attempts) {
  std::string url = request.url;
  if (!request.query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + form_body(request.query);

  net::Request wire;
  wire.method = method_name(request.method);
  wire.url = url;
  wire.carries_token = true;
  if (const auto* json = std::get_if<base::json::Value>(&request.body)) {
    wire.body = base::json::to_text(*json, base::json::Style::compact);
  } else if (const auto* raw = std::get_if<RawBody>(&request.body)) {
    wire.body = raw->bytes;
  }

  std::uint32_t sends = 0;
  while (true) {
    ++attempts.attempts;
    wire.headers = {{"User-Agent", user_agent()},
                    {"Accept", "application/json"},
                    {"Authorization", "Bearer " + client.access_token_}};
    if (request.idempotency_key) wire.headers.push_back({"Idempotency-Key", *request.idempotency_key});
    if (std::holds_alternative<base::json::Value>(request.body)) {
      wire.headers.push_back({"content-type", "application/json"});
    } else if (const auto* raw = std::get_if<RawBody>(&request.body)) {
      wire.headers.push_back({"content-type", raw->content_type});
    }

    Response response;
    bool answered = false;
    const net::BodySink sink{
        [&](const net::ResponseHead& head) -> std::expected<void, net::HttpError> {
          answered = true;
          response.status = head.status;
          if (auto value = head.header("retry-after")) response.retry_after = parse_retry_after(*value);
          if (auto value = head.header("location"); value && visible_ascii(*value)) response.location = std::string(*value);
          return {};
        },
        [&](std::span<const char> chunk) -> std::expected<void, net::HttpError> {
          if (response.body.size() + chunk.size() > request.answer_limit) {
            return std::unexpected(net::HttpError{net::HttpError::Kind::other, 0,
                                                  "the answer is larger than " +
                                                      std::to_string(request.answer_limit) + " bytes"});
          }
          response.body.append(chunk.data(), chunk.size());
          return {};
        }};
    auto done = client.agent_.stream(wire, sink);
    ++sends;

    if (!done && !answered) {
      if (sends >= client.policy_.max_attempts) return std::unexpected(Failure(net::describe_request_error(url, done.error())));
      BASE_TRY(recognition::sleep_unless_quitting(back_off(client.policy_, sends)));
      continue;
    }
    attempts.has_status = true;
    attempts.last_status = response.status;
    if (!done) {
      return std::unexpected(Failure(desktop::i18n::translate_with("couldn't read Tavrin's answer: {}",
                                                                   net::request_error_reason(done.error()))));
    }

    if (response.status == 401) {
      if (client.renewed_) {
        account::sign_out();
        return std::unexpected(account::expired_error());
      }
      client.renewed_ = true;
      client.access_token_ = BASE_TRY(account::token_rejected(client.access_token_));
      continue;
    }
    const bool retryable = response.status == 429 || (response.status >= 500 && response.status <= 599);
    if (!retryable || sends >= client.policy_.max_attempts ||
        std::ranges::find(request.handed_back, response.status) != request.handed_back.end()) {
      return response;
    }
    const auto delay = response.retry_after ? capped(*response.retry_after, client.policy_.max_delay)
                                            : back_off(client.policy_, sends);
    BASE_TRY(recognition::sleep_unless_quitting(delay));
  }
}

Result<Response> call(Client& client, const Request& request, Attempts& attempts) {
  auto response = BASE_TRY(send(client, request, attempts));
  if (response.status < 200 || response.status > 299) return std::unexpected(status_error(response.status, response.body));
  return response;
}

Result<base::json::Value> call_json(Client& client, const Request& request, Attempts& attempts) {
  const auto response = BASE_TRY(call(client, request, attempts));
  auto parsed = base::json::parse(response.body);
  if (!parsed) {
    return std::unexpected(Failure(
        base::Report(parsed.error().text()).context(translated("Tavrin's answer was not understood"))));
  }
  return std::move(*parsed);
}

Failure status_error(std::uint16_t status, std::string_view body) {
  switch (status) {
    case 402:
      return {desktop::i18n::translate_with("Your Tavrin account is out of credits. Top up at {}", join_url("app")),
              Failure::Kind::out_of_credits};
    case 403:
      return {desktop::i18n::translate_with(
          "Tavrin didn't allow transcription for this sign-in ({}). Sign out and sign in again.", error_detail(body))};
    case 413:
      return {translated("The recording is too large for Tavrin")};
    case 429:
      return {translated("Tavrin is busy (too many requests); try again in a moment")};
    default:
      return {desktop::i18n::translate_named("Tavrin couldn't transcribe (HTTP {status}): {reason}",
                                             {{"status", std::to_string(status)}, {"reason", error_detail(body)}})};
  }
}

base::Result<std::string> resolve_location(std::string_view base, std::string_view location) {
  const auto origin = net::resolve_url(base, base);
  if (!origin) return std::unexpected(base::Report("the Tavrin address is not a URL"));
  auto resolved = net::resolve_url(base, location);
  if (!resolved) return std::unexpected(base::Report("Tavrin pointed to an address that is not a URL"));
  if (ascii_lower(resolved->scheme) != ascii_lower(origin->scheme) ||
      ascii_lower(resolved->host) != ascii_lower(origin->host) || resolved->port != origin->port) {
    return std::unexpected(base::Report("Tavrin pointed to another site (" + resolved->host + ")"));
  }
  return std::move(resolved->url);
}

}  // namespace tavrin::tavrin::client
