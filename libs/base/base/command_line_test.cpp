#include "base/command_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace base::cli {
namespace {

// A small tree with one of every kind of argument.
Command demo() {
  Command top("demo");
  top.version("2.3.4").about("Demo tool").long_about("Demo tool.\n\nLonger text.").after_help("See the manual.");
  top.arg(Arg::flag("verbose").help("Say more"));

  Command run("run");
  run.about("Run something").visible_alias("go").alias("hidden-run");
  run.arg(Arg::positional("mode").required().choices({{"fast", "Quick"}, {"slow", ""}}))
      .arg(Arg::option("count").short_name('c').type(ValueType::u64).default_value("5").help("How many"))
      .arg(Arg::option("level").range(1, 10))
      .arg(Arg::option("ratio").type(ValueType::f32))
      .arg(Arg::option("tag").append().delimiter(','))
      .arg(Arg::flag("dry_run").conflicts_with("force"))
      .arg(Arg::flag("force").short_name('f'))
      .arg(Arg::option("out").type(ValueType::path))
      .arg(Arg::option("name"))
      .arg(Arg::positional("rest").multiple().last());
  top.subcommand(std::move(run));

  Command group("group");
  group.about("Grouped things").subcommand_required();
  group.subcommand(Command("one").about("The first"));
  group.subcommand(Command("two").about("The second"));
  top.subcommand(std::move(group));

  Command filter("filter");
  filter.about("Filter").args_conflicts_with_subcommands();
  filter.arg(Arg::option("since"));
  filter.subcommand(Command("stats").about("Stats"));
  top.subcommand(std::move(filter));

  Command pass("pass");
  pass.about("Pass words on").hide();
  pass.arg(Arg::positional("args").multiple().trailing_var_arg().allow_hyphen_values());
  top.subcommand(std::move(pass));
  return top;
}

std::expected<Matches, Exit> run(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/bin/demo");
  return parse(demo(), words);
}

TEST(CommandLine, UsageErrorsReadAsClapWritesThem) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"unknown flag", {"--bogus"},
       "error: unexpected argument '--bogus' found\n\nUsage: demo [OPTIONS] [COMMAND]\n\n"
       "For more information, try '--help'.\n"},
      {"missing value", {"run", "fast", "--name"},
       "error: a value is required for '--name <NAME>' but none was supplied\n\n"
       "For more information, try '--help'.\n"},
      {"value taken by a flag", {"run", "fast", "--name", "--force"},
       "error: a value is required for '--name <NAME>' but none was supplied\n\n"
       "For more information, try '--help'.\n"},
      {"repeated flag", {"run", "fast", "-f", "--force"},
       "error: the argument '--force' cannot be used multiple times\n\n"
       "Usage: demo run [OPTIONS] <MODE> [-- <REST>...]\n\nFor more information, try '--help'.\n"},
      {"repeated option", {"run", "fast", "--name", "a", "--name=b"},
       "error: the argument '--name <NAME>' cannot be used multiple times\n\n"
       "Usage: demo run [OPTIONS] <MODE> [-- <REST>...]\n\nFor more information, try '--help'.\n"},
      {"choice in another case", {"run", "Fast"},
       "error: invalid value 'Fast' for '<MODE>'\n  [possible values: fast, slow]\n\n"
       "  tip: a similar value exists: 'fast'\n\nFor more information, try '--help'.\n"},
      {"empty choice", {"run", ""},
       "error: a value is required for '<MODE>' but none was supplied\n  [possible values: fast, slow]\n\n"
       "For more information, try '--help'.\n"},
      {"negative whole number", {"run", "fast", "--count=-1"},
       "error: invalid value '-1' for '--count <COUNT>': invalid digit found in string\n\n"
       "For more information, try '--help'.\n"},
      {"whole number too large", {"run", "fast", "-c", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--count <COUNT>': number too large to fit in target "
       "type\n\nFor more information, try '--help'.\n"},
      {"lone sign", {"run", "fast", "-c+"},
       "error: invalid value '+' for '--count <COUNT>': invalid digit found in string\n\n"
       "For more information, try '--help'.\n"},
      {"empty number", {"run", "fast", "--count="},
       "error: invalid value '' for '--count <COUNT>': cannot parse integer from empty string\n\n"
       "For more information, try '--help'.\n"},
      {"out of range", {"run", "fast", "--level", "+0"},
       "error: invalid value '0' for '--level <LEVEL>': 0 is not in 1..=10\n\nFor more information, try '--help'.\n"},
      {"bad float", {"run", "fast", "--ratio", "1e"},
       "error: invalid value '1e' for '--ratio <RATIO>': invalid float literal\n\n"
       "For more information, try '--help'.\n"},
      {"empty path", {"run", "fast", "--out", ""},
       "error: a value is required for '--out <OUT>' but none was supplied\n\nFor more information, try '--help'.\n"},
      {"conflict", {"run", "fast", "--dry-run", "-f"},
       "error: the argument '--dry-run' cannot be used with '--force'\n\nUsage: demo run --dry-run <MODE>\n\n"
       "For more information, try '--help'.\n"},
      {"missing positional", {"run"},
       "error: the following required arguments were not provided:\n  <MODE>\n\nUsage: demo run <MODE>\n\n"
       "For more information, try '--help'.\n"},
      {"trailing values without the separator", {"run", "fast", "extra"},
       "error: unexpected argument 'extra' found\n\nUsage: demo run [OPTIONS] <MODE> [-- <REST>...]\n\n"
       "For more information, try '--help'.\n"},
      {"near-miss flag", {"run", "fast", "--forc"},
       "error: unexpected argument '--forc' found\n\n  tip: a similar argument exists: '--force'\n"
       "  tip: to pass '--forc' as a value, use '-- --forc'\n\nUsage: demo run --force <MODE>\n\nFor more information, try '--help'.\n"},
      {"unknown short", {"run", "fast", "-x"},
       "error: unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'\n\n"
       "Usage: demo run [OPTIONS] <MODE> [-- <REST>...]\n\nFor more information, try '--help'.\n"},
      {"unrecognized subcommand", {"zzz"},
       "error: unrecognized subcommand 'zzz'\n\nUsage: demo [OPTIONS] [COMMAND]\n\n"
       "For more information, try '--help'.\n"},
      {"near-miss subcommand", {"runn"},
       "error: unrecognized subcommand 'runn'\n\n  tip: a similar subcommand exists: 'run'\n"
       "  tip: to pass 'runn' as a value, use 'demo -- runn'\n\nUsage: demo [OPTIONS] [COMMAND]\n\n"
       "For more information, try '--help'.\n"},
      {"subcommand after the parent's arguments", {"filter", "--since", "x", "stats"},
       "error: the subcommand 'stats' cannot be used with '--since <SINCE>'\n\n"
       "Usage: demo filter [OPTIONS]\n       demo filter <COMMAND>\n\nFor more information, try '--help'.\n"},
      {"invalid UTF-8 in text", {"run", "fast", "--name", "a\xff"},
       "error: invalid UTF-8 was detected in one or more arguments\n\n"
       "Usage: demo run [OPTIONS] <MODE> [-- <REST>...]\n\nFor more information, try '--help'.\n"},
      {"invalid UTF-8 in a choice", {"run", "f\xff"},
       "error: invalid value 'f\xEF\xBF\xBD' for '<MODE>'\n  [possible values: fast, slow]\n\n"
       "For more information, try '--help'.\n"},
      {"version below the top", {"run", "fast", "-V"},
       "error: unexpected argument '-V' found\n\n  tip: to pass '-V' as a value, use '-- -V'\n\n"
       "Usage: demo run [OPTIONS] <MODE> [-- <REST>...]\n\nFor more information, try '--help'.\n"},
  };
  for (const auto& c : cases) {
    auto result = run(c.words);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().text, c.text) << c.name;
    EXPECT_EQ(result.error().stream, Stream::err) << c.name;
    EXPECT_EQ(result.error().status, 2) << c.name;
  }
}

