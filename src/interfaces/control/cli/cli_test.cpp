#include "control/cli/cli.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace tavrin::control::cli {
namespace {

std::expected<Cli, base::cli::Exit> read(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/local/bin/tavrin");
  return read_command_line(std::move(words));
}

template <class T>
const T& as(const Cli& cli) {
  EXPECT_TRUE(cli.command_.has_value());
  static const T none{};
  if (!cli.command_ || !std::holds_alternative<T>(*cli.command_)) {
    ADD_FAILURE() << "another command was read";
    return none;
  }
  return std::get<T>(*cli.command_);
}

TEST(CommandTree, RejectsWhatTheTreeDoesNotAccept) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string excerpt;
  };
  const std::vector<Case> cases = {
      {"top-level flag after a subcommand", {"status", "--labs"}, "error: unexpected argument '--labs' found"},
      {"headless arguments without the separator", {"app", "--snap", "out.png"},
       "error: unexpected argument '--snap' found"},
      {"version below the top level", {"status", "--version"}, "error: unexpected argument '--version' found"},
      {"limit below its range", {"history", "--limit", "0"}, "': 0 is not in 1..=10000"},
      {"limit above its range", {"history", "--limit", "10001"}, "': 10001 is not in 1..=10000"},
      {"negative line count", {"logs", "--lines", "-3"}, "error: unexpected argument '-3' found"},
      {"line count attached negative", {"logs", "--lines=-3"},
       "invalid value '-3' for '--lines <LINES>': invalid digit found in string"},
      {"line count without a number", {"logs", "-n"},
       "error: a value is required for '--lines <LINES>' but none was supplied"},
      {"repeated flag", {"quit", "--force", "--force"}, "error: the argument '--force' cannot be used multiple times"},
      {"empty path", {"settings", "apply", ""}, "error: a value is required for '<FILE>' but none was supplied"},
      {"choice in another case", {"dictation", "START"},
       "error: invalid value 'START' for '<ACTION>'\n  [possible values: start, stop, toggle, cancel]\n"},
      {"non-UTF-8 text", {"settings", "get", "caf\xe9"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {"missing action", {"dictation"}, "the following required arguments were not provided:\n  <ACTION>\n"},
      {"settings set without a value", {"settings", "set", "key"},
       "not provided:\n  <VALUE>\n\nUsage: tavrin settings set <KEY> <VALUE>\n"},
      {"negative setting value", {"settings", "set", "key", "-5"}, "error: unexpected argument '-5' found"},
      {"settings apply without a file", {"settings", "apply"}, "not provided:\n  <FILE>\n"},
      {"model use without a model", {"model", "use"}, "not provided:\n  <MODEL>\n"},
      {"window story without a story", {"window", "story"}, "not provided:\n  <STORY>\n"},
      {"window pane help", {"window", "show", "help"}, "error: invalid value 'help' for '[PANE]'"},
      {"launch at login yes", {"launch-at-login", "yes"}, "[possible values: on, off]"},
      {"replacements remove without a phrase", {"replacements", "remove"}, "not provided:\n  <HEARD>\n"},
      {"annotate show without a capture", {"annotate", "show"}, "not provided:\n  <CAPTURE>\n"},
      {"labs on without a feature", {"labs", "on"}, "not provided:\n  <FEATURE>\n"},
      {"logs has no --json", {"logs", "--json"}, "error: unexpected argument '--json' found"},
      {"mcp has no --json", {"mcp", "--json"}, "error: unexpected argument '--json' found"},
      {"labs list has no --json", {"labs", "list", "--json"}, "error: unexpected argument '--json' found"},
      {"search has no --json", {"meetings", "search", "budget", "--json"}, "error: unexpected argument '--json' found"},
      {"search with oldest first", {"history", "--search", "standup", "--oldest-first"},
       "error: the argument '--search <SEARCH>' cannot be used with '--oldest-first'"},
      {"history argument before its subcommand", {"history", "--since", "7d", "stats"},
       "error: the subcommand 'stats' cannot be used with '--since <SINCE>'"},
      {"reader flag on clear", {"history", "clear", "--raw"}, "error: unexpected argument '--raw' found"},
      {"meetings list limit", {"meetings", "list", "--limit", "201"}, "201 is not in 1..=200"},
      {"meetings search limit", {"meetings", "search", "q", "--limit", "51"}, "51 is not in 1..=50"},
      {"subtitle formats together", {"meetings", "show", "latest", "--srt", "--vtt"},
       "error: the argument '--srt' cannot be used with '--vtt'"},
      {"markdown with json", {"meetings", "show", "latest", "--md", "--json"},
       "error: the argument '--md' cannot be used with '--json'"},
      {"chapter with a range", {"meetings", "show", "latest", "--chapter", "2", "--from", "1:00"},
       "error: the argument '--chapter <CHAPTER>' cannot be used with '--from <FROM>'"},
      {"negative chapter", {"meetings", "show", "latest", "--chapter", "-1"}, "unexpected argument '-1' found"},
      {"bad rate", {"meetings", "import", "talk.mov", "--fps", "abc"},
       "error: invalid value 'abc' for '--fps <FPS>': invalid float literal"},
      {"empty rate", {"meetings", "import", "talk.mov", "--fps="}, "': cannot parse float from empty string"},
      {"unknown subcommand", {"bogus"}, "error: unrecognized subcommand 'bogus'"},
  };
  for (const auto& c : cases) {
    auto result = read(c.words);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().status, 2) << c.name;
    EXPECT_EQ(result.error().stream, base::cli::Stream::err) << c.name;
    EXPECT_NE(result.error().text.find(c.excerpt), std::string::npos) << c.name << ":\n" << result.error().text;
    EXPECT_TRUE(result.error().text.ends_with("\n\nFor more information, try '--help'.\n")) << c.name;
  }
}

