#include "meeting/mcp/mcp_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::meeting::mcp {

using base::json::Value;

namespace {

constexpr const char* kSessionTarget = "tavrin::meeting::mcp";
// A line longer than this is refused unread, so that a client cannot make the server hold an
// unbounded line in memory.
constexpr std::size_t kLineLimit = 64U << 20;

Value error_object(int code, std::string_view message) { return Value{{"code", code}, {"message", message}}; }

Value error_reply(const Value& id, int code, std::string_view message) {
  Value reply = Value::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["error"] = error_object(code, message);
  return reply;
}

Value result_reply(const Value& id, Value result) {
  Value reply = Value::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["result"] = std::move(result);
  return reply;
}

Value tool_result_value(const ToolResult& result) {
  Value content = Value::object();
  content["type"] = "text";
  content["text"] = result.text;
  Value out = Value::object();
  out["content"] = Value::array({std::move(content)});
  out["isError"] = result.is_error;
  return out;
}

Value tool_value(const ToolEntry& tool) {
  Value t = Value::object();
  t["name"] = tool.name;
  t["description"] = tool.description;
  t["inputSchema"] = tool.input_schema;
  t["annotations"] = Value{{"readOnlyHint", true}, {"openWorldHint", false}};
  return t;
}

}  // namespace

std::string_view negotiate_version(std::string_view asked) {
  const auto* found = std::ranges::find(kProtocolVersions, asked);
  return found != kProtocolVersions.end() ? *found : kProtocolVersions.back();
}

Incoming read_message(std::string_view line) {
  Incoming in;
  // The project's reader: it bounds the nesting depth, so no line can exhaust the stack.
  auto tree = base::json::parse_tree(line);
  if (!tree) {
    in.error_code = -32700;
    in.error_message = "Parse error: " + tree.error().text();
    return in;
  }
  const Value message = tree->to_value();
  const auto invalid = [&](std::string_view why) {
    in.kind = Incoming::Kind::invalid;
    in.error_code = -32600;
    in.error_message = "Invalid Request: " + std::string(why);
    return in;
  };
  if (!message.is_object()) return invalid("a message is a JSON object");
  if (const auto id = message.find("id"); id != message.end()) {
    if (id->is_string() || id->is_number_integer() || id->is_number_unsigned()) in.id = *id;
  }
  const auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return invalid("jsonrpc must be \"2.0\"");
  const auto method = message.find("method");
  if (method == message.end()) {
    if (message.contains("result") || message.contains("error")) {
      in.kind = Incoming::Kind::response;
      return in;
    }
    return invalid("no method");
  }
  if (!method->is_string()) return invalid("method must be a string");
  in.method = method->get<std::string>();
  if (const auto params = message.find("params"); params != message.end()) {
    if (!params->is_object() && !params->is_array()) return invalid("params must be an object or an array");
    in.params = *params;
  }
  const auto id = message.find("id");
  if (id == message.end()) {
    in.kind = Incoming::Kind::notification;
    return in;
  }
  if (in.id.is_null()) return invalid("id must be a string or an integer");
  in.kind = Incoming::Kind::request;
  return in;
}

