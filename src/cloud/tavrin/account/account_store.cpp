#include <sys/stat.h>

#include <atomic>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "durable/durable.hpp"
#include "platform/secret_store.hpp"
#include "tavrin/account/account.hpp"
#include "tavrin/account/account_internal.hpp"

namespace tavrin::tavrin::account {

namespace {

constexpr std::string_view kSecretName = "tavrin-account";

std::atomic<bool> secret_store_warned{false};

// The tokens as they are kept in the secret store.
struct StoredTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
};
const base::json::Record<StoredTokens>& json_record(base::json::For<StoredTokens>) {
  using base::json::field;
  static const auto record =
      base::json::record<StoredTokens>("StoredTokens", field("access_token", &StoredTokens::access_token).required(),
                                       field("refresh_token", &StoredTokens::refresh_token));
  return record;
}

// The tokens go to the secret store; only where none answers do they stay in the account file,
// which is private to the user all the same. That is said once.
bool store_tokens(const Saved& account) {
  auto text = base::json::write_text(StoredTokens{account.access_token, account.refresh_token}, base::json::Style::compact);
  if (!text) return false;
  auto stored = platform::secret_store::store(kSecretName, "Tavrin account", *text);
  if (stored) return true;
  if (!secret_store_warned.exchange(true)) {
    BASE_WARN(kTarget, "no secret store answered; the Tavrin sign-in is kept in the private account file",
              {"error", stored.error()});
  }
  return false;
}

}  // namespace

std::optional<std::filesystem::path> account_path() {
  auto dir = app_paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "tavrin-account.json";
}

std::optional<std::filesystem::path> client_path() {
  auto path = account_path();
  if (!path) return std::nullopt;
  return path->parent_path() / "tavrin-client.json";
}

std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path) {
  auto text = base::file::read_file(path);
  if (!text) return std::unexpected(text.error().code());
  return std::move(*text);
}

std::optional<Saved> load_saved() {
  const auto path = account_path();
  if (!path) return std::nullopt;
  const auto text = read_text_file(*path);
  if (!text) {
    if (text.error() != std::errc::no_such_file_or_directory) {
      BASE_WARN(kTarget, "could not read the saved Tavrin account", {"error", text.error().message()});
    }
    return std::nullopt;
  }
  auto saved = read_saved(*text);
  if (!saved) {
    // The file stays as it is: the next sign-in overwrites it.
    BASE_WARN(kTarget, "the saved Tavrin account is unreadable; signed out", {"error", saved.error().text()});
    return std::nullopt;
  }
  if (saved->tokens_in_secret_store) {
    auto secret = platform::secret_store::lookup(kSecretName);
    auto tokens = secret && *secret ? base::json::read_text<StoredTokens>(**secret)
                                    : base::json::Result<StoredTokens>(std::unexpected(base::json::Error("no tokens")));
    if (!tokens) {
      BASE_WARN(kTarget, "could not read the Tavrin sign-in from the secret store; signed out",
                {"error", secret ? tokens.error().text() : secret.error()});
      return std::nullopt;
    }
    saved->access_token = std::move(tokens->access_token);
    saved->refresh_token = std::move(tokens->refresh_token);
    saved->tokens_in_secret_store = false;
  }
  if (saved->access_token.empty()) return std::nullopt;
  return std::move(*saved);
}

base::Result<void> save(const Saved& account) {
  const auto path = account_path();
  if (!path) return {};
  Saved kept = account;
  kept.tokens_in_secret_store = store_tokens(account);
  if (kept.tokens_in_secret_store) {
    kept.access_token.clear();
    kept.refresh_token.reset();
  }
  auto text = base::json::write_text(kept);
  if (!text) return std::unexpected(base::Report(text.error().text()).context("couldn't save the Tavrin sign-in"));
  return base::with_context(write_file(*path, *text), "couldn't save the Tavrin sign-in");
}

void reset_secret_store_warning() { secret_store_warned = false; }

void forget_tokens() { (void)platform::secret_store::clear(kSecretName); }

base::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto folder = path.parent_path();
  if (folder.empty()) return std::unexpected(base::Report("no support folder"));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(base::Report(error));
  app_paths::make_private(folder, 0700);
  auto written = durable::write_atomic(path, bytes, {.mode = 0600});
  if (!written) return std::unexpected(base::Report(written.error()));
  return {};
}

}  // namespace tavrin::tavrin::account
