#pragma once
// The MCP session of the meetings server: JSON-RPC 2.0, one message per line, over standard
// input and output. Only protocol messages are written out; logs go to standard error.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "meeting/mcp/mcp.hpp"

namespace tavrin::meeting::mcp {

// The protocol versions this server speaks, oldest first.
inline constexpr std::array<std::string_view, 5> kProtocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                      "2025-11-25", "2026-07-28"};
// The client's version when it is one of them, else the newest.
std::string_view negotiate_version(std::string_view asked);

// One input line read as a JSON-RPC message.
struct Incoming {
  enum class Kind : std::uint8_t { request, notification, response, invalid };
  Kind kind = Kind::invalid;
  base::json::Value id;  // null when a request's id cannot be read
  std::string method;
  std::optional<base::json::Value> params;
  int error_code = 0;  // for an invalid message: -32700 or -32600
  std::string error_message;
};
Incoming read_message(std::string_view line);

// The protocol state of one session and the answers to its messages.
class Session {
 public:
  explicit Session(const MeetingsServer& server) : server_(server) {}
  // The answer to one input line, as one line of JSON without its line feed; none for
  // notifications and for responses from the client.
  std::optional<std::string> handle(std::string_view line);
  // The client has initialized the session (initialize answered, then its initialized notice).
  bool started() const { return initialized_ && client_ready_; }
  bool initialize_answered() const { return initialized_; }

 private:
  base::json::Value answer(const Incoming& message);
  const MeetingsServer& server_;
  bool initialized_ = false;
  bool client_ready_ = false;
  std::string version_;
};

// Serves one session from `in_fd` to `out_fd` until the input ends.
base::Result<void> serve(const MeetingsServer& server, int in_fd, int out_fd);

}  // namespace tavrin::meeting::mcp
