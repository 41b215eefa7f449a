#pragma once
// One running agent adapter spoken to over the Agent Client Protocol's stdio transport: a child
// process in a group of its own, one JSON value per line in each direction. The agent reads
// other people's speech, so nothing it asks of the client is granted: every request it sends
// (a permission, a file read, a terminal) is answered with a refusal.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_tree.hpp"
#include "base/report.hpp"

namespace tavrin::desktop::acp {

// How to start one adapter.
struct AgentCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::string path;  // the child's whole PATH (may be empty)
  bool via_npx = false;
};

struct AcpError {
  enum class Kind : std::uint8_t { Rpc, Exited, TimedOut, Cancelled, Write };
  Kind kind = Kind::Exited;
  std::int64_t code = 0;  // Rpc only
  std::string detail;     // Rpc: the message; Exited: the stderr tail; Write: the failure

  std::string text() const;
};

// The reply to a request the agent sent (`message` holds "method" and "id"): the permission
// request is cancelled, every other method is not offered.
base::json::Value refusal_for(const base::json::Value& message);

// The working folder of agents: "agents" in the data folder, made private; none when it cannot
// be had.
std::optional<std::filesystem::path> agents_dir();

using Notification = std::function<void(std::string_view method, const base::json::Value& params)>;

class Connection {
 public:
  struct State;

  // Starts the adapter and its reader threads.
  static base::Result<Connection> spawn(const AgentCommand& command);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  // Kills the adapter's whole process group and reaps it.
  ~Connection();

  // Sends a request and waits until `deadline` for its response; notifications that arrive
  // meanwhile go to `on_notification` in order, and the agent's own requests are refused.
  std::expected<base::json::Value, AcpError> request(std::string_view method, base::json::Value params,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     const std::shared_ptr<std::atomic<bool>>& cancel,
                                                     const Notification& on_notification);
  std::expected<void, AcpError> notify(std::string_view method, base::json::Value params);
  bool is_alive();
  // The adapter's process group, which its process leads.
  int process_group() const;

 private:
  explicit Connection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tavrin::desktop::acp