Value Session::answer(const Incoming& in) {
  const std::optional<Value>& params = in.params;
  const auto param = [&](std::string_view key) -> const Value* {
    if (!params || !params->is_object()) return nullptr;
    const auto it = params->find(key);
    return it == params->end() ? nullptr : &*it;
  };
  if (in.method == "initialize") {
    if (initialized_) return error_reply(in.id, -32600, "Invalid Request: the session is already initialized");
    const Value* asked = param("protocolVersion");
    if (asked == nullptr || !asked->is_string()) {
      return error_reply(in.id, -32602, "Invalid params: initialize needs protocolVersion");
    }
    version_ = negotiate_version(asked->get<std::string>());
    initialized_ = true;
    Value result = server_.get_info();
    result["protocolVersion"] = version_;
    BASE_DEBUG(kSessionTarget, "session initialized", {"protocol_version", version_});
    return result_reply(in.id, std::move(result));
  }
  if (in.method == "ping") return result_reply(in.id, Value::object());
  if (!initialized_) return error_reply(in.id, -32600, "Invalid Request: the session is not initialized yet");
  if (in.method == "server/discover") {
    Value result = server_.get_info();
    result["supportedVersions"] = Value::array();
    for (const std::string_view v : kProtocolVersions) result["supportedVersions"].push_back(v);
    return result_reply(in.id, std::move(result));
  }
  if (in.method == "tools/list") {
    Value tools = Value::array();
    for (const ToolEntry& t : server_.tools()) tools.push_back(tool_value(t));
    return result_reply(in.id, Value{{"tools", std::move(tools)}});
  }
  if (in.method == "tools/call") {
    const Value* name = param("name");
    if (name == nullptr || !name->is_string()) return error_reply(in.id, -32602, "Invalid params: tools/call needs a name");
    const auto& tools = server_.tools();
    const auto tool = std::ranges::find(tools, name->get<std::string>(), &ToolEntry::name);
    if (tool == tools.end()) return error_reply(in.id, -32602, "tool not found");
    std::optional<Value> arguments;
    if (const Value* given = param("arguments"); given != nullptr && !given->is_null()) arguments = *given;
    auto result = tool->call(arguments);
    // Arguments that do not fit the tool's record are a failed tool result, not a protocol error.
    if (!result) return result_reply(in.id, tool_result_value({result.error().message(), true}));
    return result_reply(in.id, tool_result_value(*result));
  }
  const int not_found = version_ >= "2026-07-28" ? -32602 : -32002;
  if (in.method == "resources/list") {
    auto listed = server_.list_resources();
    if (!listed) return error_reply(in.id, listed.error().code, listed.error().message);
    return result_reply(in.id, std::move(*listed));
  }
  if (in.method == "resources/templates/list") return result_reply(in.id, server_.list_resource_templates());
  if (in.method == "resources/read") {
    const Value* uri = param("uri");
    if (uri == nullptr || !uri->is_string()) return error_reply(in.id, -32602, "Invalid params: resources/read needs a uri");
    auto read = server_.read_resource(uri->get<std::string>());
    if (!read) {
      return error_reply(in.id, read.error().code == -32002 ? not_found : read.error().code, read.error().message);
    }
    return result_reply(in.id, std::move(*read));
  }
  if (in.method == "prompts/list") return result_reply(in.id, Value{{"prompts", Value::array()}});
  if (in.method == "completion/complete") return result_reply(in.id, Value{{"completion", Value{{"values", Value::array()}}}});
  // Nothing the server offers can change, so a listening client simply hears nothing.
  if (in.method == "subscriptions/listen") return result_reply(in.id, Value::object());
  return error_reply(in.id, -32601, "Method not found");
}

std::optional<std::string> Session::handle(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // JSON's own white space: any other byte makes the line a message, and a bad one.
  if (base::unicode::trim_ascii(line, " \t\r\n").empty()) return std::nullopt;
  const Incoming in = read_message(line);
  switch (in.kind) {
    case Incoming::Kind::invalid:
      BASE_WARN(kSessionTarget, "refused a message", {"error", in.error_message});
      return base::json::to_text(error_reply(in.id, in.error_code, in.error_message), base::json::Style::compact);
    case Incoming::Kind::response:
      return std::nullopt;
    case Incoming::Kind::notification:
      // Cancellation needs nothing: every request is answered before the next line is read.
      if (in.method == "notifications/initialized" && initialized_) client_ready_ = true;
      BASE_DEBUG(kSessionTarget, "notification", {"method", in.method});
      return std::nullopt;
    case Incoming::Kind::request:
      break;
  }
  BASE_DEBUG(kSessionTarget, "request", {"method", in.method});
  return base::json::to_text(answer(in), base::json::Style::compact);
}

base::Result<void> serve(const MeetingsServer& server, int in_fd, int out_fd) {
  Session session(server);
  const auto send = [&](const std::string& reply) -> base::Result<void> {
    if (!base::file::write_all(out_fd, reply + "\n")) return std::unexpected(base::Report("could not write the MCP output"));
    return {};
  };
  const auto answer = [&](std::string_view line) -> base::Result<void> {
    if (const auto reply = session.handle(line)) return send(*reply);
    return {};
  };
  base::file::LineReader lines(in_fd, kLineLimit);
  while (true) {
    auto line = lines.next();
    if (!line) return std::unexpected(base::Report("could not read the MCP input: " + line.error().code().message()));
    if (!*line) break;
    if ((*line)->too_long) {
      BASE_TRY(send(base::json::to_text(error_reply(nullptr, -32700, "Parse error: the message is too long"),
                                        base::json::Style::compact)));
      continue;
    }
    BASE_TRY(answer((*line)->text));
  }
  // A last message without its line feed still counts; a long one is dropped unanswered.
  if (auto rest = lines.take_rest(); rest && !rest->too_long) BASE_TRY(answer(rest->text));
  if (!session.started()) {
    return std::unexpected(base::Report(std::string("MCP session failed to start: ") +
                                        (session.initialize_answered()
                                             ? "the input ended before the client confirmed the session"
                                             : "the input of the MCP server ended before the client initialized the session")));
  }
  return {};
}

base::Result<void> run(const std::filesystem::path& meetings_dir) {
  // A client that goes away mid-answer ends the session with an error, not with a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const MeetingsServer server(meetings_dir);
  return serve(server, STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace tavrin::meeting::mcp
