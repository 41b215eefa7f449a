#pragma once
// The agent side of meeting notes. An agent's adapter is found in the user's tool folders (or
// run through npx at a pinned version), started once and initialised, and asked each question in
// a fresh Agent Client Protocol session with the agent's mode, model and effort. One warm adapter
// per agent stays in the pool between questions and ends after ten idle minutes. Every failure
// becomes one line the user can act on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/agent.hpp"
#include "base/json_tree.hpp"
#include "base/report.hpp"
#include "desktop/acp/acp_connection.hpp"

namespace base {
template <class T>
class Sender;
}

namespace tavrin::app_settings {
struct AgentsSettings;
}

namespace tavrin::desktop::acp {

using app_settings::Agent;

// "Claude", "Codex", "RozoDedu", "GitHub Copilot", "Cursor".
std::string_view display_name(Agent agent);

// ---- Failures -------------------------------------------------------------------------------

struct AgentFailure {
  enum class Kind : std::uint8_t { NotInstalled, NotFound, NotSignedIn, TimedOut, Other };
  Kind kind = Kind::Other;
  std::string detail;  // NotFound: the configured program word; Other: the whole text

  std::string text() const;
};

// Whether an error text reads as a sign-in problem; a JSON-RPC error with code -32000 always does.
bool looks_signed_out(bool from_rpc, std::int64_t code, std::string_view text);
AgentFailure failure_from_error(const AcpError& error);

// ---- Discovery ------------------------------------------------------------------------------

// The folders searched after PATH and the home folder's tool folders. Tests replace them.
const std::vector<std::filesystem::path>& fixed_folders();
void set_fixed_folders(std::vector<std::filesystem::path> folders);

// The existing folders searched for adapters, in order, each once.
std::vector<std::filesystem::path> search_folders();

// The npm version the npx start of `agent` runs; none when it has no package or no known version.
std::optional<std::string_view> pinned_version(Agent agent);

// How to start the agent's adapter: the configured command, an installed adapter, or npx running
// the package at `version` (the pinned one when none). Fails with NotFound or NotInstalled.
std::expected<AgentCommand, AgentFailure> discover_agents(Agent agent, const std::optional<std::string>& configured,
                                                          const std::optional<std::string>& version = {});

// The program path and the arguments joined by single spaces.
std::string command_line(const AgentCommand& command);

inline constexpr std::string_view kCursorInstallAddress = "https://cursor.com/install";

// The command the settings show for installing the agent's adapter; Cursor's is shown, never run.
std::string install_command(Agent agent, std::string_view cursor_address = kCursorInstallAddress);
// Whether `address` may stand in Cursor's install command: "https://", a host, and only the
// characters of an address that a shell takes as one plain word.
bool is_install_address(std::string_view address);
// The install command with the address the settings hold (`agents.cursor.install_address`, as
// last applied), or the built-in one when none is set or it is not an install address.
std::string install_command_from_settings(Agent agent);

// ---- Sessions -------------------------------------------------------------------------------

struct AgentProcess {
  Connection connection;
  AgentCommand command;
  std::optional<std::string> auth_label;
  std::chrono::steady_clock::time_point last_used;
  base::json::Value init_result;
};

struct SessionOptions {
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

struct ConfigChoice {
  std::string value;
  std::string name;
  friend bool operator==(const ConfigChoice&, const ConfigChoice&) = default;
};

struct SessionOutput {
  std::string text;
  std::vector<ConfigChoice> models;
  std::vector<ConfigChoice> efforts;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Starts the adapter and initialises it.
std::expected<AgentProcess, AgentFailure> start_agent(const AgentCommand& command, const CancelFlag& cancel);

// One question in a fresh session of `process`.
std::expected<SessionOutput, AcpError> run_session(AgentProcess& process, Agent agent, std::string_view system_prompt,
                                                   std::string_view prompt, const SessionOptions& options,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const CancelFlag& cancel);

// The choices of the config options whose "category" or "id" is `name` (at most `limit` of them,
// in document order), groups flattened, read one at a time: a caller that stops early never reads
// the options past the ones it used. An entry without a string "value" is no choice; one without
// a string "name" is shown by its value. It refers to `config_options`, which must outlive it.
class ConfigChoices {
 public:
  ConfigChoices(const base::json::Value& config_options, std::string_view name, std::optional<std::size_t> limit);
  // The next choice, or none once the matching options are used up.
  std::optional<ConfigChoice> next();

