#include "local_api/discovery/discovery.hpp"

#include <signal.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "base/loopback.hpp"
#include "durable/durable.hpp"

namespace tavrin::local_api::discovery {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view TARGET = "tavrin::local_api::discovery";

struct FileBytes {
  std::string bytes;
  int error = 0;  // errno of the failed step, 0 on success
};

FileBytes read_all(const fs::path& path) {
  auto bytes = base::file::read_file(path);
  if (!bytes) return {std::string(), bytes.error().code().value()};
  return {std::move(*bytes), 0};
}

base::Report system_report(int error) { return base::Report(std::error_code(error, std::system_category())); }

// The folder the file lives in; none for a path without a file name. A bare file name lives in
// the current folder.
std::optional<fs::path> parent_of(const fs::path& path) {
  if (path.empty() || !path.has_filename()) return std::nullopt;
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Connects to 127.0.0.1:port and closes again at once, without sending anything. Only a refusal
// (or another failure to connect) says that nothing listens; a handshake still waiting at the
// deadline is an app too busy to take it yet.
bool port_answers(std::uint16_t port) {
  const auto connected = base::loopback::connect(port, base::loopback::Clock::now() + CONTROL_TIMEOUT);
  return connected.has_value() || connected.error().kind() == base::loopback::ErrorKind::timed_out;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string to_text(const DiscoveryDocument& document) {
  // A record of plain strings and integers always writes.
  auto value = base::json::write_value(document);
  return base::json::to_text(*value, base::json::Style::compact) + "\n";
}

base::json::Result<DiscoveryDocument> parse(std::string_view text) { return base::json::read_text<DiscoveryDocument>(text); }

bool is_valid_token(std::string_view token) {
  if (!token.starts_with(TOKEN_PREFIX)) return false;
  token.remove_prefix(TOKEN_PREFIX.size());
  if (token.size() != 2 * TOKEN_BYTES) return false;
  for (char c : token) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

bool is_valid(const DiscoveryDocument& document) {
  return document.api_version == API_VERSION && is_valid_token(document.token);
}

base::Result<std::string> generate_token() {
  if (::sodium_init() < 0) return std::unexpected(base::Report("could not generate API token: libsodium could not be initialised"));
  unsigned char bytes[TOKEN_BYTES];
  ::randombytes_buf(bytes, sizeof bytes);
  std::string token;
  token.reserve(TOKEN_PREFIX.size() + 2 * TOKEN_BYTES);
  token += TOKEN_PREFIX;
  token += durable::base16_lower(bytes);
  ::sodium_memzero(bytes, sizeof bytes);
  return token;
}

bool is_alive(std::uint32_t pid, std::uint16_t port) {
  // A number beyond pid_t's positive range would reach kill() as a negative value and probe a
  // whole process group (-1: every process we may signal), so it names no live server.
  if (pid < 1 || pid > static_cast<std::uint32_t>(INT_MAX) || port == 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  return port_answers(port);
}

base::Result<void> ensure_no_other_service(const fs::path& path) {
  const auto parent = parent_of(path);
  if (!parent) return std::unexpected(base::Report("local API discovery path has no parent"));
  std::error_code error;
  fs::create_directories(*parent, error);
  if (error) return std::unexpected(base::Report(error));
  const FileBytes file = read_all(path);
  if (file.error == ENOENT) return {};
  if (file.error != 0) return std::unexpected(system_report(file.error));
  auto document = parse(file.bytes);
  if (!document) return {};  // stale: the new server overwrites it
  if (is_valid(*document) && is_alive(document->pid, document->port)) {
    return std::unexpected(base::Report("another local API service appears to be running"));
  }
  return {};
}

base::Result<void> write(const fs::path& path, const DiscoveryDocument& document) {
  if (!parent_of(path)) return std::unexpected(base::Report("local API discovery path has no parent"));
  // The token is a secret: the file is private from its first byte, whatever the umask.
  auto written = durable::write_atomic(path, to_text(document), {.mode = 0600});
  if (!written) return std::unexpected(base::Report(written.error()));
  return {};
}

base::Result<DiscoveryDocument> read_document() {
  const fs::path path = BASE_TRY(app_paths::app_data_dir()) / FILE_NAME;
  const FileBytes file = read_all(path);
  if (file.error == ENOENT) return std::unexpected(base::Report(NOT_RUNNING));
  if (file.error != 0) return std::unexpected(system_report(file.error).context("could not read " + path.string()));
  auto document = parse(file.bytes);
  if (!document) {
    return std::unexpected(base::Report(document.error()).context("Tavrin's local API discovery file is invalid"));
  }
  if (!is_valid(*document)) return std::unexpected(base::Report(NOT_RUNNING));
  return *document;
}

base::Result<DiscoveryDocument> read() {
  auto document = BASE_TRY(read_document());
  if (!is_alive(document.pid, document.port)) return std::unexpected(base::Report(NOT_RUNNING));
  return document;
}

void remove_discovery_file(const fs::path& path, const DiscoveryDocument& document) {
  const FileBytes file = read_all(path);
  if (file.error != 0) return;
  auto stored = parse(file.bytes);
  if (!stored || *stored != document) return;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    BASE_ERROR(TARGET, "could not remove local API discovery file", {"path", path},
               {"error", std::error_code(errno, std::system_category()).message()});
  }
}

bool tokens_equal(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  if (expected.empty()) return true;
  return ::sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

bool bearer_matches(const std::optional<std::string>& authorization, std::string_view token) {
  if (!authorization) return false;
  std::string expected;
  expected.reserve(7 + token.size());
  expected += "Bearer ";
  expected += token;
  const bool same = tokens_equal(expected, *authorization);
  ::sodium_memzero(expected.data(), expected.size());
  return same;
}

const base::json::Record<DiscoveryDocument>& json_record(base::json::For<DiscoveryDocument>) {
  using base::json::field;
  using D = DiscoveryDocument;
  static const auto record = base::json::record<D>(
      "DiscoveryDocument", field("port", &D::port).required(), field("token", &D::token).required(),
      field("apiVersion", &D::api_version).required(), field("pid", &D::pid).required());
  return record;
}

}  // namespace tavrin::local_api::discovery