TEST(CommandTree, ParentsWithoutTheirSubcommandPrintTheirHelpAsUsageError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"meetings", "Read and search recorded meetings without starting the app; record and stop them in the running Tavrin\n\nUsage: tavrin meetings <COMMAND>\n"},
      {"settings", "Usage: tavrin settings <COMMAND>\n"},
      {"model", "Usage: tavrin model <COMMAND>\n"},
      {"window", "Usage: tavrin window <COMMAND>\n"},
      {"onboarding", "Usage: tavrin onboarding <COMMAND>\n"},
      {"vocabulary", "Usage: tavrin vocabulary <COMMAND>\n"},
      {"replacements", "Usage: tavrin replacements <COMMAND>\n"},
      {"annotate", "Usage: tavrin annotate <COMMAND>\n"},
  };
  for (const auto& [word, excerpt] : cases) {
    auto result = read({word});
    ASSERT_FALSE(result.has_value()) << word;
    EXPECT_EQ(result.error().status, 2) << word;
    EXPECT_EQ(result.error().stream, base::cli::Stream::err) << word;
    EXPECT_NE(result.error().text.find(excerpt), std::string::npos) << result.error().text;
    EXPECT_NE(result.error().text.find("\nCommands:\n"), std::string::npos) << word;
  }
}

