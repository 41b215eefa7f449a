#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"
#include "durable/durable.hpp"
#include "tavrin/account.hpp"

namespace tavrin::tavrin::account {

namespace {

constexpr std::string_view kTarget = "tavrin::tavrin::account";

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

std::optional<Saved> load_saved() {
  const auto path = account_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    std::error_code error;
    if (std::filesystem::exists(*path, error)) {
      BASE_WARN(kTarget, "could not read the saved Tavrin account", {"error", std::strerror(errno)});
    }
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    BASE_WARN(kTarget, "could not read the saved Tavrin account", {"error", std::strerror(errno)});
    return std::nullopt;
  }
  auto saved = read_saved(text.str());
  if (!saved) {
    // The file stays as it is: the next sign-in overwrites it.
    BASE_WARN(kTarget, "the saved Tavrin account is unreadable; signed out", {"error", saved.error().text()});
    return std::nullopt;
  }
  if (saved->access_token.empty()) return std::nullopt;
  return std::move(*saved);
}

base::Result<void> save(const Saved& account) {
  const auto path = account_path();
  if (!path) return {};
  auto text = base::json::write_text(account);
  if (!text) return std::unexpected(base::Report(text.error().text()).context("couldn't save the Tavrin sign-in"));
  return base::with_context(write_file(*path, *text), "couldn't save the Tavrin sign-in");
}

void forget_tokens() {}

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
