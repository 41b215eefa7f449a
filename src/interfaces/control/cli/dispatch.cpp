#include "control/cli/dispatch.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/file.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "control/cli/labs.hpp"
#include "control/cli/launch.hpp"
#include "control/cli/logs.hpp"
#include "control/cli/replies.hpp"
#include "control/cli/terminal_text.hpp"
#include "control/settings/commands.hpp"
#include "control/transcript_cli/history.hpp"
#include "control/transcript_cli/meetings.hpp"
#include "desktop/i18n.hpp"
#include "meeting/mcp/mcp.hpp"
#include "meeting/meeting.hpp"

namespace tavrin::control::cli {

namespace {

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

std::string translate_line(std::string_view text) { return std::string(desktop::i18n::translate(text)) + "\n"; }

// A failure on this side: "tavrin: " and the message on standard error.
int report_failure(const std::string& message) { return print_failure(message); }

// The command line's words and the wire's share their order, so each maps by position.
control::DictationAction wire_action(DictationAction action) {
  return static_cast<control::DictationAction>(static_cast<int>(action));
}
control::WindowPane wire_pane(WindowPane pane) { return static_cast<control::WindowPane>(static_cast<int>(pane)); }

std::optional<Forward> forward_settings(const SettingsCommand& command) {
  return std::visit(
      Overloaded{
          [](const settings_command::List& c) -> std::optional<Forward> {
            return Forward{control::command::SettingsGet{}, c.output.json};
          },
          [](const settings_command::Get& c) -> std::optional<Forward> {
            return Forward{control::command::SettingsGet{c.key}, c.output.json};
          },
          [](const settings_command::Set& c) -> std::optional<Forward> {
            return Forward{control::command::SettingsSet{c.key, c.value}, c.output.json};
          },
          [](const settings_command::Apply&) -> std::optional<Forward> { return std::nullopt; },
      },
      static_cast<const SettingsCommand::variant&>(command));
}

Forward forward_window(const WindowCommand& command) {
  return std::visit(
      Overloaded{
          [](const window_command::Show& c) {
            std::optional<control::WindowPane> pane;
            if (c.pane) pane = wire_pane(*c.pane);
            return Forward{control::command::WindowShow{pane}, c.output.json};
          },
          [](const window_command::Hide& c) { return Forward{control::command::WindowHide{}, c.output.json}; },
          [](const window_command::Story& c) {
            return Forward{control::command::WindowStory{c.story, c.variant, c.play}, c.output.json};
          },
      },
      static_cast<const WindowCommand::variant&>(command));
}

Forward forward_vocabulary(const VocabularyCommand& command) {
  return std::visit(
      Overloaded{
          [](const vocabulary_command::List& c) { return Forward{control::command::VocabularyList{}, c.output.json}; },
          [](const vocabulary_command::Add& c) {
            // The one `--sounds-like` text is one spelling, commas and all.
            std::vector<std::string> sounds_like;
            if (c.sounds_like) sounds_like.push_back(*c.sounds_like);
            return Forward{control::command::VocabularyAdd{c.term, std::move(sounds_like)}, c.output.json};
          },
          [](const vocabulary_command::Remove& c) {
            return Forward{control::command::VocabularyRemove{c.term}, c.output.json};
          },
      },
      static_cast<const VocabularyCommand::variant&>(command));
}

Forward forward_replacements(const ReplacementsCommand& command) {
  return std::visit(
      Overloaded{
          [](const replacements_command::List& c) {
            return Forward{control::command::ReplacementsList{}, c.output.json};
          },
          [](const replacements_command::Add& c) {
            return Forward{control::command::ReplacementsAdd{c.heard, c.pasted}, c.output.json};
          },
          [](const replacements_command::Remove& c) {
            return Forward{control::command::ReplacementsRemove{c.heard}, c.output.json};
          },
      },
      static_cast<const ReplacementsCommand::variant&>(command));
}

Forward forward_annotate(const AnnotateCommand& command) {
  using control::CaptureAction;
  const auto capture = [](CaptureAction action, const Output& output) {
    return Forward{control::command::MarvexCapture{action}, output.json};
  };
  return std::visit(
      Overloaded{
          [&](const annotate_command::Start& c) { return capture(CaptureAction::start, c.output); },
          [&](const annotate_command::Stop& c) { return capture(CaptureAction::stop, c.output); },
          [&](const annotate_command::Cancel& c) { return capture(CaptureAction::cancel, c.output); },
          [&](const annotate_command::Toggle& c) { return capture(CaptureAction::toggle, c.output); },
          [&](const annotate_command::Status& c) { return capture(CaptureAction::status, c.output); },
          [&](const annotate_command::Replay& c) { return capture(CaptureAction::replay, c.output); },
          [](const annotate_command::List& c) {
            return Forward{control::command::MarvexCaptureList{c.limit}, c.output.json};
          },
          [](const annotate_command::Show& c) {
            return Forward{control::command::MarvexCaptureShow{c.capture}, c.output.json};
          },
      },
      static_cast<const AnnotateCommand::variant&>(command));
}

std::optional<Forward> forward_meetings(const MeetingsCommand& command) {
  if (const auto* record = std::get_if<meetings_command::Record>(&command))
    return Forward{control::command::MeetingRecord{record->title, record->in_person}, record->output.json};
  if (const auto* stop = std::get_if<meetings_command::Stop>(&command))
    return Forward{control::command::MeetingStop{}, stop->output.json};
  if (const auto* copy = std::get_if<meetings_command::CopyLast>(&command))
    return Forward{control::command::MeetingCopyLast{}, copy->output.json};
  return std::nullopt;
}

int send(const std::optional<Forward>& forward, const AppLink& app) {
  return send_and_print(forward->command, forward->json, app);
}

// `tavrin mcp`: its log lines go to standard error only, as standard output carries the protocol.
int run_mcp(const command::Mcp& mcp) {
  base::log::install(base::log::descriptor_sink(STDERR_FILENO, false), base::log::Filter::from_env("TAVRIN_MCP_LOG", "warn"));
  std::filesystem::path folder;
  if (mcp.meetings_dir) {
    folder = *mcp.meetings_dir;
  } else {
    auto standard = meeting::app_data_meetings_dir();
    if (!standard) return report_result(std::unexpected(std::move(standard.error())));
    folder = std::move(*standard);
  }
  return report_result(meeting::mcp::run(folder));
}

}  // namespace

std::optional<Forward> forward_of(const Command& command) {
  using namespace command;
  return std::visit(
      Overloaded{
          [](const Status& c) -> std::optional<Forward> { return Forward{control::command::Status{}, c.output.json}; },
          [](const Quit& c) -> std::optional<Forward> {
            return Forward{control::command::Quit{c.force}, c.output.json};
          },
          [](const Restart& c) -> std::optional<Forward> {
            return Forward{control::command::Restart{c.force}, c.output.json};
          },
          [](const Dictation& c) -> std::optional<Forward> {
            if (c.print && c.action != DictationAction::stop) return std::nullopt;
            return Forward{control::command::Dictation{wire_action(c.action), c.print}, c.output.json};
          },
          [](const PasteLast& c) -> std::optional<Forward> {
            return Forward{control::command::PasteLast{}, c.output.json};
          },
          [](const Screenshot& c) -> std::optional<Forward> {
            return Forward{control::command::Screenshot{c.pick}, c.output.json};
          },
          [](const Settings& c) { return forward_settings(c.command); },
          [](const Model& c) -> std::optional<Forward> {
            const auto& use = std::get<model_command::Use>(c.command);
            return Forward{control::command::ModelUse{use.model, use.language}, use.output.json};
          },
          [](const Window& c) -> std::optional<Forward> { return forward_window(c.command); },
          [](const Onboarding& c) -> std::optional<Forward> {
            return Forward{control::command::OnboardingReset{}, json_of(c.command)};
          },
          [](const CheckForUpdates& c) -> std::optional<Forward> {
            return Forward{control::command::CheckForUpdates{}, c.output.json};
          },
          [](const LaunchAtLogin& c) -> std::optional<Forward> {
            std::optional<bool> enabled;
            if (c.state) enabled = *c.state == OnOff::on;
            return Forward{control::command::LaunchAtLogin{enabled}, c.output.json};
          },
          [](const Vocabulary& c) -> std::optional<Forward> { return forward_vocabulary(c.command); },
          [](const Replacements& c) -> std::optional<Forward> { return forward_replacements(c.command); },
          [](const History& c) -> std::optional<Forward> {
            const auto* clear = c.args.command ? std::get_if<history_command::Clear>(&*c.args.command) : nullptr;
            if (clear == nullptr || !clear->yes) return std::nullopt;
            return Forward{control::command::HistoryClear{}, clear->output.json};
          },
          [](const Meetings& c) { return forward_meetings(c.command); },
          [](const Annotate& c) -> std::optional<Forward> { return forward_annotate(c.command); },
          [](const auto&) -> std::optional<Forward> { return std::nullopt; },
      },
      static_cast<const Command::variant&>(command));
}

int report_result(const base::Result<void>& outcome) {
  if (outcome) return 0;
  return print_failure(outcome.error().alternate());
}

int apply_settings(const settings_command::Apply& apply, const AppLink& app) {
  const bool from_stdin = apply.file == "-";
  auto text = from_stdin ? base::file::read_all(STDIN_FILENO) : base::file::read_file(apply.file);
  if (!text) return report_failure(desktop::i18n::translate_named(
        "couldn't read {path}: {reason}", {{"path", apply.file.string()}, {"reason", text.error().code().message()}}));
  auto parsed = base::json::parse(*text);
  if (!parsed) return report_failure(desktop::i18n::translate_with("expected a JSON object of settings: {}", parsed.error().message()));
  if (!parsed->is_object()) {
    const char* kind = parsed->is_array() ? "a sequence" : parsed->is_string() ? "a string" : "a value";
    // The reason keeps the JSON reader's own wording, as the parse errors above do.
    return report_failure(desktop::i18n::translate_with("expected a JSON object of settings: {}",
                                                        std::string("invalid type: ") + kind + ", expected a map"));
  }
  control::command::SettingsApply values;
  for (const auto& [key, value] : parsed->items()) values.values[key] = value;

  // The app may come up between the two reads; only a second miss applies the values here.
  if (app.running() || app.running()) return send_and_print(std::move(values), apply.output.json, app);
  auto place = control::settings::SettingsPlace::current();
  if (!place) {
    return print_reply(error_reply("internal", desktop::i18n::translate_with("couldn't read settings: {}", place.error().alternate())),
                       apply.output.json);
  }
  return print_reply(control::settings::settings_apply(*place, values.values), apply.output.json);
}

std::optional<int> dispatch_beside_app(const Command& command, const AppLink& app) {
  if (auto forward = forward_of(command); forward && !std::holds_alternative<command::Restart>(command))
    return send(forward, app);
  using namespace command;
  return std::visit(
      Overloaded{
          [&](const Start& c) -> std::optional<int> { return start_app(c.labs, c.output.json, app); },
          [&](const Restart& c) -> std::optional<int> {
            if (!app.running()) return start_app(false, c.output.json, app);
            return send(forward_of(command), app);
          },
          [](const Dictation&) -> std::optional<int> {
            return report_failure(std::string(desktop::i18n::translate("--print works only with `tavrin dictation stop`"))) + 1;
          },
          [](const Experiments&) -> std::optional<int> {
            (void)print_text(stdout, translate_line("Experiments are now Labs: tavrin labs, tavrin labs on|off <feature>"));
            return 0;
          },
          [](const Logs& c) -> std::optional<int> { return show_logs(c.process, c.lines, c.follow); },
          [](const Meetings& c) -> std::optional<int> {
            if (std::holds_alternative<meetings_command::Import>(c.command)) return std::nullopt;
            return report_result(transcript_cli::run_meetings(c.command, transcript_cli::reading_environment()));
          },
          // The MCP server reads the stored meetings as the listing does: it needs nothing of the
          // run modes' module.
          [](const Mcp& c) -> std::optional<int> { return run_mcp(c); },
          [](const History& c) -> std::optional<int> {
            const auto* clear = c.args.command ? std::get_if<history_command::Clear>(&*c.args.command) : nullptr;
            if (clear == nullptr) return transcript_cli::history_subcommand(c.args);
            return print_reply(error_reply("confirmation-required",
                                           std::string(desktop::i18n::translate(
                                               "this deletes every retained dictation; pass --yes to clear history"))),
                               clear->output.json);
          },
          [](const auto&) -> std::optional<int> { return std::nullopt; },
      },
      static_cast<const Command::variant&>(command));
}

int dispatch(Command command, const AppLink& app) {
  if (auto done = dispatch_beside_app(command, app)) return *done;
  using namespace command;
  return std::visit(
      Overloaded{
          [&](const Settings& c) { return apply_settings(std::get<settings_command::Apply>(c.command), app); },
          // `meetings import`: the stored meetings' readers are handled before.
          [](const Meetings& c) { return report_result(transcript_cli::run_meetings(c.command)); },
          [&](const Labs& c) { return labs_subcommand(c, app.set_in_running_app); },
          // The run modes never reach here; the rows above that send are handled before.
          [](const auto&) { return 2; },
      },
      static_cast<Command::variant&>(command));
}

}  // namespace tavrin::control::cli
