#include "control/cli/dispatch.hpp"
#include "control/cli/launch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::control::cli {
namespace {

Command read_words(std::vector<std::string> words) {
  words.insert(words.begin(), "tavrin");
  auto cli = read_command_line(std::move(words));
  EXPECT_TRUE(cli.has_value());
  EXPECT_TRUE(cli && cli->command_.has_value());
  return cli && cli->command_ ? *cli->command_ : Command(command::Experiments{});
}

TEST(Dispatcher, EachSendingRowCarriesItsWireNameAndFields) {
  struct Case {
    std::vector<std::string> words;
    std::string request;  // compact, as posted
    bool json;
  };
  const std::vector<Case> cases = {
      {{"status", "--json"}, R"({"version":5,"command":"status"})", true},
      {{"quit"}, R"({"version":5,"command":"quit","force":false})", false},
      {{"quit", "--force"}, R"({"version":5,"command":"quit","force":true})", false},
      {{"restart", "--force"}, R"({"version":5,"command":"restart","force":true})", false},
      {{"dictation", "toggle"}, R"({"version":5,"command":"dictation","action":"toggle"})", false},
      {{"dictation", "stop", "--print"}, R"({"version":5,"command":"dictation","action":"stop","print":true})", false},
      {{"dictation", "cancel"}, R"({"version":5,"command":"dictation","action":"cancel"})", false},
      {{"paste-last"}, R"({"version":5,"command":"paste-last"})", false},
      {{"screenshot", "--pick"}, R"({"version":5,"command":"screenshot","pick":true})", false},
      {{"settings", "list"}, R"({"version":5,"command":"settings-get","key":null})", false},
      {{"settings", "get", "meetings"}, R"({"version":5,"command":"settings-get","key":"meetings"})", false},
      {{"settings", "set", "sound_effects", "off", "--json"},
       R"({"version":5,"command":"settings-set","key":"sound_effects","value":"off"})", true},
      {{"model", "use", "tavrin", "--language", "et"},
       R"({"version":5,"command":"model-use","model":"tavrin","language":"et"})", false},
      {{"window", "show"}, R"({"version":5,"command":"window-show","pane":null})", false},
      {{"window", "show", "history"}, R"({"version":5,"command":"window-show","pane":"history"})", false},
      {{"window", "hide"}, R"({"version":5,"command":"window-hide"})", false},
      {{"window", "story", "capsule", "--play"},
       R"({"version":5,"command":"window-story","story":"capsule","variant":null,"play":true})", false},
      {{"onboarding", "reset", "--json"}, R"({"version":5,"command":"onboarding-reset"})", true},
      {{"check-for-updates"}, R"({"version":5,"command":"check-for-updates"})", false},
      // No state: no value, which the app reads as "only report".
      {{"launch-at-login"}, R"({"version":5,"command":"launch-at-login","enabled":null})", false},
      {{"launch-at-login", "on"}, R"({"version":5,"command":"launch-at-login","enabled":true})", false},
      {{"launch-at-login", "off"}, R"({"version":5,"command":"launch-at-login","enabled":false})", false},
      {{"vocabulary", "list"}, R"({"version":5,"command":"vocabulary-list"})", false},
      {{"vocabulary", "add", "t"}, R"({"version":5,"command":"vocabulary-add","term":"t","sounds_like":[]})", false},
      {{"vocabulary", "add", "t", "--sounds-like", "a,b"},
       R"({"version":5,"command":"vocabulary-add","term":"t","sounds_like":["a,b"]})", false},
      {{"vocabulary", "remove", "t"}, R"({"version":5,"command":"vocabulary-remove","term":"t"})", false},
      {{"replacements", "list"}, R"({"version":5,"command":"replacements-list"})", false},
      {{"replacements", "add", "tav rin", "Tavrin"},
       R"({"version":5,"command":"replacements-add","heard":"tav rin","pasted":"Tavrin"})", false},
      {{"replacements", "remove", "x"}, R"({"version":5,"command":"replacements-remove","heard":"x"})", false},
      {{"history", "clear", "--yes", "--json"}, R"({"version":5,"command":"history-clear"})", true},
      {{"meetings", "record", "--title", "Standup", "--in-person"},
       R"({"version":5,"command":"meeting-record","title":"Standup","in_person":true})", false},
      {{"meetings", "stop"}, R"({"version":5,"command":"meeting-stop"})", false},
      {{"meetings", "copy-last"}, R"({"version":5,"command":"meeting-copy-last"})", false},
      {{"annotate", "start"}, R"({"version":5,"command":"marvex-capture","action":"start"})", false},
      {{"annotate", "replay"}, R"({"version":5,"command":"marvex-capture","action":"replay"})", false},
      {{"annotate", "list"}, R"({"version":5,"command":"marvex-capture-list","limit":null})", false},
      {{"annotate", "list", "--limit", "3"}, R"({"version":5,"command":"marvex-capture-list","limit":3})", false},
      {{"annotate", "show", "latest"}, R"({"version":5,"command":"marvex-capture-show","capture":"latest"})", false},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const auto& w : c.words) words += w + " ";
    SCOPED_TRACE(words);
    const auto forward = forward_of(read_words(c.words));
    ASSERT_TRUE(forward.has_value());
    EXPECT_EQ(to_json(ControlRequest{CONTROL_VERSION, forward->command}), c.request);
    EXPECT_EQ(forward->json, c.json);
  }
}

TEST(Dispatcher, RowsAnsweredHereSendNothing) {
  const std::vector<std::vector<std::string>> rows = {
      {"start"}, {"dictation", "start", "--print"}, {"settings", "apply", "-"}, {"history"}, {"history", "clear"},
      {"history", "stats"}, {"meetings", "list"}, {"mcp"}, {"labs"}, {"experiments", "on", "x"}, {"logs"},
  };
  for (const auto& words : rows) {
    SCOPED_TRACE(words.front());
    EXPECT_FALSE(forward_of(read_words(words)).has_value());
  }
}

TEST(Dispatcher, ReportResultPrintsTheChainAndGivesOne) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(report_result({}), 0);
  EXPECT_EQ(report_result(std::unexpected(base::Report("inner").context("outer"))), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrin: outer: inner\n");
}

}  // namespace
}  // namespace tavrin::control::cli

namespace tavrin::control::cli {
namespace {

TEST(LaunchPlan, StartsTheInstalledCopyOrThisOneAsAppWithoutTheRenderersSwitches) {
  const std::vector<std::string> environment = {"TAVRIN_AUDIO_FIXTURE=/a.wav", "KIVRA_GPU_BACKEND=lavapipe",
                                                "HOME=/home/u", "XKIVRA_KEPT=1"};
  const auto installed = launch_plan(true, std::filesystem::path("/opt/Tavrin"), "/work/build/tavrin", environment);
  EXPECT_EQ(installed.argv, (std::vector<std::string>{"/opt/Tavrin/bin/tavrin", "app", "--labs"}));
  EXPECT_EQ(installed.environment,
            (std::vector<std::string>{"TAVRIN_AUDIO_FIXTURE=/a.wav", "HOME=/home/u", "XKIVRA_KEPT=1"}));
  const auto development = launch_plan(false, std::nullopt, "/work/build/tavrin", environment);
  EXPECT_EQ(development.argv, (std::vector<std::string>{"/work/build/tavrin", "app"}));
}

}  // namespace
}  // namespace tavrin::control::cli
