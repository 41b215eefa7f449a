#pragma once
// The command line of `tavrin`: the command tree, the typed records a parsed command line is read
// into, and the start-up step that turns the process arguments into a `Cli` or an exit.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/command_line.hpp"

namespace tavrin::control::cli {

template <class T>
using Read = std::expected<T, base::cli::ReadError>;

// The shared `--json` flag.
struct Output {
  bool json = false;

  static base::cli::Arg arg();
  static Read<Output> from_arg_matches(base::cli::Matches& matches);
};

enum class DictationAction { start, stop, toggle, cancel };
enum class WindowPane { dictation, settings, history, meetings, guide };
enum class OnOff { on, off };

// ---- nested commands -------------------------------------------------------------------------

namespace settings_command {
struct List { Output output; };
struct Get { std::string key; Output output; };
struct Set { std::string key; std::string value; Output output; };
struct Apply { std::filesystem::path file; Output output; };
}  // namespace settings_command

struct SettingsCommand
    : std::variant<settings_command::List, settings_command::Get, settings_command::Set, settings_command::Apply> {
  using variant::variant;
  static Read<SettingsCommand> from_arg_matches(base::cli::Matches& matches);
};

namespace model_command {
struct Use { std::string model; std::optional<std::string> language; Output output; };
}  // namespace model_command

struct ModelCommand : std::variant<model_command::Use> {
  using variant::variant;
  static Read<ModelCommand> from_arg_matches(base::cli::Matches& matches);
};

namespace window_command {
struct Show { std::optional<WindowPane> pane; Output output; };
struct Hide { Output output; };
struct Story { std::string story; std::optional<std::string> variant; bool play = false; Output output; };
}  // namespace window_command

struct WindowCommand : std::variant<window_command::Show, window_command::Hide, window_command::Story> {
  using variant::variant;
  static Read<WindowCommand> from_arg_matches(base::cli::Matches& matches);
};

namespace onboarding_command {
struct Reset { Output output; };
}  // namespace onboarding_command

struct OnboardingCommand : std::variant<onboarding_command::Reset> {
  using variant::variant;
  static Read<OnboardingCommand> from_arg_matches(base::cli::Matches& matches);
};

namespace vocabulary_command {
struct List { Output output; };
struct Add { std::string term; std::optional<std::string> sounds_like; Output output; };
struct Remove { std::string term; Output output; };
}  // namespace vocabulary_command

struct VocabularyCommand
    : std::variant<vocabulary_command::List, vocabulary_command::Add, vocabulary_command::Remove> {
  using variant::variant;
  static Read<VocabularyCommand> from_arg_matches(base::cli::Matches& matches);
};

namespace replacements_command {
struct List { Output output; };
struct Add { std::string heard; std::string pasted; Output output; };
struct Remove { std::string heard; Output output; };
}  // namespace replacements_command

struct ReplacementsCommand
    : std::variant<replacements_command::List, replacements_command::Add, replacements_command::Remove> {
  using variant::variant;
  static Read<ReplacementsCommand> from_arg_matches(base::cli::Matches& matches);
};

namespace history_command {
struct Clear { bool yes = false; Output output; };
struct Stats { std::optional<std::string> since; std::optional<std::string> until; bool json = false; };
}  // namespace history_command

struct HistoryCommand : std::variant<history_command::Clear, history_command::Stats> {
  using variant::variant;
  static Read<HistoryCommand> from_arg_matches(base::cli::Matches& matches);
};

// `history`: a listing of the retained dictations, or one of its subcommands.
struct HistoryArgs {
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> app;
  std::optional<std::string> grep;
  std::optional<std::string> search;
  std::uint32_t limit = 50;
  bool raw = false;
  bool json = false;
  bool oldest_first = false;
  std::optional<HistoryCommand> command;

