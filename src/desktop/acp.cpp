#include "desktop/acp.hpp"

namespace tavrin::desktop::acp {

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

}  // namespace tavrin::desktop::acp
