// The playground's names, its gate and its panel widths, over the demo app's entries.

#include "kivra/playground/playground.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "kivra/playground/demo_test.hpp"
#include "kivra/playground/tree.hpp"

namespace kivra::playground {
namespace {

TEST(PlaygroundSlug, NamesBecomeLowerCaseWordsJoinedByDashes) {
  struct Row {
    const char* name;
    const char* text;
    const char* slug;
  } rows[] = {
      {"a path", "Window/General/Settings", "window-general-settings"},
      {"a page name", "Transcription picker", "transcription-picker"},
      {"dashes at both ends", "--HUD--", "hud"},
      {"blanks and punctuation", "  Left Option shortcut!", "left-option-shortcut"},
      {"a run of others", "a -- b", "a-b"},
      {"letters beyond ASCII", "Ünï 2", "ünï-2"},
      {"full lower-casing", "İ", "i\xcc\x87"},
      {"no letters", "!!", ""},
      {"empty", "", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(open::slug(row.text), row.slug) << row.name;
}

TEST(PlaygroundNames, TheGateSplitAndStageKeys) {
  const char* saved = std::getenv("KIVRA_PLAYGROUND");
  const std::string kept = saved != nullptr ? saved : "";
  ::unsetenv("KIVRA_PLAYGROUND");
  EXPECT_TRUE(offered_by_env()) << "unset";
  for (const char* value : {"", "1", "yes", "0 ", "00", "\xff"}) {
    ::setenv("KIVRA_PLAYGROUND", value, 1);
    EXPECT_FALSE(hidden_by_env()) << '"' << value << '"';
  }
  ::setenv("KIVRA_PLAYGROUND", "0", 1);
  EXPECT_TRUE(hidden_by_env());
  EXPECT_FALSE(offered_by_env());
  if (saved != nullptr) {
    ::setenv("KIVRA_PLAYGROUND", kept.c_str(), 1);
  } else {
    ::unsetenv("KIVRA_PLAYGROUND");
  }

  using Pair = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(split("a/b/c", "Pages"), (Pair{"a/b", "c"}));
  EXPECT_EQ(split("/x", "Pages"), (Pair{"", "x"}));
  EXPECT_EQ(split("x/", "Pages"), (Pair{"x", ""}));
  EXPECT_EQ(split("HUD", "Scenes"), (Pair{"Scenes", "HUD"}));

  for (const char* key : {"playground-stage-0", "playground-stage-007", "playground-stage-+5", "playground-stage-12"}) {
    EXPECT_TRUE(is_stage(key)) << key;
  }
  for (const char* key : {"playground-stage-", "playground-stage-+", "playground-stage--1", "playground-stage-4294967296",
                          "playground-stage-1x", "playground-stage"}) {
    EXPECT_FALSE(is_stage(key)) << key;
  }
}

TEST(PlaygroundNames, FindTriesWholeNamesAndLeavesThenFoldedThenSlugs) {
  demo::App real;
  auto pg = demo::make(real, std::make_shared<demo::Made>());
  EXPECT_EQ(pg->find("settings", pg->order), 2U) << "the story's leaf, case folded, before the scene";
  EXPECT_EQ(pg->find("Settings", {0, 2}), 0U) << "an exact leaf in candidate order";
  EXPECT_EQ(pg->find("window-general-settings", pg->order), 2U);
  EXPECT_EQ(pg->find("CONTROLS/buttons/primary", pg->order), 4U);
  EXPECT_EQ(pg->find("nope", pg->order), std::nullopt);

  PlaygroundSpec two;
  two.add(Story<demo::Card>::make("A/x", {}));
  two.add(Story<demo::Card>::make("B/x", {}));
  auto twins = Playground::make(std::move(two), {}, false);
  EXPECT_EQ(twins->find("x", twins->order), 0U);
  EXPECT_EQ(twins->find("x", {1, 0}), 1U);

  EXPECT_DEATH((void)pg->find("x", {7}), "beyond its 7 entries");
  EXPECT_DEATH((void)tree::group_of(*pg, 9), "beyond its 7 entries");
}

TEST(PlaygroundNames, AnUnknownSceneIsReportedAndTheRestBuilds) {
  auto s = demo::spec(std::make_shared<demo::Made>());
  s.triggers.push_back({"Nope", nullptr, U'x'});
  s.scene_variants.push_back({"hud", "Big", nullptr});  // found by its leaf, folded
  ::testing::internal::CaptureStderr();
  auto pg = Playground::make(std::move(s), demo::window(std::make_shared<demo::Made>()), false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kivra: the playground has a trigger, side column or stage for \"Nope\", which isn't one of AppSpec::scenes\n");
  EXPECT_EQ(pg->triggers.size(), 2U);
  ASSERT_EQ(pg->side_columns.size(), 3U);
  EXPECT_EQ(pg->side_columns[1].scene, 1U);
  EXPECT_EQ(pg->variant_names(1), std::vector<std::string>{"Big"});
  EXPECT_EQ(pg->order, (std::vector<std::uint32_t>{2, 3, 6, 4, 0, 1, 5}));
  EXPECT_EQ(pg->current, 2U) << "the first of the display order";
}

TEST(PlaygroundNames, AStoryDerivedFromAnotherAppStateStopsAtRegistration) {
  struct Other {};
  PlaygroundSpec s = PlaygroundSpec::for_state<demo::App>();
  EXPECT_DEATH(s.add(Story<demo::Card>::from_real<Other>("Window/Foreign", [](const Other&) { return demo::Card{}; })),
               "Story::from_real\\(\"Window/Foreign\"\\) derives from another app state than this playground's");
}

TEST(PlaygroundWidths, SetWidthsClampsRoundsAndIgnoresWhatIsNoWidth) {
  struct Row {
    float sidebar, side, want_sidebar, want_side;
  } rows[] = {
      {100, 1000, 150, 560},
      {300.5F, 200.4F, 301, 200},
      {0, std::nanf(""), 200, 264},
      {-5, INFINITY, 200, 264},
  };
  for (const Row& r : rows) {
    Controls c;
    c.set_widths(r.sidebar, r.side);
    EXPECT_EQ(c.sidebar_w, r.want_sidebar) << r.sidebar;
    EXPECT_EQ(c.side_w, r.want_side) << r.side;
  }
  using Pair = std::pair<float, float>;
  EXPECT_EQ(widths::clamp_pair(200, 264, 800), (Pair{200, 264}));
  EXPECT_EQ(widths::clamp_pair(200, 264, 500), (Pair{150, 180}));
  EXPECT_EQ(widths::clamp_pair(600, 600, 3000), (Pair{520, 560}));
  EXPECT_EQ(widths::clamp_pair(600, 600, std::nanf("")), (Pair{150, 180}));
}

// A story with a stage size of its own asks for a window that shows it whole beside the sidebar
// and the side column (200 + 264 + 2 points of them at their default widths), grown only on the
// sides where the window falls short; a story without one, or one that fits, asks nothing. The
// entry asked about is the one shown, or before the first step the one the run's opening queued.
TEST(PlaygroundWidths, AStorysDeclaredStageGrowsTheWindowUntilItShowsWhole) {
  PlaygroundSpec s = PlaygroundSpec::for_state<demo::App>();
  s.add(Story<demo::Card>::make("Window/Wide", [] { return demo::Card{}; }).with_size(980, 760));
  s.add(Story<demo::Card>::make("Window/Small", [] { return demo::Card{}; }).with_size(300, 200));
  s.add(Story<demo::Card>::make("Window/Free", [] { return demo::Card{}; }));
  auto pg = Playground::make(std::move(s), {}, false);
  const auto id = [&](std::string_view name) { return *pg->find(name, pg->order); };
  using Size = std::optional<std::pair<float, float>>;
  struct Row {
    const char* story;
    std::pair<float, float> window;
    Size wanted;
  } rows[] = {
      {"Wide", {980, 760}, Size({1446, 760})},
      {"Wide", {980, 600}, Size({1446, 760})},
      {"Wide", {1600, 900}, std::nullopt},
      {"Small", {980, 760}, std::nullopt},
      {"Small", {600, 150}, Size({766, 200})},
      {"Free", {980, 760}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.story) + " in " + std::to_string(r.window.first) + " x " + std::to_string(r.window.second));
    EXPECT_EQ(pg->window_for_stage(id(r.story), r.window), r.wanted);
  }

  EXPECT_EQ(pg->entry_to_show(), std::nullopt) << "closed, nothing queued";
  pg->pending.push_back(Request::open("Wide"));
  EXPECT_EQ(pg->entry_to_show(), id("Wide")) << "the run's queued opening";
  el::tx::Tx tx;
  (void)pg->step(tx, 0);
  ASSERT_TRUE(pg->open);
  EXPECT_EQ(pg->entry_to_show(), pg->current);
  EXPECT_EQ(pg->current, id("Wide"));
}

}  // namespace
}  // namespace kivra::playground
