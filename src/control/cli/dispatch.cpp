#include "control/cli/dispatch.hpp"

#include <cstdio>
#include <string>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "control/cli/labs.hpp"
#include "control/cli/replies.hpp"
#include "control/transcript_cli/history.hpp"
#include "local_api/discovery.hpp"

namespace tavrin::control::cli {

namespace {

struct ErrorReply {
  std::uint32_t version = 5;
  std::string status = "error";
  std::string code;
  std::string message;
};

const base::json::Record<ErrorReply>& json_record(base::json::For<ErrorReply>) {
  using base::json::field;
  static const auto record = base::json::record<ErrorReply>(
      "ErrorReply", field("version", &ErrorReply::version), field("status", &ErrorReply::status),
      field("code", &ErrorReply::code), field("message", &ErrorReply::message));
  return record;
}

int exit_code_of(const ErrorReply& reply) {
  if (reply.code == "not-running") return 3;
  if (reply.code == "no-speech") return 4;
  return 1;
}

int print_error_reply(const ErrorReply& reply, bool json) {
  if (json) {
    auto text = base::json::write_text(reply);
    std::fputs(text ? text->c_str() : "", stdout);
    std::fputc('\n', stdout);
  } else {
    std::fprintf(stderr, "tavrin: %s\n", reply.message.c_str());
  }
  return exit_code_of(reply);
}

// A failure on this side: "tavrin: " and the message on standard error.
int report_failure(const std::string& message) {
  std::fprintf(stderr, "tavrin: %s\n", message.c_str());
  return 1;
}

int not_in_this_build(const char* what) {
  return report_failure(std::string(what) + " is not available in this build of Tavrin yet");
}

// Sends one control command to the running app and prints the reply. The control client is not
// part of this build yet, so a reachable app is still reported as a transport failure.
int request_and_print(bool json) {
  if (!local_api::discovery::read()) return print_error_reply({5, "error", "not-running", local_api::discovery::NOT_RUNNING_MESSAGE}, json);
  return print_error_reply({5, "error", "transport", "this build of Tavrin cannot talk to the running app yet"}, json);
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The `--json` flag of whichever variant a nested command holds.
template <class V>
bool json_of(const V& nested) {
  return std::visit([](const auto& c) {
    if constexpr (requires { c.output; }) {
      return c.output.json;
    } else {
      return false;
    }
  }, static_cast<const typename V::variant&>(nested));
}

}  // namespace

int dispatch(Command command) {
  using namespace command;
  return std::visit(
      Overloaded{
          [](const Status& c) { return send_and_print(control::command::Status{}, c.output.json); },
          [](const Start&) { return not_in_this_build("`tavrin start`"); },
          [](const Quit& c) { return send_and_print(control::command::Quit{c.force}, c.output.json); },
          [](const Restart& c) {
            if (!local_api::discovery::read()) return not_in_this_build("starting Tavrin");
            return send_and_print(control::command::Restart{c.force}, c.output.json);
          },
          [](const Dictation& c) {
            if (c.print && c.action != DictationAction::stop)
              return report_failure("--print works only with `tavrin dictation stop`") + 1;
            return request_and_print(c.output.json);
          },
          [](const PasteLast& c) { return request_and_print(c.output.json); },
          [](const Screenshot& c) { return request_and_print(c.output.json); },
          [](const Settings& c) {
            if (const auto* get = std::get_if<settings_command::Get>(&c.command))
              return send_and_print(control::command::SettingsGet{get->key}, get->output.json);
            if (const auto* set = std::get_if<settings_command::Set>(&c.command))
              return send_and_print(control::command::SettingsSet{set->key, set->value}, set->output.json);
            if (const auto* list = std::get_if<settings_command::List>(&c.command))
              return send_and_print(control::command::SettingsGet{}, list->output.json);
            return not_in_this_build("`tavrin settings apply`");
          },
          [](const Model& c) { return request_and_print(json_of(c.command)); },
          [](const Window& c) { return request_and_print(json_of(c.command)); },
          [](const Onboarding& c) { return request_and_print(json_of(c.command)); },
          [](const CheckForUpdates& c) { return request_and_print(c.output.json); },
          [](const LaunchAtLogin& c) { return request_and_print(c.output.json); },
          [](const Vocabulary& c) { return request_and_print(json_of(c.command)); },
          [](const Replacements& c) { return request_and_print(json_of(c.command)); },
          [](const History& c) {
            const auto* clear = c.args.command ? std::get_if<history_command::Clear>(&*c.args.command) : nullptr;
            if (clear == nullptr) return transcript_cli::history_subcommand(c.args);
            if (!clear->yes)
              return print_error_reply({5, "error", "confirmation-required",
                                        "this deletes every retained dictation; pass --yes to clear history"},
                                       clear->output.json);
            return request_and_print(clear->output.json);
          },
          [](const Meetings& c) {
            const bool sent = std::holds_alternative<meetings_command::Record>(c.command) ||
                              std::holds_alternative<meetings_command::Stop>(c.command) ||
                              std::holds_alternative<meetings_command::CopyLast>(c.command);
            if (!sent) return not_in_this_build("reading meetings");
            return request_and_print(json_of(c.command));
          },
          [](const Mcp&) { return not_in_this_build("the meetings MCP server"); },
          [](const Labs& c) { return labs_subcommand(c); },
          [](const Experiments&) {
            std::fputs("Experiments are now Labs: tavrin labs, tavrin labs on|off <feature>\n", stdout);
            return 0;
          },
          [](const Annotate& c) { return request_and_print(json_of(c.command)); },
          [](const Logs&) { return not_in_this_build("`tavrin logs`"); },
          [](const App&) { return 2; },
          [](const Listen&) { return 2; },
          [](const Service&) { return 2; },
      },
      static_cast<Command::variant&>(command));
}

}  // namespace tavrin::control::cli