TEST(CommandLine, ValuesKeepTheirTypesAndCommandLineOrder) {
  auto result = run({"--verbose", "go", "slow", "-fc7", "--tag", "a,b", "--tag=c", "--ratio=-inf", "--out",
                     "x\xff.txt", "--level", "10", "--", "--not-a-flag", "-h"});
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->get_one<bool>("verbose"), true);
  auto sub = result->remove_subcommand();
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->name, "run");  // typed as its visible alias
  Matches& m = sub->matches;
  EXPECT_EQ(m.remove_one<std::string>("mode"), "slow");
  EXPECT_EQ(m.remove_one<bool>("force"), true);
  EXPECT_EQ(m.remove_one<bool>("dry_run"), false);
  EXPECT_EQ(m.value_source("count"), ValueSource::command_line);
  EXPECT_EQ(m.remove_one<std::uint64_t>("count"), 7U);
  EXPECT_EQ(m.remove_many<std::string>("tag"), (std::vector<std::string>{"a", "b", "c"}));
  auto ratio = m.remove_one<float>("ratio");
  ASSERT_TRUE(ratio);
  EXPECT_TRUE(std::isinf(*ratio) && *ratio < 0);
  EXPECT_EQ(m.remove_one<std::filesystem::path>("out"), std::filesystem::path("x\xff.txt"));
  EXPECT_EQ(m.remove_one<std::int64_t>("level"), 10);
  EXPECT_EQ(m.remove_many<std::string>("rest"), (std::vector<std::string>{"--not-a-flag", "-h"}));
  EXPECT_FALSE(m.contains("name"));
  EXPECT_FALSE(m.remove_one<std::string>("undefined-id"));
  // Taken values are gone.
  EXPECT_FALSE(m.remove_one<std::string>("mode"));
}

