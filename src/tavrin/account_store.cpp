#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"
#include "durable/durable.hpp"
#include "tavrin/account.hpp"
#include "tavrin/account_internal.hpp"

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

std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::string text;
  char buffer[16384];
  while (true) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(std::error_code(error, std::system_category()));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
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
