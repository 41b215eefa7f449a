#pragma once
// The agent reply collector: while a "session/prompt" request waits for its response, the
// agent streams its answer as "session/update" notifications; the text chunks of the bound
// session are gathered into one reply text.

#include <string>
#include <string_view>

#include "base/json_tree.hpp"

namespace tavrin::desktop::acp {

// Appends the text of an "agent_message_chunk" update of `session_id` to `reply`; every other
// notification passes without effect. Never fails.
void collect_message_chunk(std::string_view session_id, std::string& reply, std::string_view method,
                           const base::json::Value& params);

}  // namespace tavrin::desktop::acp
