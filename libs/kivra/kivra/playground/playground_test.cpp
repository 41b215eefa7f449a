#include "kivra/playground/playground.hpp"

#include <gtest/gtest.h>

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
      {"no letters", "·/ -", ""},
      {"empty", "", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(open::slug(row.text), row.slug) << row.name;
}

TEST(PlaygroundForARun, MadeForAnAppThatOffersOneAndOpenedOnTheNamedEntry) {
  std::unique_ptr<Playground> none;
  ASSERT_TRUE(open_for_run(none, false, {"a"}, true, std::string("a"), std::nullopt));
  EXPECT_EQ(none, nullptr) << "an app without a playground";

  std::unique_ptr<Playground> shut;
  ASSERT_TRUE(open_for_run(shut, true, {"a", "b"}, false, std::nullopt, std::nullopt));
  ASSERT_NE(shut, nullptr);
  EXPECT_FALSE(shut->open) << "the run did not ask for it";
  EXPECT_FALSE(shut->app_window) << "no toggle shortcut in a tooling run";
  EXPECT_EQ(shut->entry_name(1), "b");

  std::unique_ptr<Playground> at_b;
  ASSERT_TRUE(open_for_run(at_b, true, {"a", "b"}, true, std::string("b"), std::string("2")));
  EXPECT_TRUE(at_b->open);
  EXPECT_EQ(at_b->selected, 1U);
  EXPECT_EQ(at_b->variant, "2");

  std::unique_ptr<Playground> first;
  ASSERT_TRUE(open_for_run(first, true, {"a", "b"}, true, std::nullopt, std::nullopt));
  EXPECT_TRUE(first->open);
  EXPECT_EQ(first->selected, 0U) << "without a name: the first entry";

  std::unique_ptr<Playground> unknown;
  const auto refused = open_for_run(unknown, true, {"a"}, true, std::string("zz"), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "--playground zz: no scene or story of that name");
}

}  // namespace
}  // namespace kivra::playground
