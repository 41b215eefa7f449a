#pragma once
// The local API's framing: a strict subset of HTTP/1.1 over loopback connections. One request
// per connection, no chunked bodies, no keep-alive, hard limits on the size and duration of the
// head, and a response that always closes the connection. Routes and authorisation are not
// known here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json.hpp"

namespace tavrin::local_api::http {

// How long the whole head may take, from the start of `read_request`.
inline constexpr std::chrono::milliseconds HEAD_DEADLINE{2000};
inline constexpr std::size_t HEAD_READ_CHUNK = 1024;
// The head must be complete within this many bytes (inclusive).
inline constexpr std::size_t MAX_HEAD_BYTES = 16384;
inline constexpr std::size_t MAX_HEADER_LINES = 64;
inline constexpr std::size_t MAX_TARGET_BYTES = 2048;
inline constexpr std::size_t BODY_READ_CHUNK = 16384;

struct Request {
  std::optional<std::uint64_t> content_length;
  std::string method;  // as sent, case unchanged
  std::string target;  // as sent, query included
  // The bytes after the blank line that arrived with the head; `read_body` appends the rest.
  std::vector<std::uint8_t> body;
  std::optional<std::string> authorization;
  std::optional<std::string> dictation_token;  // "x-tavrin-dictation-token"
  std::optional<std::string> content_type;
};

struct Response {
  std::uint16_t status = 200;
  std::string_view reason = "OK";
  std::optional<std::string_view> content_type;
  std::vector<std::uint8_t> body;
};

struct ReadError {
  enum class Kind : std::uint8_t { TooLarge, Malformed, TimedOut, ShuttingDown, Io };
  Kind kind;
  std::error_code io;  // the socket error, for Io
};

struct BodyError {
  enum class Kind : std::uint8_t { TooLarge, Invalid, TimedOut, ShuttingDown, Io };
  Kind kind;
  std::error_code io;  // the socket error, for Io
};

// Reads and parses one request head from an accepted connection whose read time-out the caller
// has set; `body` holds whatever followed the blank line in the same reads. `connection` is a
// stream socket.
std::expected<Request, ReadError> read_request(int connection, const std::atomic<bool>& shutdown);

// Fills `body` (which already holds the bytes received with the head) up to `declared` bytes.
std::expected<void, BodyError> read_body(int connection, std::uint64_t declared, std::vector<std::uint8_t>& body,
                                         const std::atomic<bool>& shutdown, std::uint64_t maximum,
                                         std::chrono::milliseconds allowed);

Response body_error_response(const BodyError& error);

// The worker's answer to a head that could not be read: 431, 400 or 408 with an empty body;
// none when the connection is to be dropped without an answer (shutting down, socket error).
std::optional<Response> head_error_response(const ReadError& error);

// Writes the response and consumes it; the caller closes the connection afterwards.
std::expected<void, std::error_code> write_response(int connection, Response response);

// The reason phrase of one of the fixed statuses; any other status is a programming fault.
std::string_view reason_phrase(std::uint16_t status);

// A status with its phrase, no content type and an empty body.
Response empty_response(std::uint16_t status);

// The value as compact JSON with content type "application/json"; a value that cannot be
// written is logged and becomes 500 with an empty body.
Response json_response(std::uint16_t status, const base::json::Result<base::json::Value>& value);

template <class T>
Response json_response(std::uint16_t status, const T& value) {
  return json_response(status, base::json::write_value(value));
}

// The API's error answer: {"code": code} with the given status.
Response error_response(std::uint16_t status, std::string_view code);

// Streams: the head of an answer without a length ("HTTP/1.1 200 OK", the media type and the
// standard headers), then any number of pieces until the connection closes.
std::expected<void, std::error_code> write_stream_head(int connection, std::string_view media_type);
std::expected<void, std::error_code> write_stream_bytes(int connection, std::span<const std::uint8_t> bytes);
// One server-sent event: "data: ", the value as compact JSON, then a blank line.
std::expected<void, std::error_code> write_sse_data(int connection, const base::json::Value& value);
// A server-sent comment line (": text") and a blank line.
std::expected<void, std::error_code> write_sse_comment(int connection, std::string_view text);

}  // namespace tavrin::local_api::http