TEST(CommandTree, HelpAndVersionGoToStandardOutput) {
  auto version = read({"--version"});
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().text, "tavrin 1.0.4\n");
  EXPECT_EQ(version.error().stream, base::cli::Stream::out);
  EXPECT_EQ(version.error().status, 0);

  auto service = read({"service", "--help"});
  ASSERT_FALSE(service.has_value());
  EXPECT_EQ(service.error().status, 0);
  EXPECT_EQ(service.error().text,
            "Run the headless local API service\n\n"
            "Usage: tavrin service [OPTIONS]\n\n"
            "Options:\n"
            "      --embedded  Run as a direct child whose stdin is owned by the host application\n"
            "  -h, --help      Print help\n");

  auto nested = read({"settings", "help", "set"});
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().status, 0);
  EXPECT_TRUE(nested.error().text.starts_with("Change a setting as the window would.\n\nBooleans take on/off"));
  EXPECT_NE(nested.error().text.find("Usage: tavrin settings set [OPTIONS] <KEY> <VALUE>\n"), std::string::npos);

  // Short help lists only the action names; long help gives each its line.
  auto short_help = read({"dictation", "-h"});
  ASSERT_FALSE(short_help.has_value());
  EXPECT_NE(short_help.error().text.find("  <ACTION>  [possible values: start, stop, toggle, cancel]\n"),
            std::string::npos);
  auto long_help = read({"dictation", "--help"});
  ASSERT_FALSE(long_help.has_value());
  EXPECT_NE(long_help.error().text.find("          - toggle: Start when idle, otherwise stop\n"), std::string::npos);
  EXPECT_TRUE(long_help.error().text.starts_with(
      "Start, stop, toggle, or cancel a dictation, as the shortcut would.\n\n`start` locks the recording"));
}

TEST(CommandTree, TopLevelHelpLayout) {
  auto help = read({"--help"});
  ASSERT_FALSE(help.has_value());
  const std::string& text = help.error().text;
  std::cout << text;  // for reading the layout by eye
  EXPECT_TRUE(text.starts_with("Local, observable voice control.\n\nControl commands (status, dictation, meetings "
                               "record, settings, model, window, \u2026) drive the one running Tavrin"));
  for (const char* line : {
           "\n\nUsage: tavrin [OPTIONS] [COMMAND]\n\nCommands:\n",
           "\n  status             Show what the running Tavrin is doing\n",
           "\n  model              Select the transcription model and its language [aliases: models]\n",
           "\n  logs               Print Tavrin's recent log lines; works without Tavrin running\n"
           "  app                Run the desktop app with local dictation\n"
           "  listen             Listen and transcribe until interrupted\n"
           "  help               Print this message or the help of the given subcommand(s)\n\n",
           "\nOptions:\n      --labs\n          Show the Labs page in the desktop window\n\n"
           "  -h, --help\n          Print help (see a summary with '-h')\n\n  -V, --version\n          Print version\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(text.ends_with(
      "\n\nRun `tavrin <command> --help` for details, or `tavrin settings list` for every setting.\n"));
  for (const char* hidden : {"service", "experiments", "capture"}) {
    EXPECT_EQ(text.find(std::string("  ") + hidden + " "), std::string::npos) << hidden;
  }
  auto short_help = read({"-h"});
  ASSERT_FALSE(short_help.has_value());
  EXPECT_TRUE(short_help.error().text.starts_with("Local, observable voice control\n\nUsage:"));
  EXPECT_NE(short_help.error().text.find("      --labs     Show the Labs page in the desktop window\n"),
            std::string::npos);
}

