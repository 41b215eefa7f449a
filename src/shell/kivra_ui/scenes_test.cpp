#include "kivra_ui/scenes.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tavrin::kivra_ui::scenes {
namespace {

TEST(PlaygroundStories, TheShippedRegistryInTableOrder) {
  const auto& stories = playground_stories();
  ASSERT_EQ(stories.size(), STORY_COUNT);
  for (std::size_t i = 0; i < STORY_COUNT; ++i) EXPECT_EQ(stories[i].title, STORY_ORDER[i].title);
  EXPECT_EQ(&playground_stories(), &stories) << "built once";
  std::set<std::string_view> ids, titles;
  for (const auto& row : STORY_ORDER) {
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_TRUE(titles.insert(row.title).second) << row.title;
  }
  EXPECT_EQ(STORY_ORDER[17].id, "shortcut-row");
  EXPECT_EQ(STORY_ORDER[33].title, "Window/Shortcut mode/Key");
}

TEST(PlaygroundStories, UnlistedIdsComeLastInRegistryOrder) {
  const SceneEntry registry[] = {{"zeta"}, {"history"}, {"live"}, {"alpha"}, {"mac-settings"}};
  const auto stories = order_stories(registry);
  ASSERT_EQ(stories.size(), 4U);
  EXPECT_EQ(stories[0].title, "Window/General/Settings");
  EXPECT_EQ(stories[1].title, "Window/History/History");
  EXPECT_EQ(stories[2].title, "zeta");
  EXPECT_EQ(stories[3].title, "alpha");
  EXPECT_EQ(story_position("live"), 126U);
  EXPECT_EQ(story_position("windows-onboarding-microphone"), 125U);
}

}  // namespace
}  // namespace tavrin::kivra_ui::scenes
