#include "local_api/control_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>

#include "base/unicode_text.hpp"
#include "local_api/discovery.hpp"

namespace tavrin::local_api::discovery {

namespace {

constexpr std::size_t MAX_REPLY = 1'048'576;

std::string refused_message(const std::string& code) {
  if (code == "control-busy") return "Tavrin is busy with other control commands; try again";
  if (code == "control-timeout") return "Tavrin didn't answer in time; check `tavrin status`";
  if (code == "control-unavailable") return "the running Tavrin doesn't accept control commands; update Tavrin";
  if (code == "invalid-control-command") return "the running Tavrin doesn't know this command; update Tavrin";
  return "Tavrin refused the request (" + code + ")";
}

base::Report io_report(int error) { return base::Report(std::error_code(error, std::system_category())); }

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

base::Result<void> connect_within(int fd, std::uint16_t port, std::chrono::milliseconds allowed) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return std::unexpected(io_report(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(io_report(errno));
    pollfd out{fd, POLLOUT, 0};
    const int ready = ::poll(&out, 1, static_cast<int>(allowed.count()));
    if (ready == 0) return std::unexpected(io_report(ETIMEDOUT));
    if (ready < 0) return std::unexpected(io_report(errno));
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::unexpected(io_report(errno));
    if (error != 0) return std::unexpected(io_report(error));
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) return std::unexpected(io_report(errno));
  return {};
}

base::Result<void> set_timeout(int fd, int option, std::chrono::milliseconds allowed) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(allowed.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((allowed.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return std::unexpected(io_report(errno));
  return {};
}

base::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_report(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::optional<std::uint16_t> status_of(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  while (i < line.size() && space(line[i])) ++i;
  while (i < line.size() && !space(line[i])) ++i;
  while (i < line.size() && space(line[i])) ++i;
  std::size_t end = i;
  while (end < line.size() && !space(line[end])) ++end;
  std::string_view word = line.substr(i, end - i);
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint16_t status = 0;
  auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), status);
  if (error != std::errc() || stop != word.data() + word.size()) return std::nullopt;
  return status;
}

std::string refusal_code(std::uint16_t status, std::string_view body) {
  if (auto value = base::json::parse(body); value && value->is_object()) {
    auto code = value->find("code");
    if (code != value->end() && code->is_string()) return code->get<std::string>();
  }
  return "http-" + std::to_string(status);
}

}  // namespace

base::Result<std::uint32_t> listening_owner(std::uint16_t port, const std::filesystem::path& table) {
  std::ifstream in(table);
  if (!in) return std::unexpected(base::Report("could not read " + table.string()));
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    std::uint32_t uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (state != "0A") continue;  // listening
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    unsigned address = 0;
    unsigned listening_port = 0;
    std::from_chars(local.data(), local.data() + colon, address, 16);
    std::from_chars(local.data() + colon + 1, local.data() + local.size(), listening_port, 16);
    // The address is in the kernel's byte order; 127.0.0.1 and 0.0.0.0 both take loopback calls.
    const bool reaches_loopback = address == htonl(INADDR_LOOPBACK) || address == 0;
    if (listening_port == port && reaches_loopback) return uid;
  }
  return std::unexpected(base::Report("nothing listens on 127.0.0.1:" + std::to_string(port)));
}

base::Result<control::ControlResponse> post_control(const control::ControlRequest& request) {
  std::string body;
  body.reserve(128);
  body = control::to_json(request);
  const DiscoveryDocument document = BASE_TRY(read_document());

  // The token goes only to a server of this user: a port another user's process took over after
  // Tavrin exited must never receive it.
  auto owner = listening_owner(document.port, "/proc/net/tcp");
  if (!owner) return std::unexpected(std::move(owner.error()).context("could not connect to Tavrin's local API"));
  if (*owner != ::geteuid()) {
    return std::unexpected(base::Report("port " + std::to_string(document.port) + " belongs to another user")
                               .context("could not connect to Tavrin's local API"));
  }

  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::unexpected(io_report(errno).context("could not connect to Tavrin's local API"));
  if (auto connected = connect_within(socket.fd(), document.port, std::chrono::milliseconds(500)); !connected)
    return std::unexpected(std::move(connected.error()).context("could not connect to Tavrin's local API"));
  // A printing dictation stop waits for the finished text.
  const auto wait = control::waits_for_transcript(request) ? std::chrono::seconds(70) : std::chrono::seconds(15);
  BASE_TRY(set_timeout(socket.fd(), SO_RCVTIMEO, wait));
  BASE_TRY(set_timeout(socket.fd(), SO_SNDTIMEO, std::chrono::milliseconds(500)));

  std::string head = "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + document.token +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  BASE_TRY(write_all(socket.fd(), head));
  BASE_TRY(write_all(socket.fd(), body));

  std::string reply;
  char chunk[16384];
  while (true) {
    const ssize_t got = ::recv(socket.fd(), chunk, sizeof chunk, 0);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_report(errno).context("Tavrin didn't answer"));
    }
    reply.append(chunk, static_cast<std::size_t>(got));
    if (reply.size() > MAX_REPLY) return std::unexpected(base::Report("Tavrin's response is too large"));
  }

  const auto blank = reply.find("\r\n\r\n");
  if (blank == std::string::npos) return std::unexpected(base::Report("Tavrin's response is malformed"));
  const std::string_view head_text(reply.data(), blank);
  if (!base::unicode::is_valid_utf8(head_text)) return std::unexpected(base::Report("invalid utf-8 sequence"));
  const std::string_view reply_body = std::string_view(reply).substr(blank + 4);
  const auto status = status_of(head_text);
  if (!status) return std::unexpected(base::Report("Tavrin's response has no HTTP status"));
  if (*status != 200) return std::unexpected(base::Report(refused_message(refusal_code(*status, reply_body))));
  auto response = control::read_response(reply_body);
  if (!response) {
    return std::unexpected(base::Report(response.error().text()).context("Tavrin sent an invalid control reply"));
  }
  return std::move(*response);
}

std::expected<control::ControlResponse, CodedError> send_control(const control::ControlRequest& request) {
  if (!read()) return std::unexpected(CodedError{"not-running", NOT_RUNNING_MESSAGE});
  auto reply = post_control(request);
  if (!reply) return std::unexpected(CodedError{"transport", reply.error().alternate()});
  return std::move(*reply);
}

}  // namespace tavrin::local_api::discovery