TEST(CommandLine, DefaultsPassThroughTheValueReading) {
  auto result = run({"run", "fast"});
  ASSERT_TRUE(result.has_value());
  auto sub = result->remove_subcommand();
  Matches& m = sub->matches;
  EXPECT_EQ(m.value_source("count"), ValueSource::default_value);
  EXPECT_EQ(m.remove_one<std::uint64_t>("count"), 5U);
  EXPECT_EQ(m.remove_one<bool>("force"), false);
  EXPECT_FALSE(m.remove_one<std::string>("name"));
  EXPECT_FALSE(m.remove_many<std::string>("rest"));
}

TEST(CommandLine, TrailingWordsAfterTheFirstValueAreAllValues) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"hyphen words", {"pass", "on", "x", "--verbose", "-q"}, {"on", "x", "--verbose", "-q"}},
      {"an unknown flag first", {"pass", "--x", "y"}, {"--x", "y"}},
      {"an empty text", {"pass", ""}, {""}},
  };
  for (const auto& c : cases) {
    auto result = run(c.words);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().text;
    EXPECT_EQ(result->remove_subcommand()->matches.remove_many<std::string>("args"), c.values) << c.name;
  }
  auto none = run({"pass"});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->remove_subcommand()->matches.contains("args"));
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  auto version = run({"--version"});
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().text, "demo 2.3.4\n");
  EXPECT_EQ(version.error().stream, Stream::out);
  EXPECT_EQ(version.error().status, 0);

  auto short_help = run({"-h"});
  ASSERT_FALSE(short_help.has_value());
  EXPECT_EQ(short_help.error().status, 0);
  EXPECT_EQ(short_help.error().text,
            "Demo tool\n\n"
            "Usage: demo [OPTIONS] [COMMAND]\n\n"
            "Commands:\n"
            "  run     Run something [aliases: go]\n"
            "  group   Grouped things\n"
            "  filter  Filter\n"
            "  help    Print this message or the help of the given subcommand(s)\n\n"
            "Options:\n"
            "      --verbose  Say more\n"
            "  -h, --help     Print help (see more with '--help')\n"
            "  -V, --version  Print version\n\n"
            "See the manual.\n");

  auto run_help = run({"run", "-h"});
  ASSERT_FALSE(run_help.has_value());
  EXPECT_EQ(run_help.error().text,
            "Run something\n\n"
            "Usage: demo run [OPTIONS] <MODE> [-- <REST>...]\n\n"
            "Arguments:\n"
            "  <MODE>     [possible values: fast, slow]\n"
            "  [REST]...\n\n"
            "Options:\n"
            "  -c, --count <COUNT>  How many [default: 5]\n"
            "      --level <LEVEL>\n"
            "      --ratio <RATIO>\n"
            "      --tag <TAG>\n"
            "      --dry-run\n"
            "  -f, --force\n"
            "      --out <OUT>\n"
            "      --name <NAME>\n"
            "  -h, --help           Print help (see more with '--help')\n");

  auto run_long = run({"help", "go"});
  ASSERT_FALSE(run_long.has_value());
  EXPECT_EQ(run_long.error().stream, Stream::out);
  EXPECT_NE(run_long.error().text.find("Arguments:\n  <MODE>\n          Possible values:\n"
                                       "          - fast: Quick\n          - slow\n\n  [REST]...\n"),
            std::string::npos)
      << run_long.error().text;
  EXPECT_NE(run_long.error().text.find("  -c, --count <COUNT>\n          How many\n\n          [default: 5]\n"),
            std::string::npos)
      << run_long.error().text;
}

