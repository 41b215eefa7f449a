#include "desktop/acp/acp.hpp"

#include "desktop/i18n.hpp"

namespace tavrin::desktop::acp {

using Value = base::json::Value;

void collect_message_chunk(std::string_view session_id, std::string& reply, std::string_view method,
                           const base::json::Value& params) {
  if (method != "session/update" || !params.is_object()) return;
  const auto session = params.find("sessionId");
  if (session == params.end() || !session->is_string() || session->get_ref<const std::string&>() != session_id) return;
  const auto update = params.find("update");
  if (update == params.end() || !update->is_object()) return;
  const auto kind = update->find("sessionUpdate");
  if (kind == update->end() || !kind->is_string() || kind->get_ref<const std::string&>() != "agent_message_chunk") return;
  const auto content = update->find("content");
  if (content == update->end() || !content->is_object()) return;
  const auto text = content->find("text");
  if (text != content->end() && text->is_string()) reply += text->get_ref<const std::string&>();
}

base::Result<std::string> run_agent(const AgentCommand& command, const AgentRun& run) {
  auto connection = Connection::spawn(command);
  if (!connection) {
    return std::unexpected(base::Report("couldn't start " + command.program.filename().string() + ": " +
                                        connection.error().alternate()));
  }
  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto failed = [](const AcpError& error) { return std::unexpected(base::Report(error.text())); };

  // No file system and no terminal: the agent has nothing on this machine to reach for.
  Value initialize = {{"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}},
                                              {"terminal", false}}},
                      {"protocolVersion", 1}};
  if (auto ready = connection->request("initialize", std::move(initialize), deadline, cancel, {}); !ready)
    return failed(ready.error());
  const auto folder = agents_dir();
  Value new_session = {{"cwd", folder ? folder->string() : std::string("/")}, {"mcpServers", Value::array()}};
  auto session = connection->request("session/new", std::move(new_session), deadline, cancel, {});
  if (!session) return failed(session.error());
  const std::string session_id = session->is_object() ? session->value("sessionId", "") : "";
  if (session_id.empty()) return std::unexpected(base::Report("the agent started no session"));

  std::string reply;
  Value prompt = {{"prompt", Value::array({Value{{"text", run.request + "\n\n" + run.prompt}, {"type", "text"}}})},
                  {"sessionId", session_id}};
  auto answered = connection->request("session/prompt", std::move(prompt), deadline, cancel,
                                      [&](std::string_view method, const Value& params) {
                                        collect_message_chunk(session_id, reply, method, params);
                                      });
  if (!answered) return failed(answered.error());
  return reply;
}

base::Result<std::string> chosen_agent(const AgentRun&) {
  return std::unexpected(base::Report(std::string(i18n::translate("AI agents can't write meeting notes on Linux yet"))));
}

}  // namespace tavrin::desktop::acp
