#include "local_api/http.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::local_api::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view TARGET = "tavrin::local_api::http";

enum class Wait : std::uint8_t { readable, retry, failed };

// Waits until the connection has bytes (or the peer closed), at most until the next check of the
// shutdown flag and the deadline. The socket's own read time-out is the specified pacing; the
// poll keeps a peer that sends nothing from holding a socket without one for ever.
Wait wait_readable(int connection, Clock::time_point deadline, int& error) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const int timeout = static_cast<int>(std::clamp<long long>(left, 0, 500));
  pollfd fd{connection, POLLIN, 0};
  const int got = ::poll(&fd, 1, timeout);
  if (got > 0) return Wait::readable;
  if (got == 0 || errno == EINTR) return Wait::retry;
  error = errno;
  return Wait::failed;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

using base::unicode::equals_ignoring_ascii_case;

// An unsigned decimal that fits in 64 bits, with at most one leading "+".
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ReadError malformed() { return {ReadError::Kind::Malformed, {}}; }

std::expected<Request, ReadError> parse_head(std::string_view head, std::vector<std::uint8_t> rest) {
  if (!base::unicode::is_valid_utf8(head)) return std::unexpected(malformed());
  Request request;

  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < request_line.size();) {
    while (i < request_line.size() && is_ascii_space(request_line[i])) ++i;
    const std::size_t start = i;
    while (i < request_line.size() && !is_ascii_space(request_line[i])) ++i;
    if (i > start) tokens.push_back(request_line.substr(start, i - start));
  }
  if (tokens.size() != 3) return std::unexpected(malformed());
  if (tokens[2] != "HTTP/1.0" && tokens[2] != "HTTP/1.1") return std::unexpected(malformed());
  if (tokens[1].size() > MAX_TARGET_BYTES || !tokens[1].starts_with('/')) return std::unexpected(malformed());
  request.method = tokens[0];
  request.target = tokens[1];

  std::size_t index = 0;
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
    if (index++ >= MAX_HEADER_LINES) return std::unexpected(ReadError{ReadError::Kind::TooLarge, {}});
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::unexpected(malformed());
    const std::string_view name = line.substr(0, colon);
    const std::string value(base::unicode::trim(line.substr(colon + 1)));
    if (equals_ignoring_ascii_case(name, "content-type")) {
      request.content_type = value;
    } else if (equals_ignoring_ascii_case(name, "authorization")) {
      request.authorization = value;
    } else if (equals_ignoring_ascii_case(name, "content-length")) {
      if (request.content_length) return std::unexpected(malformed());
      request.content_length = parse_length(value);
      if (!request.content_length) return std::unexpected(malformed());
    } else if (equals_ignoring_ascii_case(name, "transfer-encoding")) {
      // Chunked bodies are not spoken here, and any transfer coding would make the declared
      // length meaningless.
      return std::unexpected(malformed());
    } else if (equals_ignoring_ascii_case(name, "x-tavrin-dictation-token")) {
      if (request.dictation_token) return std::unexpected(malformed());
      request.dictation_token = value;
    }
  }

  if (request.content_length && rest.size() > *request.content_length) return std::unexpected(malformed());
  request.body = std::move(rest);
  return request;
}

