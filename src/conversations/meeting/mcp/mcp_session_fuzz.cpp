// Fuzz entry: bytes from an MCP client, line by line, through the JSON-RPC reader and the
// session's dispatch, over a meetings folder that does not exist (no disk is read).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "meeting/mcp/mcp_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tavrin::meeting::mcp::MeetingsServer server("/nonexistent/tavrin-fuzz-meetings");
  tavrin::meeting::mcp::Session session(server);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t newline = input.find('\n');
    const std::string_view line = input.substr(0, newline);
    if (const auto answer = session.handle(line)) {
      // Every answer is one line of JSON that reads back.
      if (answer->find('\n') != std::string::npos || !base::json::parse_tree(*answer)) __builtin_trap();
    }
    if (newline == std::string_view::npos) break;
    input.remove_prefix(newline + 1);
  }
  return 0;
}
