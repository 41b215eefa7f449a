#pragma once
// "local-api.json": how another program of the same user finds the running local API (its port,
// bearer token, API version and process id), the API token itself, and the checks that tell a
// live server from a file left behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/report.hpp"

namespace tavrin::local_api::discovery {

inline constexpr std::string_view FILE_NAME = "local-api.json";
// The local API's version, as the discovery document and the health record carry it.
inline constexpr std::string_view API_VERSION = "2";
inline constexpr std::string_view TOKEN_PREFIX = "tavrin_";
inline constexpr std::size_t TOKEN_BYTES = 32;

inline constexpr const char* NOT_RUNNING = "Tavrin is not running";
// How long the command line waits for the running app to take a connection: a busy app accepts
// late (its backlog full, the kernel retries the handshake after a second), and is running all
// the same. The app's own allowance for a control answer, so a wait never outlasts an answer.
inline constexpr std::chrono::seconds CONTROL_TIMEOUT{10};
// What the command line tells its user when no running app can be found.
inline constexpr const char* NOT_RUNNING_MESSAGE = "Tavrin is not running; run `tavrin start`";

struct DiscoveryDocument {
  std::uint16_t port = 0;
  std::string token;
  std::string api_version;  // "apiVersion"
  std::uint32_t pid = 0;

  friend bool operator==(const DiscoveryDocument&, const DiscoveryDocument&) = default;
};

const base::json::Record<DiscoveryDocument>& json_record(base::json::For<DiscoveryDocument>);

// The document's text: compact JSON in key order and one line feed.
std::string to_text(const DiscoveryDocument& document);
base::json::Result<DiscoveryDocument> parse(std::string_view text);

// "tavrin_" and exactly 64 lower-case hexadecimal digits.
bool is_valid_token(std::string_view token);
// API version "2" and a well-formed token; says nothing about liveness.
bool is_valid(const DiscoveryDocument& document);

// A fresh token from the system's random source, "tavrin_" and 64 lower-case hexadecimal digits;
// the API token and every dictation owner token have this form.
base::Result<std::string> generate_token();

// Whether the process is there (signal 0) and a connection to 127.0.0.1:port is not refused: a
// connection that is slow to be taken is waited for, up to CONTROL_TIMEOUT, and even one not
// taken by then names a live app. Never fails.
bool is_alive(std::uint32_t pid, std::uint16_t port);

// Fails with "another local API service appears to be running" when the file at `path` names a
// valid, live server; a missing or unreadable-as-JSON file is fine. Creates the parent folder.
base::Result<void> ensure_no_other_service(const std::filesystem::path& path);

// Replaces the file at `path` atomically with the document, mode 0600 whatever the umask.
base::Result<void> write(const std::filesystem::path& path, const DiscoveryDocument& document);

// The valid, live document of "local-api.json" in the app data folder, or "Tavrin is not running"
// (missing, stale, wrong version), a read failure or an invalid file.
base::Result<DiscoveryDocument> read();
// The same without the liveness probe: a valid document is taken as naming the running app, and
// a failed connection then tells what went wrong.
base::Result<DiscoveryDocument> read_document();

// Removes the file only while it still holds this server's own document; a file another server
// wrote meanwhile, or one that cannot be read, is left alone. Failures are only logged.
void remove_discovery_file(const std::filesystem::path& path, const DiscoveryDocument& document);

// Token comparison in constant time (for equal lengths), so that a wrong guess tells nothing
// about how much of it was right.
bool tokens_equal(std::string_view expected, std::string_view given);
// Whether an Authorization header value is exactly "Bearer " and the token.
bool bearer_matches(const std::optional<std::string>& authorization, std::string_view token);

}  // namespace tavrin::local_api::discovery