// Sends every byte of the pieces; MSG_NOSIGNAL keeps a peer that hung up from killing the process
// with SIGPIPE.
std::expected<void, std::error_code> send_all(int connection, std::string_view head, std::span<const std::uint8_t> body) {
  std::size_t head_done = 0;
  std::size_t body_done = 0;
  while (head_done < head.size() || body_done < body.size()) {
    iovec pieces[2];
    int count = 0;
    if (head_done < head.size()) {
      pieces[count++] = {const_cast<char*>(head.data() + head_done), head.size() - head_done};
    }
    if (body_done < body.size()) {
      pieces[count++] = {const_cast<std::uint8_t*>(body.data() + body_done), body.size() - body_done};
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t sent = ::sendmsg(connection, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    auto n = static_cast<std::size_t>(sent);
    const std::size_t from_head = std::min(n, head.size() - head_done);
    head_done += from_head;
    body_done += n - from_head;
  }
  return {};
}

}  // namespace

std::expected<Request, ReadError> read_request(int connection, const std::atomic<bool>& shutdown) {
  const auto deadline = Clock::now() + HEAD_DEADLINE;
  std::vector<std::uint8_t> held;
  held.reserve(HEAD_READ_CHUNK);
  std::uint8_t chunk[HEAD_READ_CHUNK];
  for (;;) {
    int error = 0;
    // Bytes the peer has already sent are read even once the server stops, so that a request
    // accepted before the stop still gets its answer; the flag ends only a wait for more.
    Wait wait = wait_readable(connection, Clock::now(), error);
    if (wait == Wait::retry) {
      if (shutdown.load(std::memory_order_acquire)) return std::unexpected(ReadError{ReadError::Kind::ShuttingDown, {}});
      if (Clock::now() >= deadline) return std::unexpected(ReadError{ReadError::Kind::TimedOut, {}});
      wait = wait_readable(connection, deadline, error);
      if (wait == Wait::retry) continue;
    }
    if (wait == Wait::failed) {
      return std::unexpected(ReadError{ReadError::Kind::Io, std::error_code(error, std::system_category())});
    }
    const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
    if (got < 0) {
      if (would_block(errno)) continue;
      return std::unexpected(ReadError{ReadError::Kind::Io, std::error_code(errno, std::system_category())});
    }
    if (Clock::now() >= deadline) return std::unexpected(ReadError{ReadError::Kind::TimedOut, {}});
    if (got == 0) return std::unexpected(malformed());
    const auto n = static_cast<std::size_t>(got);
    if (held.size() + n > MAX_HEAD_BYTES) return std::unexpected(ReadError{ReadError::Kind::TooLarge, {}});
    // The blank line may straddle two reads: look from three bytes before the new ones.
    const std::size_t search_from = held.size() >= 3 ? held.size() - 3 : 0;
    held.insert(held.end(), chunk, chunk + n);
    if (held.size() < 4) continue;
    const std::string_view text(reinterpret_cast<const char*>(held.data()), held.size());
    const std::size_t blank = text.find("\r\n\r\n", search_from);
    if (blank == std::string_view::npos) continue;
    std::vector<std::uint8_t> rest(held.begin() + static_cast<std::ptrdiff_t>(blank + 4), held.end());
    return parse_head(text.substr(0, blank), std::move(rest));
  }
}

std::expected<void, BodyError> read_body(int connection, std::uint64_t declared, std::vector<std::uint8_t>& body,
                                         const std::atomic<bool>& shutdown, std::uint64_t maximum,
                                         std::chrono::milliseconds allowed) {
  if (declared > maximum) return std::unexpected(BodyError{BodyError::Kind::TooLarge, {}});
  if (body.size() > declared) return std::unexpected(BodyError{BodyError::Kind::Invalid, {}});
  if (declared > std::numeric_limits<std::size_t>::max() / 2) return std::unexpected(BodyError{BodyError::Kind::TooLarge, {}});
  try {
    body.reserve(static_cast<std::size_t>(declared));
  } catch (const std::bad_alloc&) {
    return std::unexpected(BodyError{BodyError::Kind::TooLarge, {}});
  } catch (const std::length_error&) {
    return std::unexpected(BodyError{BodyError::Kind::TooLarge, {}});
  }
  const auto deadline = Clock::now() + allowed;
  std::uint8_t chunk[BODY_READ_CHUNK];
  while (body.size() < declared) {
    if (shutdown.load(std::memory_order_acquire)) return std::unexpected(BodyError{BodyError::Kind::ShuttingDown, {}});
    if (Clock::now() >= deadline) return std::unexpected(BodyError{BodyError::Kind::TimedOut, {}});
    int error = 0;
    const Wait wait = wait_readable(connection, deadline, error);
    if (wait == Wait::retry) continue;
    if (wait == Wait::failed) {
      return std::unexpected(BodyError{BodyError::Kind::Io, std::error_code(error, std::system_category())});
    }
    const std::size_t want = std::min<std::uint64_t>(declared - body.size(), BODY_READ_CHUNK);
    const ssize_t got = ::recv(connection, chunk, want, 0);
    if (got < 0) {
      if (would_block(errno)) continue;
      return std::unexpected(BodyError{BodyError::Kind::Io, std::error_code(errno, std::system_category())});
    }
    if (Clock::now() >= deadline) return std::unexpected(BodyError{BodyError::Kind::TimedOut, {}});
    if (got == 0) return std::unexpected(BodyError{BodyError::Kind::Invalid, {}});
    body.insert(body.end(), chunk, chunk + got);
  }
  return {};
}

Response body_error_response(const BodyError& error) {
  switch (error.kind) {
    case BodyError::Kind::TooLarge: return error_response(413, "resource-exhausted");
    case BodyError::Kind::Invalid: return error_response(400, "invalid-body");
    case BodyError::Kind::TimedOut: return error_response(408, "request-timeout");
    case BodyError::Kind::ShuttingDown: return error_response(503, "shutting-down");
    case BodyError::Kind::Io:
      BASE_DEBUG(TARGET, "could not read request body", {"error", error.io.message()});
      return error_response(400, "invalid-body");
  }
  return error_response(400, "invalid-body");
}

std::optional<Response> head_error_response(const ReadError& error) {
  switch (error.kind) {
    case ReadError::Kind::TooLarge: return empty_response(431);
    case ReadError::Kind::Malformed: return empty_response(400);
    case ReadError::Kind::TimedOut: return empty_response(408);
    case ReadError::Kind::ShuttingDown:
    case ReadError::Kind::Io: return std::nullopt;
  }
  return std::nullopt;
}

std::expected<void, std::error_code> write_response(int connection, Response response) {
  std::string head;
  head.reserve(160);
  head += "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += response.reason;
  head += "\r\nContent-Length: ";
  head += std::to_string(response.body.size());
  head += "\r\nCache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n";
  if (response.content_type) {
    head += "Content-Type: ";
    head += *response.content_type;
    head += "\r\n";
  }
  head += "\r\n";
  return send_all(connection, head, response.body);
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: break;
  }
  base::fatal("internal error: entered unreachable code: local API responses use a fixed status set");
}

