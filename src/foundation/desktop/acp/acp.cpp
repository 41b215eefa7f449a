#include "desktop/acp/acp.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "app_settings/agents.hpp"
#include "app_settings/apply.hpp"
#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "desktop/version.hpp"
#include "policy/policy.hpp"

namespace tavrin::desktop::acp {

namespace {

using Value = base::json::Value;
using Clock = std::chrono::steady_clock;
constexpr const char* kAcpTarget = "tavrin::desktop::acp";

// The member at `keys` below `value`, or null when a step is missing.
const Value& member_at(const Value& value, std::initializer_list<std::string_view> keys) {
  static const Value kNull;
  const Value* at = &value;
  for (const auto key : keys) {
    if (!at->is_object()) return kNull;
    const auto found = at->find(key);
    if (found == at->end()) return kNull;
    at = &*found;
  }
  return *at;
}

bool is_text(const Value& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// A choice entry's (value, display name), or none when its "value" is not a string.
std::optional<ConfigChoice> choice_of(const Value& entry) {
  const Value& value = member_at(entry, {"value"});
  if (!value.is_string()) return std::nullopt;
  const Value& label = member_at(entry, {"name"});
  return ConfigChoice{value.get<std::string>(), label.is_string() ? label.get<std::string>() : value.get<std::string>()};
}

// The auth label of "_auth/status_update" notifications.
Notification auth_recorder(std::optional<std::string>& label) {
  return [&label](std::string_view method, const Value& params) { label = auth_status_label(method, params, std::move(label)); };
}

std::optional<std::string_view> wanted_mode(Agent agent) {
  switch (agent) {
    case Agent::codex: return "read-only";
    case Agent::rozodedu: return "plan";
    case Agent::cursor: return "ask";
    case Agent::claude:
    case Agent::copilot: return std::nullopt;
  }
  return std::nullopt;
}

Clock::duration start_allowance(const AgentCommand& command) {
  return command.via_npx ? std::chrono::seconds(120) : std::chrono::seconds(20);
}

// Sets one wanted option of a fresh session, where the agent offers it.
void set_option(Connection& connection, const Value& session, const std::string& session_id, std::string_view name,
                const std::string& wanted, Clock::time_point deadline, const CancelFlag& cancel) {
  const Value& options = member_at(session, {"configOptions"});
  const Value* option = nullptr;
  if (options.is_array()) {
    for (const auto& entry : options) {
      if (is_text(member_at(entry, {"category"}), name) || is_text(member_at(entry, {"id"}), name)) {
        option = &entry;
        break;
      }
    }
  }
  std::optional<std::pair<std::string, Value>> request;
  if (option) {
    std::optional<std::string> picked;
    for (const auto& choice : option_choices(Value::array({*option}), name)) {
      if ((picked = mode_matches(wanted, Value{{"id", choice.value}}))) break;
    }
    if (!picked) {
      BASE_INFO(kAcpTarget, "the ACP agent doesn't offer this option", {"name", name}, {"wanted", wanted});
      return;
    }
    if (is_text(member_at(*option, {"currentValue"}), *picked)) return;
    const Value& id = member_at(*option, {"id"});
    request.emplace("session/set_config_option",
                    Value{{"configId", id.is_string() ? id.get<std::string>() : std::string(name)},
                          {"sessionId", session_id},
                          {"value", *picked}});
  } else if (name == "mode") {
    const Value& modes = member_at(session, {"modes", "availableModes"});
    if (!modes.is_array()) return;
    for (const auto& mode : modes) {
      if (auto id = mode_matches(wanted, mode)) {
        if (is_text(member_at(session, {"modes", "currentModeId"}), *id)) return;
        request.emplace("session/set_mode", Value{{"modeId", *id}, {"sessionId", session_id}});
        break;
      }
    }
  } else if (name == "model" && session.is_object() && session.contains("models")) {
    request.emplace("session/set_model", Value{{"modelId", wanted}, {"sessionId", session_id}});
  }
  if (!request) return;
  if (auto set = connection.request(request->first, std::move(request->second), deadline, cancel, {}); !set) {
    BASE_WARN(kAcpTarget, "couldn't set an ACP session option", {"name", name}, {"wanted", wanted},
              {"error", set.error().text()});
  }
}

}  // namespace

std::optional<std::string> auth_status_label(std::string_view method, const Value& params, std::optional<std::string> label) {
  if (method != "_auth/status_update") return label;
  const Value& text = member_at(params, {"authStatus", "label"});
  return text.is_string() ? std::optional<std::string>(text.get<std::string>()) : label;
}

std::optional<std::string> mode_matches(std::string_view wanted, const Value& entry) {
  const Value& id = member_at(entry, {"id"});
  if (!id.is_string()) return std::nullopt;
  const std::string& text = id.get_ref<const std::string&>();
  if (text == wanted) return text;
  const auto hash = text.rfind('#');
  if (hash != std::string::npos && std::string_view(text).substr(hash + 1) == wanted) return text;
  return std::nullopt;
}

ConfigChoices::ConfigChoices(const Value& config_options, std::string_view name, std::optional<std::size_t> limit)
    : options_(&config_options), name_(name), limit_(limit) {}

std::optional<ConfigChoice> ConfigChoices::next() {
  for (;;) {
    if (group_) {
      if (inner_ < group_->size()) {
        const Value& entry = (*group_)[inner_++];
        if (auto choice = choice_of(entry)) return choice;
        continue;
      }
      group_ = nullptr;
    }
    if (entries_) {
      if (entry_ < entries_->size()) {
        const Value& entry = (*entries_)[entry_++];
        if (const Value& group = member_at(entry, {"options"}); group.is_array()) {
          group_ = &group;
          inner_ = 0;
        } else if (auto choice = choice_of(entry)) {
          return choice;
        }
        continue;
      }
      entries_ = nullptr;
    }
    if (!options_->is_array() || (limit_ && matched_ >= *limit_)) return std::nullopt;
    if (option_ >= options_->size()) return std::nullopt;
    const Value& option = (*options_)[option_++];
    if (!is_text(member_at(option, {"category"}), name_) && !is_text(member_at(option, {"id"}), name_)) continue;
    ++matched_;
    if (const Value& entries = member_at(option, {"options"}); entries.is_array()) {
      entries_ = &entries;
      entry_ = 0;
    }
  }
}

ConfigChoices config_choices(const Value& config_options, std::string_view name, std::optional<std::size_t> limit) {
  return ConfigChoices(config_options, name, limit);
}

std::vector<ConfigChoice> option_choices(const Value& config_options, std::string_view name) {
  std::vector<ConfigChoice> choices;
  auto walk = config_choices(config_options, name, std::nullopt);
  while (auto choice = walk.next()) choices.push_back(std::move(*choice));
  return choices;
}

void collect_message_chunk(std::string_view session_id, std::string& reply, std::string_view method,
                           const Value& params) {
  if (method != "session/update" || !is_text(member_at(params, {"sessionId"}), session_id)) return;
  const Value& update = member_at(params, {"update"});
  if (!is_text(member_at(update, {"sessionUpdate"}), "agent_message_chunk")) return;
  const Value& text = member_at(update, {"content", "text"});
  if (text.is_string()) reply += text.get_ref<const std::string&>();
}

std::expected<AgentProcess, AgentFailure> start_agent(const AgentCommand& command, const CancelFlag& cancel) {
  auto connection = Connection::spawn(command);
  if (!connection) {
    return std::unexpected(
        AgentFailure{AgentFailure::Kind::Other, "couldn't start " + command_line(command) + ": " + connection.error().alternate()});
  }
  std::optional<std::string> label;
  // No file system and no terminal: the agent has nothing on this machine to reach for.
  Value initialize = {{"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}},
                                              {"terminal", false}}},
                      {"clientInfo", {{"name", "tavrin"}, {"title", "Tavrin"}, {"version", std::string(APP_VERSION)}}},
                      {"protocolVersion", 1}};
  auto ready = connection->request("initialize", std::move(initialize), Clock::now() + start_allowance(command), cancel,
                                   auth_recorder(label));
  if (!ready) return std::unexpected(failure_from_error(ready.error()));
  return AgentProcess{std::move(*connection), command, std::move(label), Clock::now(), std::move(*ready)};
}

std::expected<SessionOutput, AcpError> run_session(AgentProcess& process, Agent agent, std::string_view system_prompt,
                                                   std::string_view prompt, const SessionOptions& options,
                                                   Clock::time_point deadline, const CancelFlag& cancel) {
  const Value capabilities = member_at(process.init_result, {"agentCapabilities", "sessionCapabilities"});
  std::error_code ec;
  const auto folder = agents_dir();
  Value new_session = {{"cwd", folder ? folder->string() : std::filesystem::temp_directory_path(ec).string()},
                       {"mcpServers", Value::array()}};
  std::string prompt_text;
  const Value& system_capability = member_at(capabilities, {"systemPrompt"});
  if (!system_capability.is_null()) {
    const bool override_mode = !member_at(system_capability, {"mode", "override"}).is_null();
    new_session["systemPrompt"] = {{"content", Value::array({Value{{"text", std::string(system_prompt)}, {"type", "text"}}})},
                                   {"mode", override_mode ? "override" : "append"}};
    prompt_text = std::string(prompt);
  } else {
    prompt_text = std::string(system_prompt) + "\n\n" + std::string(prompt);
  }
  auto session = process.connection.request("session/new", std::move(new_session), deadline, cancel,
                                            auth_recorder(process.auth_label));
  if (!session) return std::unexpected(session.error());
  const Value& id = member_at(*session, {"sessionId"});
  if (!id.is_string()) return std::unexpected(AcpError{AcpError::Kind::Rpc, 0, "the agent opened no session"});
  const std::string session_id = id.get<std::string>();

  const Value& config = member_at(*session, {"configOptions"});
  SessionOutput output;
  output.models = option_choices(config, "model");
  output.efforts = option_choices(config, "thought_level");

  std::optional<std::string> mode;
  if (auto wanted = wanted_mode(agent)) mode = std::string(*wanted);
  const std::optional<std::string> model = options.model ? options.model
                                           : agent == Agent::claude ? std::optional<std::string>("haiku")
                                                                    : std::nullopt;
  const std::optional<std::string> effort = options.effort ? options.effort : std::optional<std::string>("low");
  const std::pair<std::string_view, const std::optional<std::string>*> wanted[] = {
      {"mode", &mode}, {"model", &model}, {"thought_level", &effort}};
  for (const auto& [name, value] : wanted) {
    if (*value) set_option(process.connection, *session, session_id, name, **value, deadline, cancel);
  }

  Value params = {{"prompt", Value::array({Value{{"text", prompt_text}, {"type", "text"}}})}, {"sessionId", session_id}};
  auto answered = process.connection.request("session/prompt", std::move(params), deadline, cancel,
                                             [&](std::string_view method, const Value& update) {
                                               collect_message_chunk(session_id, output.text, method, update);
                                             });
  if (!answered) {
    if (answered.error().kind == AcpError::Kind::TimedOut || answered.error().kind == AcpError::Kind::Cancelled)
      (void)process.connection.notify("session/cancel", Value{{"sessionId", session_id}});
    return std::unexpected(answered.error());
  }
  if (!member_at(capabilities, {"close"}).is_null()) {
    // A deadline of now writes the request without waiting for its answer.
    (void)process.connection.request("session/close", Value{{"sessionId", session_id}}, Clock::now(), cancel, {});
  }
  const Value& stop = member_at(*answered, {"stopReason"});
  if (is_text(stop, "cancelled")) return std::unexpected(AcpError{AcpError::Kind::Cancelled, 0, {}});
  if (is_text(stop, "refusal")) return std::unexpected(AcpError{AcpError::Kind::Rpc, 0, "the agent refused"});
  return output;
}

// ---- Pool -----------------------------------------------------------------------------------

namespace {

// One agent's warm adapter. A holder that threw leaves the slot usable (std::mutex has no
// poisoning), so every holder keeps the slot consistent before anything can throw.
// `generation` is the agent's settings generation the adapter was started under.
struct Slot {
  std::mutex mutex;
  std::optional<AgentProcess> process;
  std::uint64_t generation = 0;
};

struct Pool {
  std::array<Slot, 5> slots;
  std::once_flag reaper;
};

Pool& pool() {
  static Pool* instance = new Pool();  // never destroyed: the reaper thread outlives main
  return *instance;
}

Slot& slot_of(Agent agent) { return pool().slots[static_cast<std::size_t>(agent)]; }

// With the slot's lock held: ends an adapter started before the agent's settings last changed
// (an apply that found the slot busy left it), so no question runs on stale settings.
void drop_if_stale(Slot& slot, Agent agent) {
  if (!slot.process || slot.generation == app_settings::agents::generation(agent)) return;
  BASE_INFO(kAcpTarget, "ending an ACP adapter whose settings changed", {"agent", display_name(agent)});
  slot.process.reset();
}

// Parks a started adapter, stamped with the generation its settings were read under.
void park(Slot& slot, AgentProcess process, std::uint64_t generation) {
  slot.process.emplace(std::move(process));
  slot.generation = generation;
}

// The agents' settings as last applied: the commands, versions and the chosen agent.
app_settings::agents::Snapshot applied_agents() {
  return app_settings::agents::snapshot().value_or(app_settings::agents::Snapshot{});
}

void ensure_reaper() {
  std::call_once(pool().reaper, [] {
    auto thread = base::try_spawn("acp-reaper", [] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        reap_idle(Clock::now());
      }
    });
    if (thread) thread->detach();
  });
}