 private:
  const base::json::Value* options_;
  std::string name_;
  std::optional<std::size_t> limit_;
  std::size_t matched_ = 0;
  std::size_t option_ = 0;             // the next option object to look at
  const base::json::Value* entries_ = nullptr;  // the current matching option's "options"
  std::size_t entry_ = 0;
  const base::json::Value* group_ = nullptr;  // the current group entry's "options"
  std::size_t inner_ = 0;
};
ConfigChoices config_choices(const base::json::Value& config_options, std::string_view name,
                             std::optional<std::size_t> limit);

// Every choice of `config_choices` with no limit.
std::vector<ConfigChoice> option_choices(const base::json::Value& config_options, std::string_view name);

// The entry's id when it names the wanted mode or choice: the id itself, or its text after its
// last "#".
std::optional<std::string> mode_matches(std::string_view wanted, const base::json::Value& entry);

// The agent's sign-in label after a notification: the string at "/authStatus/label" of an
// "_auth/status_update", else `label` unchanged.
std::optional<std::string> auth_status_label(std::string_view method, const base::json::Value& params,
                                             std::optional<std::string> label);

// Appends the text of an "agent_message_chunk" update of `session_id` to `reply`; every other
// notification passes without effect. Never fails.
void collect_message_chunk(std::string_view session_id, std::string& reply, std::string_view method,
                           const base::json::Value& params);

// ---- Pool -----------------------------------------------------------------------------------

// One question to the chosen agent, as the generator asks it.
struct AgentRun {
  std::uint8_t writer = 0;  // 0-4: Claude, Codex, RozoDedu, GitHub Copilot, Cursor
  std::string request;      // the instructions with the answer's shape (the system prompt)
  std::string prompt;       // the transcript excerpts
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::chrono::steady_clock::duration timeout{};
  CancelFlag cancel;  // none: never cancelled
};

// The chosen agent's answer through its pool slot, or the one line the user sees. The first form
// runs under this process's administrator policy.
base::Result<SessionOutput> ask_chosen_agent(const AgentRun& run);
base::Result<SessionOutput> ask_chosen_agent(const AgentRun& run, bool agents_disabled);
// The answer's text alone, as the generator takes it.
base::Result<std::string> chosen_agent(const AgentRun& run);

struct AgentCheck {
  std::vector<ConfigChoice> models;
  std::vector<ConfigChoice> efforts;
  std::optional<std::string> auth_label;
  std::chrono::milliseconds elapsed{};
};

// Asks the agent "OK?" and parks the adapter in its slot when the slot is free. Blocks for up to
// 80 s (180 s through npx).
std::expected<AgentCheck, AgentFailure> check_agent(Agent agent, const std::optional<std::string>& configured);

using CheckOutcome = std::expected<AgentCheck, AgentFailure>;
// Runs the check on the thread "acp-check", which sends its outcome on `reply`, so that the
// settings view that asked never waits for it.
base::Result<void> run_agent_check(Agent agent, std::optional<std::string> configured, base::Sender<CheckOutcome>&& reply);

// Ends the warm adapters whose settings changed since they started (their generation is older
// than the agent's), in the slots that are free; a busy slot drops its adapter on its next take.
void drop_stale_agents();
// Stores the agents' settings as an apply does, then drops what turned stale.
void settings_changed(const app_settings::AgentsSettings& agents, std::optional<Agent> chosen);
// Registers `settings_changed` with the settings' apply; the app's assembly calls it once.
void follow_settings();

// One pass of the reaper: ends the adapters idle 600 s or more at `now`.
void reap_idle(std::chrono::steady_clock::time_point now);

// Whether the agent's slot holds a warm adapter, and its process group (for tests).
std::optional<int> warm_process_group(Agent agent);
// Ends every warm adapter (tests, and the app's quit).
void end_warm_agents();

}  // namespace tavrin::desktop::acp