Response empty_response(std::uint16_t status) { return Response{status, reason_phrase(status), std::nullopt, {}}; }

Response json_response(std::uint16_t status, const base::json::Result<base::json::Value>& value) {
  if (!value) {
    BASE_ERROR(TARGET, "could not serialize local API response", {"error", value.error().text()});
    return empty_response(500);
  }
  std::string text;
  try {
    text = base::json::to_text(*value, base::json::Style::compact);
  } catch (const std::exception& e) {
    BASE_ERROR(TARGET, "could not serialize local API response", {"error", e.what()});
    return empty_response(500);
  }
  Response response{status, reason_phrase(status), "application/json", {}};
  response.body.reserve(std::max<std::size_t>(128, text.size()));
  response.body.assign(text.begin(), text.end());
  return response;
}

Response error_response(std::uint16_t status, std::string_view code) {
  base::json::Value body = base::json::Value::object();
  body["code"] = std::string(code);
  return json_response(status, body);
}

std::expected<void, std::error_code> write_stream_head(int connection, std::string_view media_type) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: ";
  head += media_type;
  head += "\r\nCache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n";
  return send_all(connection, head, {});
}

std::expected<void, std::error_code> write_stream_bytes(int connection, std::span<const std::uint8_t> bytes) {
  return send_all(connection, {}, bytes);
}

std::expected<void, std::error_code> write_sse_data(int connection, const base::json::Value& value) {
  std::string event = "data: ";
  try {
    event += base::json::to_text(value, base::json::Style::compact);
  } catch (const std::exception&) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  event += "\n\n";
  return send_all(connection, event, {});
}

std::expected<void, std::error_code> write_sse_comment(int connection, std::string_view text) {
  std::string comment = ": ";
  comment += text;
  comment += "\n\n";
  return send_all(connection, comment, {});
}

}  // namespace tavrin::local_api::http
