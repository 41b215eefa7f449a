#include "updater/worker.hpp"

#include <sodium.h>

#include <charconv>
#include <vector>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "desktop/onboarding.hpp"
#include "durable/durable.hpp"
#include "net/download.hpp"
#include "net/request_error.hpp"
#include "updater/platform.hpp"

namespace tavrin::updater {

const base::json::Record<ManifestOffer>& json_record(base::json::For<ManifestOffer>) {
  using base::json::field;
  static const auto record = base::json::record<ManifestOffer>("ManifestOffer", field("title", &ManifestOffer::title),
                                                               field("detail", &ManifestOffer::detail));
  return record;
}

const base::json::Record<Manifest>& json_record(base::json::For<Manifest>) {
  using base::json::field;
  static const auto record = base::json::record<Manifest>(
      "Manifest", field("version", &Manifest::version).required(), field("archive", &Manifest::archive).required(),
      field("size", &Manifest::size).required(), field("sha256", &Manifest::sha256).required(),
      field("download_page", &Manifest::download_page), field("offer", &Manifest::offer));
  return record;
}

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kWorkerTarget = "tavrin::updater";

std::optional<std::vector<unsigned>> version_parts(std::string_view text) {
  std::vector<unsigned> parts;
  while (true) {
    unsigned part = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), part);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    parts.push_back(part);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) return parts;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
  }
}

base::Report refused(std::string why) { return base::Report("the update was refused").caused_by(std::move(why)); }

std::string random_suffix() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  return durable::base16_lower(bytes);
}

net::Client client_for(const WorkerConfig& config, std::string_view url) {
  return config.make_client ? config.make_client(url) : net::download::download_client(url);
}

base::Result<std::string> fetch(const WorkerConfig& config, const std::string& url, const std::atomic<bool>* cancel) {
  auto client = client_for(config, url);
  net::Request request;
  request.url = url;
  request.headers.push_back({"User-Agent", config.user_agent});
  request.abort = cancel;
  auto response = client.send(request);
  if (!response) {
    return std::unexpected(base::Report("could not fetch the update manifest")
                               .caused_by(net::describe_request_error(url, response.error())));
  }
  return std::move(response->body);
}

// Unpacks the verified archive into a new staging folder and checks that it is an install.
base::Result<fs::path> unpack(const fs::path& archive, const fs::path& parent) {
  const auto staging = parent / (std::string(platform::kStagingPrefix) + random_suffix());
  std::error_code error;
  if (!fs::create_directory(staging, error)) {
    return std::unexpected(base::Report("could not create the update folder").caused_by(error.message()));
  }
  auto failed = [&](base::Report report) -> base::Result<fs::path> {
    fs::remove_all(staging, error);
    return std::unexpected(std::move(report));
  };
  const auto status =
      base::process::run({"tar", "--extract", "--no-same-owner", "--file", archive.string(), "--directory", staging.string()});
  if (!status) return failed(status.error().context("could not unpack the update"));
  if (*status != 0) return failed(base::Report("could not unpack the update").caused_by("tar ended with status " + std::to_string(*status)));
  if (!fs::is_regular_file(staging / platform::kInstallMarker, error) || !fs::is_regular_file(staging / "bin" / "tavrin", error)) {
    return failed(refused("the archive holds no Tavrin install"));
  }
  return staging;
}

}  // namespace