TEST(CommandTree, ReadsEachCommandIntoItsRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::function<void(const Cli&)> check;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, [](const Cli& c) { EXPECT_FALSE(c.labs); EXPECT_FALSE(c.command_); }},
      {"labs before app", {"--labs", "app", "--hidden"},
       [](const Cli& c) {
         EXPECT_TRUE(c.labs);
         EXPECT_TRUE(as<command::App>(c).hidden);
         EXPECT_FALSE(as<command::App>(c).labs);
       }},
      {"labs after app", {"app", "--labs"},
       [](const Cli& c) {
         EXPECT_FALSE(c.labs);
         EXPECT_TRUE(as<command::App>(c).labs);
         EXPECT_TRUE(c.command_->is_run_mode());
       }},
      {"headless render", {"app", "--", "--snap", "out.png", "--scene", "general"},
       [](const Cli& c) {
         EXPECT_EQ(as<command::App>(c).kivra_args,
                   (std::vector<std::string>{"--snap", "out.png", "--scene", "general"}));
         EXPECT_FALSE(as<command::App>(c).device);
         EXPECT_FALSE(as<command::App>(c).link);
       }},
      {"a link to open", {"app", "tavrin://settings/general"},
       [](const Cli& c) { EXPECT_EQ(as<command::App>(c).link, "tavrin://settings/general"); }},
      {"listen", {"listen", "--device", "USB Mic"},
       [](const Cli& c) { EXPECT_EQ(as<command::Listen>(c).device, "USB Mic"); }},
      {"service", {"service", "--embedded"}, [](const Cli& c) { EXPECT_TRUE(as<command::Service>(c).embedded); }},
      {"quit", {"quit", "--force", "--json"},
       [](const Cli& c) {
         EXPECT_TRUE(as<command::Quit>(c).force);
         EXPECT_TRUE(as<command::Quit>(c).output.json);
         EXPECT_FALSE(c.command_->is_run_mode());
       }},
      {"dictation", {"dictation", "start", "--print"},
       [](const Cli& c) {
         EXPECT_EQ(as<command::Dictation>(c).action, DictationAction::start);
         EXPECT_TRUE(as<command::Dictation>(c).print);
       }},
      {"history limit", {"history", "--limit", "5"},
       [](const Cli& c) {
         const auto& h = as<command::History>(c).args;
         EXPECT_EQ(h.limit, 5U);
         EXPECT_FALSE(h.raw || h.json || h.oldest_first);
         EXPECT_FALSE(h.command);
       }},
      {"history default limit", {"history"}, [](const Cli& c) { EXPECT_EQ(as<command::History>(c).args.limit, 50U); }},
      {"history plus sign", {"history", "--limit", "+50"},
       [](const Cli& c) { EXPECT_EQ(as<command::History>(c).args.limit, 50U); }},
      {"history top limit", {"history", "--limit", "10000"},
       [](const Cli& c) { EXPECT_EQ(as<command::History>(c).args.limit, 10000U); }},
      {"history filters", {"history", "--search", "standup", "--since", "3d", "--app", "Mail", "--grep", ""},
       [](const Cli& c) {
         const auto& h = as<command::History>(c).args;
         EXPECT_EQ(h.search, "standup");
         EXPECT_EQ(h.since, "3d");
         EXPECT_EQ(h.app, "Mail");
         EXPECT_EQ(h.grep, "");
       }},
      {"history clear", {"history", "clear", "--yes", "--json"},
       [](const Cli& c) {
         const auto& h = as<command::History>(c).args;
         ASSERT_TRUE(h.command);
         const auto& clear = std::get<history_command::Clear>(*h.command);
         EXPECT_TRUE(clear.yes);
         EXPECT_TRUE(clear.output.json);
       }},
      {"history stats", {"history", "stats", "--since", "3d"},
       [](const Cli& c) {
         const auto& stats = std::get<history_command::Stats>(*as<command::History>(c).args.command);
         EXPECT_EQ(stats.since, "3d");
         EXPECT_FALSE(stats.until);
         EXPECT_FALSE(stats.json);
       }},
      {"vocabulary add", {"vocabulary", "add", "Kubernetes"},
       [](const Cli& c) {
         const auto& add = std::get<vocabulary_command::Add>(as<command::Vocabulary>(c).command);
         EXPECT_EQ(add.term, "Kubernetes");
         EXPECT_FALSE(add.sounds_like);
       }},
      {"vocabulary spellings", {"vocabulary", "add", "capuchino", "--sounds-like", "capuchin,cap a chino"},
       [](const Cli& c) {
         EXPECT_EQ(std::get<vocabulary_command::Add>(as<command::Vocabulary>(c).command).sounds_like,
                   "capuchin,cap a chino");
       }},
      {"replacements add", {"replacements", "add", "teh", "the"},
       [](const Cli& c) {
         const auto& add = std::get<replacements_command::Add>(as<command::Replacements>(c).command);
         EXPECT_EQ(add.heard, "teh");
         EXPECT_EQ(add.pasted, "the");
       }},
      {"replacements empty text", {"replacements", "add", "um", ""},
       [](const Cli& c) {
         EXPECT_EQ(std::get<replacements_command::Add>(as<command::Replacements>(c).command).pasted, "");
       }},
      {"labs alone", {"labs"}, [](const Cli& c) { EXPECT_FALSE(as<command::Labs>(c).command); }},
      {"labs on", {"labs", "on", "history-stats"},
       [](const Cli& c) {
         EXPECT_EQ(std::get<labs_command::On>(*as<command::Labs>(c).command).feature, "history-stats");
       }},
      {"annotate list", {"annotate", "list"},
       [](const Cli& c) {
         EXPECT_FALSE(std::get<annotate_command::List>(as<command::Annotate>(c).command).limit);
       }},
      {"annotate list zero", {"annotate", "list", "--limit", "0"},
       [](const Cli& c) {
         EXPECT_EQ(std::get<annotate_command::List>(as<command::Annotate>(c).command).limit, 0U);
       }},
      {"annotate show", {"annotate", "show", "latest", "--json"},
       [](const Cli& c) {
         const auto& show = std::get<annotate_command::Show>(as<command::Annotate>(c).command);
         EXPECT_EQ(show.capture, "latest");
         EXPECT_TRUE(show.output.json);
       }},
      {"capture alias", {"capture", "start"},
       [](const Cli& c) { EXPECT_TRUE(std::holds_alternative<annotate_command::Start>(as<command::Annotate>(c).command)); }},
      {"models alias", {"models", "use", "tavrin", "--language", "et"},
       [](const Cli& c) {
         const auto& use = std::get<model_command::Use>(as<command::Model>(c).command);
         EXPECT_EQ(use.model, "tavrin");
         EXPECT_EQ(use.language, "et");
       }},
      {"onboarding restart", {"onboarding", "restart"},
       [](const Cli& c) {
         EXPECT_TRUE(std::holds_alternative<onboarding_command::Reset>(as<command::Onboarding>(c).command));
       }},
      {"experiments", {"experiments", "on", "some-feature", "--verbose"},
       [](const Cli& c) {
         EXPECT_EQ(as<command::Experiments>(c).args, (std::vector<std::string>{"on", "some-feature", "--verbose"}));
       }},
      {"experiments alone", {"experiments"}, [](const Cli& c) { EXPECT_TRUE(as<command::Experiments>(c).args.empty()); }},
      {"mcp folder", {"mcp", "--meetings-dir", "/Volumes/Backup/Meetings"},
       [](const Cli& c) {
         EXPECT_EQ(as<command::Mcp>(c).meetings_dir, std::filesystem::path("/Volumes/Backup/Meetings"));
       }},
      {"mcp folder not UTF-8", {"mcp", "--meetings-dir", "/tmp/caf\xe9"},
       [](const Cli& c) { EXPECT_EQ(as<command::Mcp>(c).meetings_dir, std::filesystem::path("/tmp/caf\xe9")); }},
      {"logs", {"logs", "-n", "200", "-f"},
       [](const Cli& c) {
         EXPECT_EQ(as<command::Logs>(c).lines, 200U);
         EXPECT_TRUE(as<command::Logs>(c).follow);
         EXPECT_FALSE(as<command::Logs>(c).process);
       }},
      {"logs plus sign", {"logs", "--process", "--lines", "+3"},
       [](const Cli& c) {
         EXPECT_EQ(as<command::Logs>(c).lines, 3U);
         EXPECT_TRUE(as<command::Logs>(c).process);
       }},
      {"logs default", {"logs"}, [](const Cli& c) { EXPECT_EQ(as<command::Logs>(c).lines, 50U); }},
      {"window show", {"window", "show"},
       [](const Cli& c) { EXPECT_FALSE(std::get<window_command::Show>(as<command::Window>(c).command).pane); }},
      {"window show guide", {"window", "show", "guide"},
       [](const Cli& c) {
         EXPECT_EQ(std::get<window_command::Show>(as<command::Window>(c).command).pane, WindowPane::guide);
       }},
      {"window story", {"window", "story", "Prototypes/HUD/Processing", "--variant", "2", "--play"},
       [](const Cli& c) {
         const auto& story = std::get<window_command::Story>(as<command::Window>(c).command);
         EXPECT_EQ(story.story, "Prototypes/HUD/Processing");
         EXPECT_EQ(story.variant, "2");
         EXPECT_TRUE(story.play);
       }},
      {"launch at login alone", {"launch-at-login"},
       [](const Cli& c) { EXPECT_FALSE(as<command::LaunchAtLogin>(c).state); }},
      {"launch at login off", {"launch-at-login", "off"},
       [](const Cli& c) { EXPECT_EQ(as<command::LaunchAtLogin>(c).state, OnOff::off); }},
      {"settings apply stdin", {"settings", "apply", "-"},
       [](const Cli& c) {
         EXPECT_EQ(std::get<settings_command::Apply>(as<command::Settings>(c).command).file, std::filesystem::path("-"));
       }},
      {"settings negative value after separator", {"settings", "set", "key", "--", "-5"},
       [](const Cli& c) {
         const auto& set = std::get<settings_command::Set>(as<command::Settings>(c).command);
         EXPECT_EQ(set.key, "key");
         EXPECT_EQ(set.value, "-5");
       }},
      {"settings get", {"settings", "get", "meetings"},
       [](const Cli& c) {
         EXPECT_EQ(std::get<settings_command::Get>(as<command::Settings>(c).command).key, "meetings");
       }},
      {"meetings list", {"meetings", "list"},
       [](const Cli& c) {
         const auto& list = std::get<meetings_command::List>(as<command::Meetings>(c).command);
         EXPECT_EQ(list.limit, 20U);
         EXPECT_FALSE(list.json);
       }},
      {"meetings list top limit", {"meetings", "list", "--limit", "200"},
       [](const Cli& c) { EXPECT_EQ(std::get<meetings_command::List>(as<command::Meetings>(c).command).limit, 200U); }},
      {"meetings search", {"meetings", "search", "q"},
       [](const Cli& c) { EXPECT_EQ(std::get<meetings_command::Search>(as<command::Meetings>(c).command).limit, 10U); }},
      {"meetings search top limit", {"meetings", "search", "q", "--limit", "50"},
       [](const Cli& c) { EXPECT_EQ(std::get<meetings_command::Search>(as<command::Meetings>(c).command).limit, 50U); }},
      {"meetings show", {"meetings", "show", "latest"},
       [](const Cli& c) {
         const auto& show = std::get<meetings_command::Show>(as<command::Meetings>(c).command);
         EXPECT_EQ(show.id, "latest");
         EXPECT_FALSE(show.md || show.json || show.srt || show.vtt);
         EXPECT_FALSE(show.chapter);
       }},
      {"meetings show chapter zero", {"meetings", "show", "latest", "--chapter", "0", "--srt"},
       [](const Cli& c) {
         const auto& show = std::get<meetings_command::Show>(as<command::Meetings>(c).command);
         EXPECT_EQ(show.chapter, 0U);
         EXPECT_TRUE(show.srt);
       }},
      {"meetings import", {"meetings", "import", "talk.mov", "--fps", "0.5", "--attendees", "Ann,Bob"},
       [](const Cli& c) {
         const auto& import = std::get<meetings_command::Import>(as<command::Meetings>(c).command);
         EXPECT_EQ(import.file, std::filesystem::path("talk.mov"));
         EXPECT_EQ(import.fps, 0.5F);
         EXPECT_EQ(import.attendees, (std::vector<std::string>{"Ann", "Bob"}));
       }},
      {"meetings import defaults", {"meetings", "import", "talk.mov", "--attendees", "Ann, Bob", "--attendees", "Cy"},
       [](const Cli& c) {
         const auto& import = std::get<meetings_command::Import>(as<command::Meetings>(c).command);
         EXPECT_EQ(import.fps, 2.0F);
         EXPECT_EQ(import.attendees, (std::vector<std::string>{"Ann", " Bob", "Cy"}));
         EXPECT_FALSE(import.no_vision);
       }},
      {"meetings record", {"meetings", "record", "--in-person", "--title", "Standup", "--json"},
       [](const Cli& c) {
         const auto& record = std::get<meetings_command::Record>(as<command::Meetings>(c).command);
         EXPECT_EQ(record.title, "Standup");
         EXPECT_TRUE(record.in_person);
         EXPECT_TRUE(record.output.json);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = read(c.words);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    c.check(*result);
  }
}