TEST(CommandLine, HiddenEntriesAreAcceptedButNeverListed) {
  auto help = run({"--help"});
  ASSERT_FALSE(help.has_value());
  EXPECT_EQ(help.error().text.find("pass"), std::string::npos);
  EXPECT_EQ(help.error().text.find("hidden-run"), std::string::npos);
  EXPECT_NE(help.error().text.find("Demo tool.\n\nLonger text.\n"), std::string::npos);
  EXPECT_TRUE(run({"hidden-run", "fast"}).has_value());
  auto pass_help = run({"pass", "--help"});
  ASSERT_FALSE(pass_help.has_value());
  EXPECT_EQ(pass_help.error().status, 0);
}

TEST(CommandLine, MissingRequiredSubcommandPrintsHelpAsUsageError) {
  auto result = run({"group"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stream, Stream::err);
  EXPECT_EQ(result.error().status, 2);
  EXPECT_EQ(result.error().text,
            "Grouped things\n\n"
            "Usage: demo group <COMMAND>\n\n"
            "Commands:\n"
            "  one   The first\n"
            "  two   The second\n"
            "  help  Print this message or the help of the given subcommand(s)\n\n"
            "Options:\n"
            "  -h, --help  Print help\n");
  auto nested = run({"help", "group", "nope"});
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().text,
            "error: unrecognized subcommand 'nope'\n\nUsage: demo group <COMMAND>\n\n"
            "For more information, try '--help'.\n");
}

TEST(CommandLine, ProgramIsNamedByTheFileNameOfTheFirstArgument) {
  std::vector<std::string> words = {"./bin/other-name", "--bogus"};
  auto result = parse(demo(), words);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text.find("Usage: other-name [OPTIONS] [COMMAND]"), std::string::npos);
  // The version line names the command, whatever the program file is called.
  words = {"./bin/other-name", "-V"};
  EXPECT_EQ(parse(demo(), words).error().text, "demo 2.3.4\n");
}

TEST(CommandLine, UsageErrorAfterParsingCarriesTheTopLevelUsage) {
  EXPECT_EQ(usage_error(demo(), ReadError::missing_argument("verbose").message).text,
            "error: the following required argument was not provided: verbose\n\n"
            "Usage: demo [OPTIONS] [COMMAND]\n\nFor more information, try '--help'.\n");
  EXPECT_EQ(ReadError::missing_subcommand().message, "a subcommand is required but one was not provided");
  EXPECT_EQ(ReadError::unrecognized_subcommand("x").message, "the subcommand 'x' wasn't recognized");
}

TEST(CommandLineDeathTest, ReadingUnderTheWrongTypeIsAProgrammingFault) {
  auto result = run({"--verbose"});
  ASSERT_TRUE(result.has_value());
  EXPECT_DEATH(result->remove_one<std::string>("verbose"),
               "Mismatch between definition and access of `verbose`. Could not downcast to std::string, need to "
               "downcast to bool");
}

TEST(CommandLine, FileNameAndStemFollowRustPaths) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> name;
    std::optional<std::string_view> stem;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/tavrin", "tavrin", "tavrin"},
      {"tavrin-meetings-mcp", "tavrin-meetings-mcp", "tavrin-meetings-mcp"},
      {"/a/tavrin.bin", "tavrin.bin", "tavrin"},
      {"/a/.hidden", ".hidden", ".hidden"},
      {"/a/b/", "b", "b"},
      {"/a/b/.", "b", "b"},
      {"/a/..", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
  }
}

}  // namespace
}  // namespace base::cli
