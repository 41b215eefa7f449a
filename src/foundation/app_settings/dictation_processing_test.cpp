#include "app_settings/dictation_processing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"

namespace tavrin::app_settings {
namespace {

using base::json::parse;
using base::json::read_text;
using base::json::read_value;
using dictation_processing::migrate_replace_words;

constexpr const char* kAppRulesGone = "app rules are gone: their own Replace words pairs were dropped";

TEST(RetiredProcessing, ReadsObjectAndArrayForms) {
  auto full = read_text<RetiredProcessing>(R"({
    "default_mode": {"replacements": [{"matched_phrase": "a", "output": "b"}],
                     "post_processing": {"enabled": true, "engine": "cursor", "agent_model": " m ",
                                         "agent_effort": "", "extra": 1}},
    "modes": [{"app": "com.example", "replacements": [], "post_processing": null}]
  })");
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(full->default_mode.replacements, (std::vector<TextReplacement>{{"a", "b"}}));
  EXPECT_EQ(full->default_mode.post_processing, (RetiredRewrite{true, "cursor", " m ", ""}));
  ASSERT_EQ(full->modes.size(), 1u);
  EXPECT_EQ(full->modes[0], RetiredMode{});

  for (const char* json : {"{}", "[]", "[[[], null], []]", R"({"default_mode": {"post_processing": null}})"}) {
    EXPECT_EQ(read_text<RetiredProcessing>(json).value(), RetiredProcessing{}) << json;
  }
  auto rewrite = read_text<RetiredRewrite>(R"([true, null, "m"])");
  EXPECT_EQ(rewrite.value(), (RetiredRewrite{true, std::nullopt, "m", std::nullopt}));
}

TEST(RetiredProcessing, UnreadableValues) {
  const struct {
    const char* json;
    const char* error;  // read from text
    const char* path;
  } cases[] = {
      {"null", "invalid type: null, expected struct RetiredProcessing at line 1 column 4", "."},
      {R"({"default_mode": null})", "invalid type: null, expected struct RetiredMode at line 1 column 21",
       "default_mode"},
      {R"({"modes": {}})", "invalid type: map, expected a sequence at line 1 column 10", "modes"},
      {R"({"modes": null})", "invalid type: null, expected a sequence at line 1 column 14", "modes"},
      {R"({"modes": [], "modes": []})", "duplicate field `modes` at line 1 column 21", "."},
      {R"({"default_mode": {"post_processing": {"enabled": null}}})",
       "invalid type: null, expected a boolean at line 1 column 53", "default_mode.post_processing.enabled"},
      {R"({"default_mode": {"post_processing": 1}})",
       "invalid type: integer `1`, expected struct RetiredRewrite at line 1 column 38",
       "default_mode.post_processing"},
      {R"([{}, [], 3])", "trailing characters at line 1 column 10", "."},
  };
  for (const auto& c : cases) {
    auto got = read_text<RetiredProcessing>(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().text(), c.error) << c.json;
    EXPECT_EQ(got.error().path_text(), c.path) << c.json;
  }
  EXPECT_EQ(read_value<RetiredProcessing>(parse("[{}, [], 3]").value()).error().text(),
            "invalid length 3, expected fewer elements in array");
}

TEST(RetiredProcessing, EngineNames) {
  EXPECT_EQ(engine_agent("claude"), Agent::claude);
  EXPECT_EQ(engine_agent("rozodedu_agent"), Agent::rozodedu);
  EXPECT_EQ(engine_agent("cursor"), Agent::cursor);
  EXPECT_EQ(engine_agent("rozodedu"), std::nullopt);  // the RozoDedu server
  EXPECT_EQ(engine_agent("Claude"), std::nullopt);
  EXPECT_EQ(engine_agent(std::nullopt), std::nullopt);
}

std::vector<TextReplacement> pairs(std::initializer_list<TextReplacement> list) { return list; }

RetiredMode mode_with(std::vector<TextReplacement> replacements) {
  return RetiredMode{std::move(replacements), std::nullopt};
}

TEST(ReplaceWordsMigration, CarriesTheDefaultModeOrTheOlderList) {
  const struct {
    const char* name;
    std::vector<TextReplacement> default_pairs;
    std::vector<TextReplacement> legacy;
    std::vector<TextReplacement> before;
    std::vector<TextReplacement> after;
  } cases[] = {
      {"one pair moved", pairs({{"gpt", "GPT"}}), {}, {}, pairs({{"gpt", "GPT"}})},
      {"the same pair is not added twice; another output is", pairs({{"a", "1"}, {"a", "2"}}), {},
       pairs({{"a", "1"}}), pairs({{"a", "1"}, {"a", "2"}})},
      {"blank phrases stay behind, spaced ones move unchanged",
       pairs({{"   ", "x"}, {"", "y"}, {" word ", "W"}}), {}, {}, pairs({{" word ", "W"}})},
      {"two identical pairs end up once", pairs({{"a", "b"}, {"a", "b"}}), {}, {}, pairs({{"a", "b"}})},
      {"older list when the default mode has none", {},
       pairs({{"one", "1"}, {" \t", "blank"}, {"two", "2"}}), pairs({{"zero", "0"}}),
       pairs({{"zero", "0"}, {"one", "1"}, {"two", "2"}})},
      {"older list dropped when the default mode has pairs", pairs({{"a", "b"}}), pairs({{"c", "d"}}), {},
       pairs({{"a", "b"}})},
      {"a default mode of blank pairs still wins over the older list", pairs({{" ", "x"}}),
       pairs({{"c", "d"}}), {}, {}},
  };
  for (const auto& c : cases) {
    RetiredProcessing retired;
    retired.default_mode.replacements = c.default_pairs;
    auto replacements = c.before;
    std::vector<std::string> migrations{"history-keep-forever", "meetings-own-agent"};
    migrate_replace_words(retired, c.legacy, replacements, migrations);
    EXPECT_EQ(replacements, c.after) << c.name;
    EXPECT_EQ(migrations, (std::vector<std::string>{"history-keep-forever", "meetings-own-agent",
                                                    "replace-words-in-general"}))
        << c.name;
  }
}

TEST(ReplaceWordsMigration, AppRulePairsAreDroppedAndCounted) {
  base::log::Capture capture;
  RetiredProcessing retired;
  retired.modes = {mode_with(pairs({{"a", "1"}, {"b", "2"}})), mode_with(pairs({{"  ", "x"}})),
                   mode_with({})};
  std::vector<TextReplacement> replacements;
  std::vector<std::string> migrations;
  migrate_replace_words(retired, {}, replacements, migrations);
  EXPECT_TRUE(replacements.empty());
  auto events = capture.find(kAppRulesGone);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, base::log::Level::info);
  EXPECT_EQ(events[0].target, "tavrin::app_settings::dictation_processing");
  EXPECT_EQ(events[0].field("rules"), "1");
  EXPECT_EQ(events[0].field("pairs"), "2");

  // Rules without pairs of their own log nothing.
  base::log::Capture quiet;
  RetiredProcessing empty_rules;
  empty_rules.modes = {mode_with({}), mode_with(pairs({{"", ""}}))};
  migrations.clear();
  migrate_replace_words(empty_rules, {}, replacements, migrations);
  EXPECT_TRUE(quiet.find(kAppRulesGone).empty());
}

TEST(ReplaceWordsMigration, DoneBeforeMovesNothing) {
  base::log::Capture capture;
  RetiredProcessing retired;
  retired.default_mode.replacements = pairs({{"a", "b"}});
  retired.modes = {mode_with(pairs({{"c", "d"}}))};
  std::vector<TextReplacement> replacements;
  std::vector<std::string> migrations{"replace-words-in-general"};
  migrate_replace_words(retired, pairs({{"e", "f"}}), replacements, migrations);
  EXPECT_TRUE(replacements.empty());
  EXPECT_EQ(migrations.size(), 1u);
  EXPECT_TRUE(capture.events().empty());
}

}  // namespace
}  // namespace tavrin::app_settings
