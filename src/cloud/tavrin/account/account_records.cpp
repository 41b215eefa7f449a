#include "tavrin/account/account_records.hpp"

#include <chrono>
#include <limits>

#include "base/json_record.hpp"
#include "base/wall_clock.hpp"

namespace tavrin::tavrin::account {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%XX" a byte; a broken escape stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

base::json::Result<Saved> read_saved(std::string_view text) { return base::json::read_text<Saved>(text); }
base::json::Result<Client> read_client(std::string_view text) { return base::json::read_text<Client>(text); }
base::json::Result<Registration> read_registration(std::string_view text) {
  return base::json::read_text<Registration>(text);
}
base::json::Result<Tokens> read_tokens(std::string_view text) { return base::json::read_text<Tokens>(text); }
base::json::Result<UserInfo> read_user_info(std::string_view text) { return base::json::read_text<UserInfo>(text); }

std::uint64_t expires_at_ms(std::optional<std::uint64_t> expires_in) {
  if (!expires_in) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (*expires_in > kMax / 1000) return kMax;
  const std::uint64_t lifetime = *expires_in * 1000;
  const std::uint64_t now = base::unix_time_ms();
  return lifetime > kMax - now ? kMax : now + lifetime;
}

std::optional<std::string> query_param(std::string_view url, std::string_view name) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  if (const auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

const base::json::Record<Saved>& json_record(base::json::For<Saved>) {
  using base::json::field;
  static const auto record = base::json::record<Saved>(
      "Saved", field("client_id", &Saved::client_id).required(), field("access_token", &Saved::access_token).required(),
      field("refresh_token", &Saved::refresh_token), field("expires_at_ms", &Saved::expires_at_ms),
      field("email", &Saved::email), field("name", &Saved::name),
      field("tokens_in_secret_store", &Saved::tokens_in_secret_store).skip_if_false());
  return record;
}

const base::json::Record<Client>& json_record(base::json::For<Client>) {
  using base::json::field;
  static const auto record = base::json::record<Client>("Client", field("issuer", &Client::issuer).required(),
                                                        field("client_id", &Client::client_id).required(),
                                                        field("port", &Client::port).required());
  return record;
}

const base::json::Record<Registration>& json_record(base::json::For<Registration>) {
  using base::json::field;
  static const auto record =
      base::json::record<Registration>("Registration", field("client_id", &Registration::client_id).required());
  return record;
}

const base::json::Record<Tokens>& json_record(base::json::For<Tokens>) {
  using base::json::field;
  static const auto record = base::json::record<Tokens>(
      "Tokens", field("access_token", &Tokens::access_token).required(), field("refresh_token", &Tokens::refresh_token),
      field("expires_in", &Tokens::expires_in));
  return record;
}

const base::json::Record<UserInfo>& json_record(base::json::For<UserInfo>) {
  using base::json::field;
  static const auto record =
      base::json::record<UserInfo>("UserInfo", field("email", &UserInfo::email), field("name", &UserInfo::name));
  return record;
}

}  // namespace tavrin::tavrin::account