bool same_command(const AgentCommand& a, const AgentCommand& b) {
  return a.program == b.program && a.args == b.args && a.path == b.path && a.via_npx == b.via_npx;
}

constexpr const char* kPolicyManaged = "AI agent processing is managed by your organization";

// The failure in the interface language; the texts that carry the agent's own words stay as they are.
std::string user_text(const AgentFailure& failure) {
  if (failure.kind == AgentFailure::Kind::NotFound)
    return i18n::translate_named("{program} wasn't found", {{"program", failure.detail}});
  return std::string(i18n::translate(failure.text()));
}

std::string named(Agent agent, const AgentFailure& failure) {
  return std::string(display_name(agent)) + ": " + user_text(failure);
}

}  // namespace

base::Result<SessionOutput> ask_chosen_agent(const AgentRun& run) {
  return ask_chosen_agent(run, policy::managed().has(policy::DISABLE_AGENT_PROCESSING));
}

base::Result<SessionOutput> ask_chosen_agent(const AgentRun& run, bool agents_disabled) {
  if (agents_disabled) return std::unexpected(base::Report(std::string(i18n::translate(kPolicyManaged))));
  if (run.writer >= 5) return std::unexpected(base::Report("no such agent"));
  const Agent agent = static_cast<Agent>(run.writer);
  // Read before the settings: an apply in between leaves the adapter stamped as stale.
  const std::uint64_t generation = app_settings::agents::generation(agent);
  const auto snapshot = applied_agents();
  const auto& entry = app_settings::settings_of(snapshot.agents, agent);
  if (snapshot.selected != agent) {
    return std::unexpected(base::Report(i18n::translate_named(
        "{agent} isn't the agent chosen in Meetings › Settings › Summaries", {{"agent", display_name(agent)}})));
  }
  const auto deadline = Clock::now() + run.timeout;
  const CancelFlag cancel = run.cancel ? run.cancel : std::make_shared<std::atomic<bool>>(false);
  Slot& slot = slot_of(agent);
  std::lock_guard lock(slot.mutex);
  drop_if_stale(slot, agent);
  auto command = discover_agents(agent, entry.command, entry.npx_version);
  if (!command) return std::unexpected(base::Report(named(agent, command.error())));

  const bool same = slot.process && same_command(slot.process->command, *command);
  const bool reused = same && slot.process->connection.is_alive();
  if (same && !reused) BASE_INFO(kAcpTarget, "restarting an ACP adapter that stopped", {"agent", display_name(agent)});
  auto start = [&]() -> std::optional<std::string> {
    slot.process.reset();
    auto started = start_agent(*command, cancel);
    if (!started) return named(agent, started.error());
    park(slot, std::move(*started), generation);
    ensure_reaper();
    return std::nullopt;
  };
  if (!reused) {
    if (auto failed = start()) return std::unexpected(base::Report(*failed));
  }
  const SessionOptions options{run.model, run.effort};
  auto output = run_session(*slot.process, agent, run.request, run.prompt, options, deadline, cancel);
  slot.process->last_used = Clock::now();
  if (!output && reused &&
      (output.error().kind == AcpError::Kind::Exited || output.error().kind == AcpError::Kind::Write)) {
    BASE_INFO(kAcpTarget, "restarting an ACP adapter that stopped", {"agent", display_name(agent)},
              {"error", output.error().text()});
    if (auto failed = start()) return std::unexpected(base::Report(*failed));
    output = run_session(*slot.process, agent, run.request, run.prompt, options, deadline, cancel);
    slot.process->last_used = Clock::now();
  }
  if (!output) {
    // A failing adapter is never reused.
    slot.process.reset();
    return std::unexpected(base::Report(named(agent, failure_from_error(output.error()))));
  }
  return std::move(*output);
}

