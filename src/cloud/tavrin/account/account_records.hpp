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
const base::json::Record<Saved>& json_record(base::json::For<Saved>);

// The client registration kept for reuse.
struct Client {
  std::string issuer;
  std::string client_id;
  std::uint16_t port = 0;
};
const base::json::Record<Client>& json_record(base::json::For<Client>);

struct Registration {
  std::string client_id;
};
const base::json::Record<Registration>& json_record(base::json::For<Registration>);

struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
};
const base::json::Record<Tokens>& json_record(base::json::For<Tokens>);

struct UserInfo {
  std::optional<std::string> email;
  std::optional<std::string> name;
};
const base::json::Record<UserInfo>& json_record(base::json::For<UserInfo>);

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
