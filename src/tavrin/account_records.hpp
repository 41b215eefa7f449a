#pragma once
// The records that travel between the app and the sign-in service, and the two files that keep
// the sign-in ("tavrin-account.json") and the client registration ("tavrin-client.json").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/report.hpp"

namespace tavrin::tavrin::account {

// The signed-in account.
struct Saved {
  std::string client_id;
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_at_ms = 0;  // 0: the service gave no lifetime
  std::optional<std::string> email;
  std::optional<std::string> name;
  // Written only when the tokens are kept in the system's secret store; the file then holds an
  // empty "access_token" and no "refresh_token".
  bool tokens_in_secret_store = false;

  bool operator==(const Saved&) const = default;
};
constexpr auto json_record(base::json::For<Saved>) {
  using base::json::field;
  return base::json::record<Saved>("Saved", field("client_id", &Saved::client_id).required(),
                                   field("access_token", &Saved::access_token).required(),
                                   field("refresh_token", &Saved::refresh_token),
                                   field("expires_at_ms", &Saved::expires_at_ms), field("email", &Saved::email),
                                   field("name", &Saved::name),
                                   field("tokens_in_secret_store", &Saved::tokens_in_secret_store).skip_if_false());
}

// The client registration kept for reuse.
struct Client {
  std::string issuer;
  std::string client_id;
  std::uint16_t port = 0;
};
constexpr auto json_record(base::json::For<Client>) {
  using base::json::field;
  return base::json::record<Client>("Client", field("issuer", &Client::issuer).required(),
                                    field("client_id", &Client::client_id).required(),
                                    field("port", &Client::port).required());
}

struct Registration {
  std::string client_id;
};
constexpr auto json_record(base::json::For<Registration>) {
  using base::json::field;
  return base::json::record<Registration>("Registration", field("client_id", &Registration::client_id).required());
}

struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
};
constexpr auto json_record(base::json::For<Tokens>) {
  using base::json::field;
  return base::json::record<Tokens>("Tokens", field("access_token", &Tokens::access_token).required(),
                                    field("refresh_token", &Tokens::refresh_token),
                                    field("expires_in", &Tokens::expires_in));
}

struct UserInfo {
  std::optional<std::string> email;
  std::optional<std::string> name;
};
constexpr auto json_record(base::json::For<UserInfo>) {
  using base::json::field;
  return base::json::record<UserInfo>("UserInfo", field("email", &UserInfo::email), field("name", &UserInfo::name));
}

base::json::Result<Saved> read_saved(std::string_view text);
base::json::Result<Client> read_client(std::string_view text);
base::json::Result<Registration> read_registration(std::string_view text);
base::json::Result<Tokens> read_tokens(std::string_view text);
base::json::Result<UserInfo> read_user_info(std::string_view text);

// The "expires_at_ms" to keep for an "expires_in": 0 without one, else now plus its
// milliseconds, saturating at the largest 64-bit value.
std::uint64_t expires_at_ms(std::optional<std::uint64_t> expires_in);

// The decoded value of the first query parameter named exactly `name` in `url`.
std::optional<std::string> query_param(std::string_view url, std::string_view name);

// The error word of a callback that carries neither "code" nor "error".
inline constexpr std::string_view kNoCode = "no code";

}  // namespace tavrin::tavrin::account