base::Result<std::string> chosen_agent(const AgentRun& run) {
  auto output = ask_chosen_agent(run);
  if (!output) return std::unexpected(std::move(output.error()));
  return std::move(output->text);
}

std::expected<AgentCheck, AgentFailure> check_agent(Agent agent, const std::optional<std::string>& configured) {
  const auto started_at = Clock::now();
  const std::uint64_t generation = app_settings::agents::generation(agent);
  const auto version = app_settings::settings_of(applied_agents().agents, agent).npx_version;
  auto command = discover_agents(agent, configured, version);
  if (!command) return std::unexpected(command.error());
  const CancelFlag never = std::make_shared<std::atomic<bool>>(false);
  auto process = start_agent(*command, never);
  if (!process) return std::unexpected(process.error());
  const auto deadline = started_at + std::chrono::seconds(60) + start_allowance(*command);
  auto output = run_session(*process, agent, "Answer with exactly the word OK.", "OK?", {}, deadline, never);
  if (!output) return std::unexpected(failure_from_error(output.error()));
  if (base::unicode::trim_ascii(output->text).empty())
    return std::unexpected(AgentFailure{AgentFailure::Kind::Other, "the agent answered with no text"});
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at);
  BASE_INFO(kAcpTarget, "ACP agent answered its check", {"agent", display_name(agent)},
            {"elapsed_ms", static_cast<std::int64_t>(elapsed.count())}, {"command", command_line(*command)});
  AgentCheck check{std::move(output->models), std::move(output->efforts), process->auth_label, elapsed};
  Slot& slot = slot_of(agent);
  if (std::unique_lock lock(slot.mutex, std::try_to_lock); lock.owns_lock()) {
    drop_if_stale(slot, agent);
    if (!slot.process) {
      process->last_used = Clock::now();
      park(slot, std::move(*process), generation);
      ensure_reaper();
    }
  }
  return check;
}

