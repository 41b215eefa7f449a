// The browser sign-in: a public client registered once per service address, PKCE, the
// service's page opened in the browser, and the redirect caught on a loopback socket.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "base/log.hpp"
#include "base/loopback.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "desktop/open_path.hpp"
#include "net/http.hpp"
#include "tavrin/account/account.hpp"
#include "tavrin/account/account_internal.hpp"

namespace tavrin::tavrin::account {

namespace {

constexpr std::string_view kScope = "openid profile email offline_access tts asr";
constexpr std::size_t kLineLimit = 8192;

using base::loopback::Clock;

// A listening socket on 127.0.0.1 at `port` (0: the system picks one).
base::loopback::Result<base::loopback::Listener> listen_on(std::uint16_t port) {
  // The last sign-in's connections may still linger on the saved port; another listener there
  // is refused all the same.
  return base::loopback::listen({.port = port, .backlog = 16, .reuse_address = true});
}

std::string redirect_for(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

struct Listener {
  base::Fd socket;
  std::string client_id;
  std::string redirect_uri;
};

// A saved registration for this service address whose port is free again. Every failure on
// this road is silent: the caller registers anew.
std::optional<Listener> reuse_registration(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  const auto text = read_text_file(*path);
  if (!text) return std::nullopt;
  auto saved = read_client(*text);
  if (!saved || saved->issuer != client::base_url()) return std::nullopt;
  auto socket = listen_on(saved->port);
  if (!socket) return std::nullopt;
  return Listener{std::move(socket->socket), std::move(saved->client_id), redirect_for(saved->port)};
}

Result<Listener> register_client(const std::optional<std::filesystem::path>& path) {
  auto socket = listen_on(0);
  if (!socket && socket.error().kind() == base::loopback::ErrorKind::no_port) {
    return std::unexpected(Failure(base::Report(socket.error())));
  }
  if (!socket) {
    return std::unexpected(
        Failure(base::Report(socket.error()).context(translated("couldn't listen on this computer for the sign-in to come back"))));
  }
  const std::uint16_t port = socket->port;
  const std::string redirect = redirect_for(port);

  base::json::Value body = base::json::Value::object();
  body["client_name"] = "Tavrin Desktop";
  body["client_uri"] = "https://tavrin.app";
  body["grant_types"] = {"authorization_code", "refresh_token"};
  body["redirect_uris"] = {redirect};
  body["response_types"] = {"code"};
  body["scope"] = kScope;
  body["software_id"] = "app.tavrin.desktop";
  body["software_version"] = "1.0.4";
  body["token_endpoint_auth_method"] = "none";
  const auto answer = BASE_TRY(post(client::join_url("api/auth/mcp/register"), "application/json",
                                    base::json::to_text(body, base::json::Style::compact)));
  if (answer.status < 200 || answer.status > 299) {
    return std::unexpected(Failure(desktop::i18n::translate_named(
        "Tavrin refused to register this app (HTTP {status}): {reason}",
        {{"status", std::to_string(answer.status)}, {"reason", client::error_detail(answer.text)}})));
  }
  auto registration = read_registration(answer.text);
  if (!registration) {
    return std::unexpected(Failure(
        base::Report(registration.error().text()).context(translated("Tavrin's client registration was not understood"))));
  }
  if (path) {
    auto text = base::json::write_text(Client{client::base_url(), registration->client_id, port});
    auto written = text ? write_file(*path, *text) : base::Result<void>(std::unexpected(base::Report(text.error().text())));
    if (!written) {
      BASE_WARN(kTarget, "could not save the Tavrin client registration", {"error", written.error().alternate()});
    }
  }
  return Listener{std::move(socket->socket), std::move(registration->client_id), redirect};
}

struct Pkce {
  std::string verifier;
  std::string challenge;
  std::string state;
};

Result<Pkce> make_pkce() {
  if (::sodium_init() < 0) return std::unexpected(Failure("no secure random source: libsodium could not start"));
  std::array<unsigned char, 32> verifier_bytes{};
  std::array<unsigned char, 16> state_bytes{};
  ::randombytes_buf(verifier_bytes.data(), verifier_bytes.size());
  ::randombytes_buf(state_bytes.data(), state_bytes.size());
  Pkce pkce;
  pkce.verifier = client::base64url(verifier_bytes);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  ::crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(pkce.verifier.data()),
                       pkce.verifier.size());
  pkce.challenge = client::base64url(digest);
  pkce.state = client::base64url(state_bytes);
  ::sodium_memzero(verifier_bytes.data(), verifier_bytes.size());
  return pkce;
}

std::string_view language_code() {
  switch (desktop::i18n::UI_LANGUAGE.load()) {
    case desktop::i18n::UiLanguage::estonian:
      return "et";
    case desktop::i18n::UiLanguage::russian:
      return "ru";
    case desktop::i18n::UiLanguage::english:
      break;
  }
  return "en";
}

std::string result_page(bool success) {
  const std::string title = translated(success ? "Signed in" : "Sign-in failed");
  const std::string message =
      translated(success ? "You're signed in to Tavrin. You can close this tab and go back to Tavrin Desktop."
                         : "Tavrin Desktop couldn't sign you in. Close this tab and try again from the app.");
  const std::string page =
      "<!doctype html><html lang=\"" + std::string(language_code()) + "\"><head><meta charset=\"utf-8\"><title>" + title +
      " · Tavrin</title><style>body{font-family:system-ui,sans-serif;display:grid;place-items:center;min-height:90vh;"
      "margin:0;color:#0f172a}main{max-width:28rem;text-align:center}h1{font-size:1.5rem}</style></head><body><main><h1>" +
      title + "</h1><p>" + message + "</p></main></body></html>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
}

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

void write_all(const base::Fd& socket, std::string_view bytes) {
  // A browser that went away fails the write; nothing to do about it.
  (void)base::loopback::write_all(socket.get(), bytes, base::loopback::NEVER);
}

// The request line, read through one buffer of 8 KiB; none when the read fails, a read waits
// more than 5 seconds or the line does not fit (such a request is not the service's redirect).
std::optional<std::string> read_request_line(const base::Fd& socket) {
  std::string line;
  std::array<char, kLineLimit> buffer{};
  while (line.size() < kLineLimit) {
    const auto n = base::loopback::read_some(socket.get(), std::span(buffer.data(), kLineLimit - line.size()),
                                             Clock::now() + std::chrono::seconds(5));
    if (!n || *n == 0) return std::nullopt;
    line.append(buffer.data(), *n);
    if (const auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
  }
  return std::nullopt;
}

// The outcome of one callback: the code, or the failure to show.
using Callback = std::expected<std::string, Failure>;

Callback read_callback(std::string_view target, const std::string& state) {
  const auto sent_state = query_param(target, "state");
  if (!sent_state || *sent_state != state) {
    return std::unexpected(Failure(translated("the sign-in came back for another request; try again")));
  }
  if (auto code = query_param(target, "code")) return std::move(*code);
  const std::string error = query_param(target, "error").value_or(std::string(kNoCode));
  const std::string description = query_param(target, "error_description").value_or("");
  if (error == "access_denied") return std::unexpected(Failure(translated("the sign-in was declined")));
  return std::unexpected(Failure(desktop::i18n::translate_with(
      "Tavrin's sign-in failed: {}", std::string(base::unicode::trim(error + " " + description)))));
}

// Waits for the browser's redirect on the listener; the code it brought, or the failure.
Result<std::string> wait_for_callback(const base::Fd& listener, const std::string& state, const CancelFlag& caller,
                                      const CancelFlag& own) {
  const auto deadline = Clock::now() + std::chrono::seconds(600);
  const auto canceled = [](const CancelFlag& flag) { return flag && flag->load(std::memory_order_acquire); };
  while (true) {
    if (canceled(caller) || canceled(own)) return std::unexpected(Failure(translated("sign-in canceled")));
    if (Clock::now() >= deadline) {
      return std::unexpected(Failure(translated("the sign-in timed out; try again")));
    }
    // The cancel flags are looked at every 100 ms while no browser calls.
    auto accepted = base::loopback::accept(listener.get(), std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    if (!accepted) {
      const auto& error = accepted.error();
      if (error.kind() == base::loopback::ErrorKind::timed_out || error.code() == std::errc::connection_aborted) continue;
      return std::unexpected(Failure(base::Report(error).context(translated("the sign-in listener failed"))));
    }
    const base::Fd connection = std::move(*accepted);
    const auto line = read_request_line(connection);
    if (!line) continue;
    const auto words = base::unicode::split_white_space(*line);
    if (words.size() < 2) continue;
    const std::string target(words[1]);
    if (!net::parse_url("http://127.0.0.1" + target)) continue;
    const std::string_view path = std::string_view(target).substr(0, target.find_first_of("?#"));
    if (path != "/callback") {
      write_all(connection, kNotFound);  // a browser's request for an icon, say
      continue;
    }
    auto outcome = read_callback(target, state);
    write_all(connection, result_page(outcome.has_value()));
    if (!outcome) return std::unexpected(std::move(outcome).error());
    return std::move(*outcome);
  }
}

}  // namespace

Result<Saved> browser_sign_in(const CancelFlag& caller, const CancelFlag& own) {
  const auto path = client_path();
  auto listener = reuse_registration(path);
  if (!listener) listener = BASE_TRY(register_client(path));

  const auto pkce = BASE_TRY(make_pkce());
  const std::vector<std::pair<std::string, std::string>> query = {
      {"response_type", "code"},       {"client_id", listener->client_id},
      {"redirect_uri", listener->redirect_uri}, {"scope", std::string(kScope)},
      {"code_challenge", pkce.challenge},       {"code_challenge_method", "S256"},
      {"state", pkce.state},                    {"prompt", "consent"}};
  const std::string authorize = client::join_url("api/auth/mcp/authorize") + "?" + client::form_body(query);
  if (!net::parse_url(authorize)) return std::unexpected(Failure("the sign-in address is not a URL"));
  if (auto opened = desktop::open_path(authorize); !opened) {
    return std::unexpected(Failure(std::move(opened).error().context(translated("couldn't open the browser to sign in"))));
  }

  const auto code = BASE_TRY(wait_for_callback(listener->socket, pkce.state, caller, own));
  auto outcome = token_request({{"grant_type", "authorization_code"},
                                {"code", code},
                                {"redirect_uri", listener->redirect_uri},
                                {"client_id", listener->client_id},
                                {"code_verifier", pkce.verifier}});
  if (auto* rejected = std::get_if<Rejected>(&outcome)) {
    return std::unexpected(Failure(desktop::i18n::translate_with("Tavrin refused the sign-in: {}", rejected->reason)));
  }
  if (auto* failed = std::get_if<TokenFailed>(&outcome)) return std::unexpected(std::move(failed->error));
  auto& tokens = std::get<Tokens>(outcome);

  Saved saved{listener->client_id, tokens.access_token, tokens.refresh_token, expires_at_ms(tokens.expires_in),
              std::nullopt, std::nullopt, false};
  if (auto profile = fetch_profile(saved.access_token)) {
    saved.email = std::move(profile->email);
    saved.name = std::move(profile->name);
  } else {
    BASE_WARN(kTarget, "could not read the Tavrin profile", {"error", profile.error().text()});
  }
  BASE_TRY(save(saved));
  return saved;
}

Result<UserInfo> fetch_profile(std::string_view access_token) {
  net::Request request;
  request.url = client::join_url("api/auth/mcp/userinfo");
  request.headers = {{"Authorization", "Bearer " + std::string(access_token)}};
  const auto answer = BASE_TRY(exchange(std::move(request), std::chrono::seconds(20)));
  if (answer.status != 200) {
    return std::unexpected(
        Failure(desktop::i18n::translate_with("Tavrin's profile answered HTTP {}", std::to_string(answer.status))));
  }
  auto profile = read_user_info(answer.text);
  if (!profile) return std::unexpected(Failure(profile.error().text()));
  return std::move(*profile);
}

}  // namespace tavrin::tavrin::account
