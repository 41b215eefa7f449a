// Reading a parsed command line into the typed records. Each value is taken out of the parse
// result as it is read, in the order of the record's fields.

#include <cstdint>
#include <string>
#include <utility>

#include "base/report.hpp"
#include "control/cli/cli.hpp"

namespace tavrin::control::cli {
namespace {

namespace bc = base::cli;
using bc::ReadError;

Read<bool> flag(bc::Matches& m, std::string_view id) { return bc::read_flag(m, id); }
Read<std::string> text(bc::Matches& m, std::string_view id) { return bc::read_required<std::string>(m, id); }
std::optional<std::string> optional_text(bc::Matches& m, std::string_view id) {
  return bc::read_optional<std::string>(m, id);
}

// A value of a ranged option; the definition's range keeps it within 32 bits.
Read<std::uint32_t> ranged_u32(bc::Matches& m, std::string_view id) {
  std::int64_t value = BASE_TRY(bc::read_required<std::int64_t>(m, id));
  return static_cast<std::uint32_t>(value);
}

DictationAction dictation_action(const std::string& name) {
  if (name == "start") return DictationAction::start;
  if (name == "stop") return DictationAction::stop;
  if (name == "toggle") return DictationAction::toggle;
  return DictationAction::cancel;
}

WindowPane window_pane(const std::string& name) {
  if (name == "dictation") return WindowPane::dictation;
  if (name == "settings") return WindowPane::settings;
  if (name == "history") return WindowPane::history;
  if (name == "meetings") return WindowPane::meetings;
  return WindowPane::guide;
}

template <class T>
Read<T> with_output(bc::Matches& m) {
  return T{BASE_TRY(Output::from_arg_matches(m))};
}

Read<command::App> read_app(bc::Matches& m) {
  command::App app;
  app.hidden = BASE_TRY(flag(m, "hidden"));
  app.labs = BASE_TRY(flag(m, "labs"));
  app.device = optional_text(m, "device");
  app.link = optional_text(m, "link");
  app.kivra_args = bc::read_list<std::string>(m, "kivra_args");
  return app;
}

Read<command::Logs> read_logs(bc::Matches& m) {
  command::Logs logs;
  logs.process = BASE_TRY(flag(m, "process"));
  logs.lines = BASE_TRY(bc::read_required<std::uint64_t>(m, "lines"));
  logs.follow = BASE_TRY(flag(m, "follow"));
  return logs;
}

}  // namespace

Read<Output> Output::from_arg_matches(bc::Matches& matches) {
  return Output{BASE_TRY(flag(matches, "json"))};
}

Read<SettingsCommand> SettingsCommand::from_arg_matches(bc::Matches& matches) {
  auto [name, m] = BASE_TRY(bc::read_subcommand(matches));
  if (name == "list") return SettingsCommand(BASE_TRY(with_output<settings_command::List>(m)));
  if (name == "get") {
    settings_command::Get get;
    get.key = BASE_TRY(text(m, "key"));
    get.output = BASE_TRY(Output::from_arg_matches(m));
    return SettingsCommand(std::move(get));
  }
  if (name == "set") {
    settings_command::Set set;
    set.key = BASE_TRY(text(m, "key"));
    set.value = BASE_TRY(text(m, "value"));
    set.output = BASE_TRY(Output::from_arg_matches(m));
    return SettingsCommand(std::move(set));
  }
  if (name == "apply") {
    settings_command::Apply apply;
    apply.file = BASE_TRY(bc::read_required<std::filesystem::path>(m, "file"));
    apply.output = BASE_TRY(Output::from_arg_matches(m));
    return SettingsCommand(std::move(apply));
  }
  return std::unexpected(ReadError::unrecognized_subcommand(name));
}

Read<ModelCommand> ModelCommand::from_arg_matches(bc::Matches& matches) {
  auto [name, m] = BASE_TRY(bc::read_subcommand(matches));
  if (name == "use") {
    model_command::Use use;
    use.model = BASE_TRY(text(m, "model"));
    use.language = optional_text(m, "language");
    use.output = BASE_TRY(Output::from_arg_matches(m));
    return ModelCommand(std::move(use));
  }
  return std::unexpected(ReadError::unrecognized_subcommand(name));
}

Read<WindowCommand> WindowCommand::from_arg_matches(bc::Matches& matches) {
  auto [name, m] = BASE_TRY(bc::read_subcommand(matches));
  if (name == "show") {
    window_command::Show show;
    if (auto pane = optional_text(m, "pane")) show.pane = window_pane(*pane);
    show.output = BASE_TRY(Output::from_arg_matches(m));
    return WindowCommand(std::move(show));
  }
  if (name == "hide") return WindowCommand(BASE_TRY(with_output<window_command::Hide>(m)));
  if (name == "story") {
    window_command::Story story;
    story.story = BASE_TRY(text(m, "story"));
    story.variant = optional_text(m, "variant");
    story.play = BASE_TRY(flag(m, "play"));
    story.output = BASE_TRY(Output::from_arg_matches(m));
    return WindowCommand(std::move(story));
  }
  return std::unexpected(ReadError::unrecognized_subcommand(name));
}

Read<OnboardingCommand> OnboardingCommand::from_arg_matches(bc::Matches& matches) {
  auto [name, m] = BASE_TRY(bc::read_subcommand(matches));
  if (name == "reset") return OnboardingCommand(BASE_TRY(with_output<onboarding_command::Reset>(m)));
  return std::unexpected(ReadError::unrecognized_subcommand(name));
}

Read<VocabularyCommand> VocabularyCommand::from_arg_matches(bc::Matches& matches) {
  auto [name, m] = BASE_TRY(bc::read_subcommand(matches));
  if (name == "list") return VocabularyCommand(BASE_TRY(with_output<vocabulary_command::List>(m)));
  if (name == "add") {
    vocabulary_command::Add add;
    add.term = BASE_TRY(text(m, "term"));
    add.sounds_like = optional_text(m, "sounds_like");
    add.output = BASE_TRY(Output::from_arg_matches(m));
    return VocabularyCommand(std::move(add));
  }
  if (name == "remove") {
    vocabulary_command::Remove remove;
    remove.term = BASE_TRY(text(m, "term"));
    remove.output = BASE_TRY(Output::from_arg_matches(m));
    return VocabularyCommand(std::move(remove));
  }
  return std::unexpected(ReadError::unrecognized_subcommand(name));
}

Read<ReplacementsCommand> ReplacementsCommand::from_arg_matches(bc::Matches& matches) {
  auto [name, m] = BASE_TRY(bc::read_subcommand(matches));
  if (name == "list") return ReplacementsCommand(BASE_TRY(with_output<replacements_command::List>(m)));
  if (name == "add") {
    replacements_command::Add add;
    add.heard = BASE_TRY(text(m, "heard"));
    add.pasted = BASE_TRY(text(m, "pasted"));
    add.output = BASE_TRY(Output::from_arg_matches(m));
    return ReplacementsCommand(std::move(add));
  }
  if (name == "remove") {
    replacements_command::Remove remove;
    remove.heard = BASE_TRY(text(m, "heard"));
    remove.output = BASE_TRY(Output::from_arg_matches(m));
    return ReplacementsCommand(std::move(remove));
  }
  return std::unexpected(ReadError::unrecognized_subcommand(name));
}

Read<HistoryCommand> HistoryCommand::from_arg_matches(bc::Matches& matches) {
  auto [name, m] = BASE_TRY(bc::read_subcommand(matches));
  if (name == "clear") {
    history_command::Clear clear;
    clear.yes = BASE_TRY(flag(m, "yes"));
    clear.output = BASE_TRY(Output::from_arg_matches(m));
    return HistoryCommand(clear);
  }
  if (name == "stats") {
    history_command::Stats stats;
    stats.since = optional_text(m, "since");
    stats.until = optional_text(m, "until");
    stats.json = BASE_TRY(flag(m, "json"));
    return HistoryCommand(std::move(stats));
  }
  return std::unexpected(ReadError::unrecognized_subcommand(name));
}

Read<HistoryArgs> HistoryArgs::from_arg_matches(bc::Matches& matches) {
  HistoryArgs args;
  args.since = optional_text(matches, "since");
  args.until = optional_text(matches, "until");
  args.app = optional_text(matches, "app");
  args.grep = optional_text(matches, "grep");
  args.search = optional_text(matches, "search");
  args.limit = BASE_TRY(ranged_u32(matches, "limit"));
  args.raw = BASE_TRY(flag(matches, "raw"));
  args.json = BASE_TRY(flag(matches, "json"));
  args.oldest_first = BASE_TRY(flag(matches, "oldest_first"));
  if (const auto* sub = matches.subcommand(); sub && (sub->name == "clear" || sub->name == "stats")) {
    args.command = BASE_TRY(HistoryCommand::from_arg_matches(matches));
  }
  return args;
}

Read<LabsCommand> LabsCommand::from_arg_matches(bc::Matches& matches) {
  auto [name, m] = BASE_TRY(bc::read_subcommand(matches));
  if (name == "list") return LabsCommand(labs_command::List{});
  if (name == "on") return LabsCommand(labs_command::On{BASE_TRY(text(m, "feature"))});
  if (name == "off") return LabsCommand(labs_command::Off{BASE_TRY(text(m, "feature"))});
  if (name == "link") return LabsCommand(labs_command::Link{BASE_TRY(text(m, "feature"))});
  return std::unexpected(ReadError::unrecognized_subcommand(name));
}

Read<AnnotateCommand> AnnotateCommand::from_arg_matches(bc::Matches& matches) {
  auto [name, m] = BASE_TRY(bc::read_subcommand(matches));
  if (name == "start") return AnnotateCommand(BASE_TRY(with_output<annotate_command::Start>(m)));
  if (name == "stop") return AnnotateCommand(BASE_TRY(with_output<annotate_command::Stop>(m)));
  if (name == "cancel") return AnnotateCommand(BASE_TRY(with_output<annotate_command::Cancel>(m)));
  if (name == "toggle") return AnnotateCommand(BASE_TRY(with_output<annotate_command::Toggle>(m)));
  if (name == "status") return AnnotateCommand(BASE_TRY(with_output<annotate_command::Status>(m)));
  if (name == "replay") return AnnotateCommand(BASE_TRY(with_output<annotate_command::Replay>(m)));
  if (name == "list") {
    annotate_command::List list;
    list.limit = bc::read_optional<std::uint64_t>(m, "limit");
    list.output = BASE_TRY(Output::from_arg_matches(m));
    return AnnotateCommand(list);
  }
  if (name == "show") {
    annotate_command::Show show;
    show.capture = BASE_TRY(text(m, "capture"));
    show.output = BASE_TRY(Output::from_arg_matches(m));
    return AnnotateCommand(std::move(show));
  }
  return std::unexpected(ReadError::unrecognized_subcommand(name));
}

Read<MeetingsCommand> MeetingsCommand::from_arg_matches(bc::Matches& matches) {
  auto [name, m] = BASE_TRY(bc::read_subcommand(matches));
  if (name == "list") {
    MeetingListArgs list;
    list.since = optional_text(m, "since");
    list.until = optional_text(m, "until");
    list.limit = BASE_TRY(ranged_u32(m, "limit"));
    list.json = BASE_TRY(flag(m, "json"));
    return MeetingsCommand(std::move(list));
  }
  if (name == "show") {
    meetings_command::Show show;
    show.id = BASE_TRY(text(m, "id"));
    show.md = BASE_TRY(flag(m, "md"));
    show.json = BASE_TRY(flag(m, "json"));
    show.srt = BASE_TRY(flag(m, "srt"));
    show.vtt = BASE_TRY(flag(m, "vtt"));
    show.from = optional_text(m, "from");
    show.to = optional_text(m, "to");
    show.chapter = bc::read_optional<std::uint64_t>(m, "chapter");
    show.speaker = optional_text(m, "speaker");
    return MeetingsCommand(std::move(show));
  }
  if (name == "chapters") {
    meetings_command::Chapters chapters;
    chapters.id = BASE_TRY(text(m, "id"));
    chapters.json = BASE_TRY(flag(m, "json"));
    return MeetingsCommand(std::move(chapters));
  }
  if (name == "search") {
    meetings_command::Search search;
    search.query = BASE_TRY(text(m, "query"));
    search.since = optional_text(m, "since");
    search.until = optional_text(m, "until");
    search.speaker = optional_text(m, "speaker");
    search.limit = BASE_TRY(ranged_u32(m, "limit"));
    return MeetingsCommand(std::move(search));
  }
  if (name == "record") {
    meetings_command::Record record;
    record.title = optional_text(m, "title");
    record.in_person = BASE_TRY(flag(m, "in_person"));
    record.output = BASE_TRY(Output::from_arg_matches(m));
    return MeetingsCommand(std::move(record));
  }
  if (name == "stop") return MeetingsCommand(BASE_TRY(with_output<meetings_command::Stop>(m)));
  if (name == "copy-last") return MeetingsCommand(BASE_TRY(with_output<meetings_command::CopyLast>(m)));
  if (name == "import") {
    meetings_command::Import import;
    import.file = BASE_TRY(bc::read_required<std::filesystem::path>(m, "file"));
    import.title = optional_text(m, "title");
    import.no_vision = BASE_TRY(flag(m, "no_vision"));
    import.fps = BASE_TRY(bc::read_required<float>(m, "fps"));
    import.attendees = bc::read_list<std::string>(m, "attendees");
    import.json = BASE_TRY(flag(m, "json"));
    return MeetingsCommand(std::move(import));
  }
  return std::unexpected(ReadError::unrecognized_subcommand(name));
}

Read<Command> Command::from_arg_matches(bc::Matches& matches) {
  auto [name, m] = BASE_TRY(bc::read_subcommand(matches));
  if (name == "status") return Command(BASE_TRY(with_output<command::Status>(m)));
  if (name == "start") {
    command::Start start;
    start.labs = BASE_TRY(flag(m, "labs"));
    start.output = BASE_TRY(Output::from_arg_matches(m));
    return Command(start);
  }
  if (name == "quit" || name == "restart") {
    bool force = BASE_TRY(flag(m, "force"));
    Output output = BASE_TRY(Output::from_arg_matches(m));
    if (name == "quit") return Command(command::Quit{force, output});
    return Command(command::Restart{force, output});
  }
  if (name == "dictation") {
    command::Dictation dictation;
    dictation.action = dictation_action(BASE_TRY(text(m, "action")));
    dictation.print = BASE_TRY(flag(m, "print"));
    dictation.output = BASE_TRY(Output::from_arg_matches(m));
    return Command(dictation);
  }
  if (name == "paste-last") return Command(BASE_TRY(with_output<command::PasteLast>(m)));
  if (name == "screenshot") {
    command::Screenshot screenshot;
    screenshot.pick = BASE_TRY(flag(m, "pick"));
    screenshot.output = BASE_TRY(Output::from_arg_matches(m));
    return Command(screenshot);
  }
  if (name == "settings") return Command(command::Settings{BASE_TRY(SettingsCommand::from_arg_matches(m))});
  if (name == "model") return Command(command::Model{BASE_TRY(ModelCommand::from_arg_matches(m))});
  if (name == "window") return Command(command::Window{BASE_TRY(WindowCommand::from_arg_matches(m))});
  if (name == "onboarding") return Command(command::Onboarding{BASE_TRY(OnboardingCommand::from_arg_matches(m))});
  if (name == "check-for-updates") return Command(BASE_TRY(with_output<command::CheckForUpdates>(m)));
  if (name == "launch-at-login") {
    command::LaunchAtLogin launch;
    if (auto state = optional_text(m, "state")) launch.state = *state == "on" ? OnOff::on : OnOff::off;
    launch.output = BASE_TRY(Output::from_arg_matches(m));
    return Command(launch);
  }
  if (name == "vocabulary") return Command(command::Vocabulary{BASE_TRY(VocabularyCommand::from_arg_matches(m))});
  if (name == "replacements") {
    return Command(command::Replacements{BASE_TRY(ReplacementsCommand::from_arg_matches(m))});
  }
  if (name == "history") return Command(command::History{BASE_TRY(HistoryArgs::from_arg_matches(m))});
  if (name == "meetings") return Command(command::Meetings{BASE_TRY(MeetingsCommand::from_arg_matches(m))});
  if (name == "mcp") return Command(command::Mcp{bc::read_optional<std::filesystem::path>(m, "meetings_dir")});
  if (name == "labs") {
    command::Labs labs;
    if (m.subcommand()) labs.command = BASE_TRY(LabsCommand::from_arg_matches(m));
    return Command(std::move(labs));
  }
  if (name == "experiments") return Command(command::Experiments{bc::read_list<std::string>(m, "args")});
  if (name == "annotate") return Command(command::Annotate{BASE_TRY(AnnotateCommand::from_arg_matches(m))});
  if (name == "logs") return Command(BASE_TRY(read_logs(m)));
  if (name == "app") return Command(BASE_TRY(read_app(m)));
  if (name == "listen") return Command(command::Listen{optional_text(m, "device")});
  if (name == "service") return Command(command::Service{BASE_TRY(flag(m, "embedded"))});
  return std::unexpected(ReadError::unrecognized_subcommand(name));
}

bool Command::is_run_mode() const {
  return std::holds_alternative<command::App>(*this) || std::holds_alternative<command::Listen>(*this) ||
         std::holds_alternative<command::Service>(*this);
}

Read<Cli> Cli::from_arg_matches(bc::Matches& matches) {
  Cli cli;
  cli.labs = BASE_TRY(flag(matches, "labs"));
  if (matches.subcommand()) cli.command_ = BASE_TRY(Command::from_arg_matches(matches));
  return cli;
}

}  // namespace tavrin::control::cli
