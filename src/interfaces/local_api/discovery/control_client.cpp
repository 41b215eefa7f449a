#include "local_api/discovery/control_client.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <charconv>
#include <chrono>
#include <sstream>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/loopback.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "local_api/discovery/discovery.hpp"

namespace tavrin::local_api::discovery {

namespace {

constexpr std::size_t MAX_REPLY = 1'048'576;

std::string refused_message(const std::string& code) {
  using desktop::i18n::translate;
  if (code == "control-busy") return std::string(translate("Tavrin is busy with other control commands; try again"));
  if (code == "control-timeout") return std::string(translate("Tavrin didn't answer in time; check `tavrin status`"));
  if (code == "control-unavailable")
    return std::string(translate("the running Tavrin doesn't accept control commands; update Tavrin"));
  if (code == "invalid-control-command")
    return std::string(translate("the running Tavrin doesn't know this command; update Tavrin"));
  return desktop::i18n::translate_with("Tavrin refused the request ({})", code);
}

base::Report io_report(int error) { return base::Report(std::error_code(error, std::system_category())); }

// A wait that ran out reads as the socket time-out it stands for: "Resource temporarily
// unavailable".
base::Report wait_report(const base::loopback::Error& error) {
  return error.kind() == base::loopback::ErrorKind::timed_out ? io_report(EAGAIN) : base::Report(error);
}

base::Result<void> write_all(int fd, std::string_view bytes) {
  const auto deadline = base::loopback::Clock::now() + std::chrono::milliseconds(500);
  if (auto written = base::loopback::write_all(fd, bytes, deadline); !written) {
    return std::unexpected(wait_report(written.error()));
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

// Whether a listener on this IPv4 address (in network order) takes calls to 127.0.0.1.
bool reaches_loopback(std::uint32_t address) { return address == htonl(INADDR_LOOPBACK) || address == 0; }

std::string nothing_listens(std::uint16_t port) { return "nothing listens on 127.0.0.1:" + std::to_string(port); }

// The owner of the loopback listener at `port` as the kernel's socket monitor reports it: the
// listening TCP sockets alone, which is far less to read than the table of every connection
// (thousands of lines on a busy machine, milliseconds to read). None when the monitor cannot be
// asked here (no netlink socket, or the kernel refuses the request).
std::optional<base::Result<std::uint32_t>> listening_owner_from_kernel(std::uint16_t port) {
  base::Fd monitor(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!monitor) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof(ask);
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1U << TCP_LISTEN;
  if (::send(monitor.get(), &ask, sizeof(ask), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(ask))) return std::nullopt;

  std::optional<std::uint32_t> owner;
  alignas(nlmsghdr) char buffer[32768];
  while (true) {
    // MSG_TRUNC: the length of the whole message, so that one larger than the buffer (the kernel
    // keeps them within 32 KiB) is never read as complete.
    const ssize_t got = ::recv(monitor.get(), buffer, sizeof(buffer), MSG_TRUNC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || static_cast<std::size_t>(got) > sizeof(buffer)) return std::nullopt;
    auto length = static_cast<unsigned>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type == NLMSG_DONE) {
        if (owner) return *owner;
        return std::unexpected(base::Report(nothing_listens(port)));
      }
      if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      if (!owner && ntohs(socket->id.idiag_sport) == port && reaches_loopback(socket->id.idiag_src[0]))
        owner = socket->idiag_uid;
    }
  }
}

}  // namespace

base::Result<std::uint32_t> listening_owner(std::uint16_t port) {
  if (auto owner = listening_owner_from_kernel(port)) return std::move(*owner);
  return listening_owner(port, "/proc/net/tcp");
}

base::Result<std::uint32_t> listening_owner(std::uint16_t port, const std::filesystem::path& table) {
  auto text = base::file::read_file(table);
  if (!text) return std::unexpected(base::Report("could not read " + table.string()));
  const auto lines = base::unicode::split_lines(*text);
  for (std::size_t i = 1; i < lines.size(); ++i) {  // after the column titles
    std::istringstream fields{std::string(lines[i])};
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
    // The address is in the kernel's byte order, as the socket monitor gives it.
    if (listening_port == port && reaches_loopback(address)) return uid;
  }
  return std::unexpected(base::Report(nothing_listens(port)));
}

base::Result<control::ControlResponse> post_control(const control::ControlRequest& request) {
  std::string body;
  body.reserve(128);
  body = control::to_json(request);
  const DiscoveryDocument document = BASE_TRY(read_document());

  // The token goes only to a server of this user: a port another user's process took over after
  // Tavrin exited must never receive it.
  auto owner = listening_owner(document.port);
  if (!owner) return std::unexpected(std::move(owner.error()).context("could not connect to Tavrin's local API"));
  if (*owner != ::geteuid()) {
    return std::unexpected(base::Report("port " + std::to_string(document.port) + " belongs to another user")
                               .context("could not connect to Tavrin's local API"));
  }

  auto socket = base::loopback::connect(document.port, base::loopback::Clock::now() + CONTROL_TIMEOUT);
  if (!socket) return std::unexpected(base::Report(socket.error()).context("could not connect to Tavrin's local API"));
  // A printing dictation stop waits for the finished text; the wait is for each read.
  const auto wait = control::waits_for_transcript(request) ? std::chrono::seconds(70) : std::chrono::seconds(15);

  std::string head = "POST /control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + document.token +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  BASE_TRY(write_all(socket->get(), head));
  BASE_TRY(write_all(socket->get(), body));

  std::string reply;
  char chunk[16384];
  while (true) {
    const auto got = base::loopback::read_some(socket->get(), chunk, base::loopback::Clock::now() + wait);
    if (!got) return std::unexpected(wait_report(got.error()).context("Tavrin didn't answer"));
    if (*got == 0) break;
    reply.append(chunk, *got);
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
  if (!read()) return std::unexpected(CodedError{"not-running", std::string(desktop::i18n::translate(NOT_RUNNING_MESSAGE))});
  auto reply = post_control(request);
  if (!reply) return std::unexpected(CodedError{"transport", reply.error().alternate()});
  return std::move(*reply);
}

}  // namespace tavrin::local_api::discovery
