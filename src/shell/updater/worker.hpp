#pragma once
// The update worker: on each check it fetches the signed manifest of the active channel,
// verifies its Ed25519 signature against the configured public key, and when it names a newer
// version: offers it as a download to a copy it cannot replace; offers it first when the check
// was only due; else downloads the archive, checks its size and SHA-256 against the manifest,
// unpacks it into a staging folder beside the installed one and fills the updater's install
// slot. Nothing unverified is ever staged, and an unsigned manifest is refused.
//
// The feed: "{feed_url}/{channel}/manifest" holds a libsodium signed message (the 64-byte
// signature followed by the manifest's JSON). The manifest:
//   {"version": "1.2.0", "archive": "https://…/tavrin-1.2.0.tar", "size": 123, "sha256": "…",
//    "download_page": "https://…" (optional),
//    "offer": {"title": "…", "detail": "…"} (optional: the user accepts before the download)}
// The archive is a tar file of a whole install folder ("bin/tavrin", "tavrin.install", …).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/report.hpp"
#include "net/http.hpp"
#include "updater/updater.hpp"

namespace tavrin::updater {

struct ManifestOffer {
  std::string title;
  std::string detail;
};

struct Manifest {
  std::string version;
  std::string archive;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> download_page;
  std::optional<ManifestOffer> offer;
};

// Opens a signed manifest with the public key (base64 of its 32 bytes) and reads it. Fails with
// "the update manifest's signature does not match" and the like; nothing of an unverified
// manifest is read.
base::Result<Manifest> open_manifest(std::span<const unsigned char> signed_manifest, std::string_view public_key);

// Whether dotted version `candidate` is above `current` ("1.10.0" > "1.9.3"); texts that are not
// dotted numbers are never newer.
bool is_newer(std::string_view candidate, std::string_view current);

struct WorkerConfig {
  std::string feed_url;    // without a trailing "/"
  std::string public_key;  // base64 of the Ed25519 public key
  std::string current_version;
  std::string user_agent;
  std::optional<std::filesystem::path> installed;  // the install folder; none when not installed
  bool disabled_by_policy = false;
  // The channel the user chose, read again before each check (the settings may have changed);
  // none keeps the updater's own.
  std::function<std::string()> channel;
  // The client for every request (the feed and the archive's pieces); HTTPS only by default.
  std::function<net::Client(std::string_view url)> make_client;
  std::chrono::milliseconds retry_pause{std::chrono::seconds(2)};
};

// One check, moving the state through Checking (and Downloading) to Current, Offer,
// ManualDownload or ReadyToRestart. An error leaves the state for the caller to set. A check the
// user did not ask for (`asked` false) stages nothing: an installed copy is offered the version.
base::Result<void> check_once(Updater& updater, const WorkerConfig& config, const std::atomic<bool>* cancel = nullptr,
                              bool asked = true);

// Answers an install request: RestartNow, with a failure text when the staged folder is gone.
void prepare_restart(Updater& updater);

// The worker's loop; ends when the quit is requested or `stop` is.
void run_worker(Updater& updater, const WorkerConfig& config, const std::stop_token& stop);
// Starts the loop on the thread "updater".
std::jthread spawn_worker(std::shared_ptr<Updater> updater, WorkerConfig config);

// Schedules the relaunch of the install folder's executable once this process has ended.
base::Result<void> restart_into_update(const std::filesystem::path& installed);

}  // namespace tavrin::updater
