#pragma once
// The signed-in Tavrin account: kept in memory and on disk, signed in through the browser one
// sign-in at a time, handing out a valid access token, refreshing it and signing out.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavrin/account/account_records.hpp"
#include "tavrin/client.hpp"

namespace tavrin::tavrin::account {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct SignedOut {};
struct SigningIn {};
struct Failed {
  std::string error;
};
struct SignedIn {
  std::optional<std::string> email;
  std::optional<std::string> name;
};
using SignInState = std::variant<SignedOut, SigningIn, Failed, SignedIn>;

// Makes sure an account is signed in, running the browser sign-in when none is.
Result<void> sign_in(const CancelFlag& cancel);
void cancel_sign_in();
SignInState state();
bool is_signed_in();
// Forgets the account and deletes its saved sign-in and the dictionary's sync state.
void sign_out();

// A valid access token, refreshed first when at most 60 s of its life remain.
Result<std::string> access_token();
// A token to retry with after the service rejected `rejected`, or the failure that ends it.
Result<std::string> token_rejected(std::string_view rejected);
// Renews the token of `account` (a copy of the signed-in account).
Result<std::string> refresh(const Saved& account);

// "Sign in to your Tavrin account to transcribe (General settings › Tavrin account)".
Failure not_signed_in();
// "Your Tavrin sign-in expired. {not signed in}".
Failure expired_error();

// The browser flow; stores nothing in the account state.
Result<Saved> browser_sign_in(const CancelFlag& caller, const CancelFlag& own);
Result<UserInfo> fetch_profile(std::string_view access_token);

// --- The saved sign-in ----------------------------------------------------------------------

std::optional<std::filesystem::path> account_path();
// "tavrin-client.json" beside the account file.
std::optional<std::filesystem::path> client_path();
std::optional<Saved> load_saved();
base::Result<void> save(const Saved& account);
// Removes the tokens of the saved sign-in from the system's secret store.
void forget_tokens();
// The private atomic write: a 0700 folder, a 0600 "json.tmp" sibling, synced and renamed.
base::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Drops the in-memory state so that the next operation loads the saved account again, and
// lets a missing secret store be warned about again.
void reload_for_tests();

// --- Exchanges with the sign-in service -----------------------------------------------------

struct Rejected {
  std::string reason;
};
struct TokenFailed {
  Failure error;
};
using TokenOutcome = std::variant<Tokens, Rejected, TokenFailed>;

struct Answer {
  std::uint16_t status = 0;
  std::string text;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;
TokenOutcome token_request(const FormPairs& pairs);
Result<Answer> post(const std::string& url, std::string_view content_type, std::string body);

}  // namespace tavrin::tavrin::account