TEST(CommandTree, MultiCallNameMeansMcp) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"alone", {"/usr/bin/tavrin-meetings-mcp"}, {"/usr/bin/tavrin-meetings-mcp", "mcp"}},
      {"mcp already there", {"tavrin-meetings-mcp", "mcp"}, {"tavrin-meetings-mcp", "mcp"}},
      {"with an option", {"tavrin-meetings-mcp", "--meetings-dir", "/m"}, {"tavrin-meetings-mcp", "mcp", "--meetings-dir", "/m"}},
      {"with an extension", {"/x/tavrin-meetings-mcp.bin"}, {"/x/tavrin-meetings-mcp.bin", "mcp"}},
      {"capitalised", {"Tavrin-meetings-mcp"}, {"Tavrin-meetings-mcp"}},
      {"the app", {"/usr/bin/tavrin", "status"}, {"/usr/bin/tavrin", "status"}},
      {"no arguments", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_multi_call_name(c.args), c.expected) << c.name;

  auto mcp = read_command_line({"/usr/bin/tavrin-meetings-mcp", "--meetings-dir", "/m"});
  ASSERT_TRUE(mcp.has_value()) << mcp.error().text;
  EXPECT_EQ(as<command::Mcp>(*mcp).meetings_dir, std::filesystem::path("/m"));
}