  static Read<HistoryArgs> from_arg_matches(base::cli::Matches& matches);
};

namespace labs_command {
struct List {};
struct On { std::string feature; };
struct Off { std::string feature; };
struct Link { std::string feature; };
}  // namespace labs_command

struct LabsCommand : std::variant<labs_command::List, labs_command::On, labs_command::Off, labs_command::Link> {
  using variant::variant;
  static Read<LabsCommand> from_arg_matches(base::cli::Matches& matches);
};

namespace annotate_command {
struct Start { Output output; };
struct Stop { Output output; };
struct Cancel { Output output; };
struct Toggle { Output output; };
struct Status { Output output; };
struct Replay { Output output; };
struct List { std::optional<std::uint64_t> limit; Output output; };
struct Show { std::string capture; Output output; };
}  // namespace annotate_command

struct AnnotateCommand
    : std::variant<annotate_command::Start, annotate_command::Stop, annotate_command::Cancel, annotate_command::Toggle,
                   annotate_command::Status, annotate_command::Replay, annotate_command::List, annotate_command::Show> {
  using variant::variant;
  static Read<AnnotateCommand> from_arg_matches(base::cli::Matches& matches);
};

struct MeetingListArgs {
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::uint32_t limit = 20;
  bool json = false;
};

namespace meetings_command {
using List = MeetingListArgs;
// The output format is picked from the four flags by the reader (Markdown when none is set).
struct Show {
  std::string id;
  bool md = false;
  bool json = false;
  bool srt = false;
  bool vtt = false;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::uint64_t> chapter;
  std::optional<std::string> speaker;
};
struct Chapters { std::string id; bool json = false; };
struct Search {
  std::string query;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> speaker;
  std::uint32_t limit = 10;
};
struct Record { std::optional<std::string> title; bool in_person = false; Output output; };
struct Stop { Output output; };
struct CopyLast { Output output; };
struct Import {
  std::filesystem::path file;
  std::optional<std::string> title;
  bool no_vision = false;
  float fps = 2.0F;
  std::vector<std::string> attendees;
  bool json = false;
};
}  // namespace meetings_command

struct MeetingsCommand
    : std::variant<meetings_command::List, meetings_command::Show, meetings_command::Chapters,
                   meetings_command::Search, meetings_command::Record, meetings_command::Stop,
                   meetings_command::CopyLast, meetings_command::Import> {
  using variant::variant;
  // Adds the eight subcommands to the `meetings` command being built.
  static base::cli::Command subcommands(base::cli::Command meetings);
  static Read<MeetingsCommand> from_arg_matches(base::cli::Matches& matches);
};

// ---- top-level commands ----------------------------------------------------------------------

namespace command {
struct Status { Output output; };
struct Start { bool labs = false; Output output; };
struct Quit { bool force = false; Output output; };
struct Restart { bool force = false; Output output; };
struct Dictation { DictationAction action = DictationAction::toggle; bool print = false; Output output; };
struct PasteLast { Output output; };
struct Screenshot { bool pick = false; Output output; };
struct Settings { SettingsCommand command; };
struct Model { ModelCommand command; };
struct Window { WindowCommand command; };
struct Onboarding { OnboardingCommand command; };
struct CheckForUpdates { Output output; };
struct LaunchAtLogin { std::optional<OnOff> state; Output output; };
struct Vocabulary { VocabularyCommand command; };
struct Replacements { ReplacementsCommand command; };
struct History { HistoryArgs args; };
struct Meetings { MeetingsCommand command; };
struct Mcp { std::optional<std::filesystem::path> meetings_dir; };
struct Labs { std::optional<LabsCommand> command; };  // absent: list
struct Experiments { std::vector<std::string> args; };
struct Annotate { AnnotateCommand command; };
struct Logs { bool process = false; std::uint64_t lines = 50; bool follow = false; };
// The run modes, chosen by the entry point and never given to the dispatcher.
struct App {
  bool hidden = false;
  bool labs = false;
  std::optional<std::string> device;
  std::optional<std::string> link;  // a link to open in the window
  std::vector<std::string> kivra_args;  // a headless render's tooling command line when not empty
};
struct Listen { std::optional<std::string> device; };
struct Service { bool embedded = false; };
}  // namespace command

struct Command
    : std::variant<command::Status, command::Start, command::Quit, command::Restart, command::Dictation,
                   command::PasteLast, command::Screenshot, command::Settings, command::Model, command::Window,
                   command::Onboarding, command::CheckForUpdates, command::LaunchAtLogin, command::Vocabulary,
                   command::Replacements, command::History, command::Meetings, command::Mcp, command::Labs,
                   command::Experiments, command::Annotate, command::Logs, command::App, command::Listen,
                   command::Service> {
  using variant::variant;
  // Adds the twenty-two control subcommands, in their listing order, to the command being built.
  static base::cli::Command subcommands(base::cli::Command command);
  // Reads the chosen subcommand; none is a reading failure.
  static Read<Command> from_arg_matches(base::cli::Matches& matches);

  // Whether this is one of the run modes `app`, `listen` and `service` rather than a control
  // subcommand.
  bool is_run_mode() const;
};

struct Cli {
  bool labs = false;  // the top-level --labs
  // The chosen subcommand, absent when none was given. (Named with a trailing underscore because
  // `Cli::command` is the tree builder.)
  std::optional<Command> command_;

  // The whole command tree of `tavrin`.
  static base::cli::Command command();
  static Read<Cli> from_arg_matches(base::cli::Matches& matches);
};

// Start-up: the multi-call rule (started as "tavrin-meetings-mcp", the arguments mean `mcp`), then
// parsing and reading. Gives the `Cli`, or what to print and the exit status: help and version on
// standard output with 0, usage errors (reading failures included) on standard error with 2.
std::expected<Cli, base::cli::Exit> read_command_line(std::vector<std::string> args);

// Inserts "mcp" after the program path when the program's file stem is "tavrin-meetings-mcp" and
// the next argument is not already "mcp".
std::vector<std::string> apply_multi_call_name(std::vector<std::string> args);

// Flushes standard output (a failure is ignored) and ends the process with the low 8 bits of
// `code` as its status.
[[noreturn]] void exit_with_code(int code);

// Prints an exit's text on its stream and ends the process with its status.
[[noreturn]] void exit_with(const base::cli::Exit& exit);

}  // namespace tavrin::control::cli
