#pragma once
// Resumable downloads of large files: the body goes into a partial file in ranged pieces of at
// most 8 MiB, each retried a few times, and a later call continues from the partial file's
// length. The caller checks the result (size, digest) and moves it into place.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/report.hpp"
#include "net/http.hpp"

namespace tavrin::net::download {

struct DownloadRequest {
  std::optional<std::uint64_t> expected_size;  // the whole file's size, when known
  std::string url;
  std::string user_agent;
  const std::atomic<bool>* cancel = nullptr;  // another thread sets it to stop the download
  // Told the bytes the partial file holds after each piece of the body is written; none: nobody.
  std::function<void(std::uint64_t received)> progress = {};
};

// The client for one attempt: HTTPS only, the download time-outs, at most 10 redirects and the
// proxy chosen for `url`.
Client download_client(std::string_view url);
// The same, trusting the certificates of the PEM file `trusted_certificates` in place of the
// system store (a developer build's test host).
Client download_client_trusting(std::string_view url, const std::string& trusted_certificates);

// Fetches the rest of the file into `partial`. Fails with "download canceled", "the server sent
// a different part of the file than asked for", "the server sent more than the file's size",
// the user text of a failed request, or the file system's error. The partial file keeps
// whatever was written.
base::Result<void> download_resumable(const DownloadRequest& request, const std::filesystem::path& partial);

// How attempts are made; the defaults are the real ones. Tests serve plain HTTP on loopback
// and do not wait out the pauses: they shorten them, or pass them on a clock they move.
struct Attempts {
  std::function<Client(std::string_view url)> make_client = download_client;
  std::chrono::milliseconds pause{std::chrono::seconds(2)};
  const base::Clock* clock = &base::steady_clock();
};
base::Result<void> download_resumable(const DownloadRequest& request, const std::filesystem::path& partial,
                                      const Attempts& attempts);

}  // namespace tavrin::net::download