base::Result<void> run_agent_check(Agent agent, std::optional<std::string> configured, base::Sender<CheckOutcome>&& reply) {
  auto thread = base::try_spawn("acp-check", [agent, configured = std::move(configured), reply = std::move(reply)]() mutable {
    (void)reply.send(check_agent(agent, configured));
  });
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return {};
}

void drop_stale_agents() {
  for (Agent agent : app_settings::kAgents) {
    Slot& slot = slot_of(agent);
    // A busy slot is left: its holder's next take drops the stale adapter.
    if (std::unique_lock held(slot.mutex, std::try_to_lock); held.owns_lock()) drop_if_stale(slot, agent);
  }
}

void settings_changed(const app_settings::AgentsSettings& agents, std::optional<Agent> chosen) {
  app_settings::agents::apply_snapshot(agents, chosen);
  drop_stale_agents();
}

void follow_settings() {
  // The apply has stored the agents' snapshot by the time its listeners run.
  app_settings::add_apply_listener([](const app_settings::AppSettings&) { drop_stale_agents(); });
}

void reap_idle(Clock::time_point now) {
  for (auto& slot : pool().slots) {
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    if (!lock.owns_lock() || !slot.process) continue;
    if (now - slot.process->last_used >= std::chrono::seconds(600)) slot.process.reset();
  }
}

std::optional<int> warm_process_group(Agent agent) {
  Slot& slot = slot_of(agent);
  std::lock_guard lock(slot.mutex);
  if (!slot.process) return std::nullopt;
  return slot.process->connection.process_group();
}

void end_warm_agents() {
  for (auto& slot : pool().slots) {
    std::lock_guard lock(slot.mutex);
    slot.process.reset();
  }
}

}  // namespace tavrin::desktop::acp