TEST(CommandTree, ReadingFailuresBecomeUsageErrorsOfTheTopLevel) {
  // A definition that lost an argument its record still reads.
  base::cli::Command lacking("tavrin");
  std::vector<std::string> args = {"tavrin"};
  auto matches = base::cli::parse(lacking, args);
  ASSERT_TRUE(matches.has_value());
  auto cli = Cli::from_arg_matches(*matches);
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().message, "the following required argument was not provided: labs");
  EXPECT_EQ(base::cli::usage_error(Cli::command(), cli.error().message).text,
            "error: the following required argument was not provided: labs\n\n"
            "Usage: tavrin [OPTIONS] [COMMAND]\n\nFor more information, try '--help'.\n");

  base::cli::Command unknown("tavrin");
  unknown.subcommand(base::cli::Command("bogus"));
  base::cli::Command settings("settings");
  unknown.subcommand(std::move(settings));
  std::vector<std::string> bogus = {"tavrin", "bogus"};
  auto bogus_matches = base::cli::parse(unknown, bogus);
  ASSERT_TRUE(bogus_matches.has_value());
  EXPECT_EQ(Command::from_arg_matches(*bogus_matches).error().message, "the subcommand 'bogus' wasn't recognized");
  std::vector<std::string> bare = {"tavrin", "settings"};
  auto bare_matches = base::cli::parse(unknown, bare);
  ASSERT_TRUE(bare_matches.has_value());
  EXPECT_EQ(Command::from_arg_matches(*bare_matches).error().message,
            "a subcommand is required but one was not provided");
}

TEST(CommandTreeDeathTest, ExitKeepsTheLowEightBitsOfTheCode) {
  EXPECT_EXIT(exit_with_code(258), testing::ExitedWithCode(2), "");
  EXPECT_EXIT(exit_with_code(-1), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(exit_with(base::cli::Exit{"oops\n", base::cli::Stream::err, 2}), testing::ExitedWithCode(2), "^oops\n$");
}

}  // namespace
}  // namespace tavrin::control::cli