base::Result<Manifest> open_manifest(std::span<const unsigned char> signed_manifest, std::string_view public_key) {
  if (sodium_init() < 0) return std::unexpected(base::Report("could not initialise libsodium"));
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  std::size_t key_length = 0;
  if (sodium_base642bin(key, sizeof key, public_key.data(), public_key.size(), " \n", &key_length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      key_length != sizeof key) {
    return std::unexpected(refused("the update key is not a base64 Ed25519 public key"));
  }
  if (signed_manifest.size() < crypto_sign_BYTES) return std::unexpected(refused("the update manifest is not signed"));
  std::vector<unsigned char> message(signed_manifest.size() - crypto_sign_BYTES);
  unsigned long long message_length = 0;
  if (crypto_sign_open(message.data(), &message_length, signed_manifest.data(), signed_manifest.size(), key) != 0) {
    return std::unexpected(refused("the update manifest's signature does not match"));
  }
  const std::string_view text(reinterpret_cast<const char*>(message.data()), static_cast<std::size_t>(message_length));
  auto manifest = base::json::read_text<Manifest>(text);
  if (!manifest) return std::unexpected(refused("the update manifest is unreadable: " + manifest.error().message()));
  // The version names files; only dotted numbers pass.
  if (!version_parts(manifest->version)) return std::unexpected(refused("the update manifest's version is not a version"));
  if (manifest->sha256.size() != 64 ||
      manifest->sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return std::unexpected(refused("the update manifest's digest is not a SHA-256"));
  }
  return std::move(*manifest);
}

bool is_newer(std::string_view candidate, std::string_view current) {
  const auto a = version_parts(candidate);
  const auto b = version_parts(current);
  if (!a || !b) return false;
  return std::lexicographical_compare(b->begin(), b->end(), a->begin(), a->end());
}

base::Result<void> check_once(Updater& updater, const WorkerConfig& config, const std::atomic<bool>* cancel,
                              bool asked) {
  updater.set_state(state::Checking{});
  const auto url = config.feed_url + "/" + updater.channel() + "/manifest";
  const auto body = BASE_TRY(fetch(config, url, cancel));
  const auto manifest = BASE_TRY(
      open_manifest({reinterpret_cast<const unsigned char*>(body.data()), body.size()}, config.public_key));
  if (!is_newer(manifest.version, config.current_version)) {
    updater.set_state(state::Current{});
    return {};
  }
  if (!config.installed) {
    // A copy that is not installed cannot replace itself; the user may fetch the new version,
    // from its page or else the archive itself.
    if (manifest.download_page && manifest.download_page->starts_with("https://")) {
      updater.set_state(state::ManualDownload{*manifest.download_page});
    } else if (manifest.archive.starts_with("https://")) {
      updater.set_state(state::ManualDownload{manifest.archive});
    } else {
      updater.set_state(state::Current{});
    }
    return {};
  }
  // Nothing is downloaded that the user did not ask for: a version the feed offers, or one a
  // check found by itself, waits for the offer to be accepted.
  if ((manifest.offer || !asked) && updater.chosen_offer() != manifest.version) {
    auto offer = manifest.offer.value_or(ManifestOffer{"Tavrin " + manifest.version, ""});
    updater.set_state(state::Offer{std::move(offer.title), std::move(offer.detail), manifest.version});
    return {};
  }

  const auto parent = config.installed->parent_path();
  const auto partial = parent / (std::string(platform::kStagingPrefix) + manifest.version + ".download");
  updater.set_state(state::Downloading{partial, manifest.size});
  net::download::Attempts attempts;
  if (config.make_client) attempts.make_client = config.make_client;
  attempts.pause = config.retry_pause;
  BASE_TRY(net::download::download_resumable({manifest.size, manifest.archive, config.user_agent, cancel}, partial,
                                             attempts)
               .context("could not download the update"));
  std::error_code error;
  const auto size = fs::file_size(partial, error);
  auto digest = durable::sha256_file(partial, cancel);
  if (error || size != manifest.size || !digest || *digest != manifest.sha256) {
    fs::remove(partial, error);
    return std::unexpected(refused("the downloaded archive does not match its manifest"));
  }
  auto staged = unpack(partial, parent);
  fs::remove(partial, error);
  if (!staged) return std::unexpected(std::move(staged).error());
  BASE_INFO(kWorkerTarget, "staged an update", {"version", manifest.version}, {"path", *staged});
  updater.set_install(InstallSlot{*staged, *config.installed});
  updater.set_state(state::ReadyToRestart{});
  return {};
}

void prepare_restart(Updater& updater) {
  std::optional<std::string> failure;
  const auto slot = updater.install_slot();
  std::error_code error;
  if (!slot || !fs::is_directory(slot->staged, error)) failure = "the staged update is gone";
  updater.set_restart(RestartSlot{RestartKind::RestartNow, failure});
  updater.set_state(state::ReadyToRestart{});
}

void run_worker(Updater& updater, const WorkerConfig& config, const std::stop_token& stop) {
  std::atomic<bool> cancel{false};
  std::stop_callback on_stop(stop, [&] { cancel = true; });
  while (!stop.stop_requested()) {
    const auto woke = updater.wait(std::chrono::seconds(1));
    if (woke.quit) return;
    if (!woke.check) continue;
    if (const auto restart = updater.restart_slot(); restart && restart->kind == RestartKind::InstallRequested) {
      prepare_restart(updater);
      continue;
    }
    // A staged update stays until it is installed.
    if (updater.install_slot()) {
      updater.set_state(state::ReadyToRestart{});
      continue;
    }
    if (config.disabled_by_policy) {
      updater.set_state(state::Current{});
      continue;
    }
    if (config.channel) updater.set_channel(config.channel());
    if (auto checked = check_once(updater, config, &cancel, updater.take_asked()); !checked) {
      BASE_WARN(kWorkerTarget, "update check failed", {"error", checked.error().alternate()});
      updater.set_state(state::Failed{checked.error().alternate()});
    }
  }
}

std::jthread spawn_worker(std::shared_ptr<Updater> updater, WorkerConfig config) {
  return base::spawn("updater", [updater = std::move(updater), config = std::move(config)](std::stop_token stop) {
    run_worker(*updater, config, stop);
  });
}

base::Result<void> restart_into_update(const fs::path& installed) {
  BASE_TRY(desktop::onboarding::schedule_relaunch(installed));
  return {};
}

}  // namespace tavrin::updater
