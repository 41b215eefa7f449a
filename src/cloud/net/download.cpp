#include "net/download.hpp"

#include <fcntl.h>

#include <system_error>
#include <variant>

#include "base/file.hpp"
#include "base/log.hpp"
#include "net/proxy.hpp"
#include "net/request_error.hpp"

namespace tavrin::net::download {

namespace {

constexpr std::uint64_t kPieceSize = 8 * 1024 * 1024;
constexpr int kAttemptsPerPiece = 3;
constexpr std::string_view kTarget = "tavrin::net::download";

bool is_set(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

std::uint64_t length_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// The partial file, opened once the answer's head says how.
class File {
 public:
  std::optional<base::Report> open(const std::filesystem::path& path, bool truncate) {
    auto opened = base::file::open(path, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND), 0644);
    if (!opened) return base::Report(opened.error().code());
    fd_ = std::move(*opened);
    return std::nullopt;
  }

  std::optional<base::Report> write_all(std::span<const char> bytes) {
    if (auto written = base::file::write_all(fd_.get(), std::string_view(bytes.data(), bytes.size())); !written) {
      return base::Report(written.error().code());
    }
    return std::nullopt;
  }

 private:
  base::Fd fd_;
};

// The first byte of a "content-range" value, when it is well formed.
std::optional<std::uint64_t> range_start(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto digits = value.substr(0, dash);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

struct Complete {};
struct MoreToCome {
  std::string next_url;
  bool progressed = false;
};
using PieceOutcome = std::variant<Complete, MoreToCome, base::Report>;

PieceOutcome fetch_piece(const DownloadRequest& request, const std::filesystem::path& partial,
                         const Attempts& attempts, const std::string& url, std::uint64_t start,
                         std::uint64_t end) {
  Client client = attempts.make_client(url);
  Request get;
  get.url = url;
  get.headers = {{"User-Agent", request.user_agent},
                 {"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end - 1)}};
  get.abort = request.cancel;

  File file;
  std::uint16_t status = 0;
  std::uint64_t received = 0;
  std::string final_url = url;
  // A failure of ours inside the transfer; the client only learns that the sink stopped it.
  std::optional<base::Report> failure;
  const auto stop = [&](base::Report report) {
    failure = std::move(report);
    return std::unexpected(HttpError{HttpError::Kind::aborted, 0, "download stopped"});
  };

  BodySink sink;
  sink.on_head = [&](const ResponseHead& head) -> std::expected<void, HttpError> {
    status = head.status;
    final_url = head.final_url;
    if (status == 200) {
      // The server ignored the range and sends the whole file: start over.
      if (auto error = file.open(partial, true)) return stop(std::move(*error));
      received = 0;
      return {};
    }
    if (status == 206) {
      const auto range = head.header("content-range");
      if (!range || range_start(*range) != start) {
        return stop(base::Report("the server sent a different part of the file than asked for"));
      }
      if (auto error = file.open(partial, false)) return stop(std::move(*error));
      received = start;
      return {};
    }
    return std::unexpected(HttpError::of_status(status));
  };
  sink.on_data = [&](std::span<const char> chunk) -> std::expected<void, HttpError> {
    if (is_set(request.cancel)) return stop(base::Report("download canceled"));
    received += chunk.size();
    if (request.expected_size && received > *request.expected_size) {
      return stop(base::Report("the server sent more than the file's size"));
    }
    if (auto error = file.write_all(chunk)) return stop(std::move(*error));
    if (request.progress) request.progress(received);
    return {};
  };

  const auto sent = client.stream(get, sink);
  if (failure) return std::move(*failure);
  if (!sent) {
    const HttpError& error = sent.error();
    if (!request.expected_size && error.kind == HttpError::Kind::status && error.status == 416 && start > 0) {
      return Complete{};  // nothing lies beyond `start`: the file is whole
    }
    if (error.kind == HttpError::Kind::aborted && is_set(request.cancel)) return base::Report("download canceled");
    // Messages name the host the caller asked for, never a redirect target.
    return base::Report(describe_request_error(request.url, error));
  }
  if (status == 200) return Complete{};
  if (request.expected_size && received >= *request.expected_size) return Complete{};
  if (!request.expected_size && received < end) return Complete{};
  return MoreToCome{std::move(final_url), received > start};
}

}  // namespace

Client download_client(std::string_view url) { return download_client_trusting(url, std::string()); }

Client download_client_trusting(std::string_view url, const std::string& trusted_certificates) {
  ClientOptions options;
  if (!trusted_certificates.empty()) options.trusted_certificates = trusted_certificates;
  options.connect_timeout = std::chrono::seconds(15);
  options.head_timeout = std::chrono::seconds(60);
  options.body_timeout = std::chrono::seconds(300);
  options.max_redirects = 10;
  options.https_only = true;
  options.proxy = proxy::client_proxy(url);
  return Client(std::move(options));
}

base::Result<void> download_resumable(const DownloadRequest& request, const std::filesystem::path& partial) {
  return download_resumable(request, partial, Attempts{});
}

base::Result<void> download_resumable(const DownloadRequest& request, const std::filesystem::path& partial,
                                      const Attempts& attempts) {
  std::string url = request.url;
  int failures = 0;
  for (;;) {
    const std::uint64_t start = length_of(partial);
    if (request.expected_size && start >= *request.expected_size) return {};
    if (is_set(request.cancel)) return std::unexpected(base::Report("download canceled"));
    std::uint64_t end = start + kPieceSize;
    if (request.expected_size && end >= *request.expected_size) end = *request.expected_size;

    auto outcome = fetch_piece(request, partial, attempts, url, start, end);
    if (std::holds_alternative<Complete>(outcome)) return {};
    if (auto* more = std::get_if<MoreToCome>(&outcome); more != nullptr && more->progressed) {
      failures = 0;
      url = std::move(more->next_url);
      continue;
    }
    // A piece that brought nothing counts as a failure, so a server that keeps answering with
    // an empty part cannot hold the download in a loop.
    base::Report error = std::holds_alternative<base::Report>(outcome)
                             ? std::get<base::Report>(std::move(outcome))
                             : base::Report(describe_request_error(
                                   request.url, HttpError{HttpError::Kind::io, 0, "the server sent an empty part of the file"}));
    if (is_set(request.cancel)) return std::unexpected(std::move(error));
    ++failures;
    BASE_WARN(kTarget, "download piece failed", {"error", error.message()}, {"failures", failures},
              {"host", request_host(request.url)});
    if (failures >= kAttemptsPerPiece) return std::unexpected(std::move(error));
    attempts.clock->sleep_for(attempts.pause);
    url = request.url;
  }
}

}  // namespace tavrin::net::download
