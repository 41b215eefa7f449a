#include "desktop_shell/window/window_story.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/log.hpp"

namespace tavrin::desktop_shell::inline window {
namespace {

struct FakeTransaction final : PlaygroundTransaction {
  std::vector<std::string> opened;
  int replays = 0;
  void open_playground_at(std::string_view story, const std::optional<std::string>& variant) override {
    opened.push_back(std::string(story) + "/" + variant.value_or(""));
  }
  void replay_playground() override { ++replays; }
};

TEST(WindowStory, TheUpdateOpensTheStoryOnlyWithThePlaygroundOn) {
  {
    FakeTransaction tx;
    base::log::Capture logs("info");
    EXPECT_TRUE(open_window_story({"hud", "dark", true}, tx, false));
    EXPECT_TRUE(tx.opened.empty());
    EXPECT_EQ(tx.replays, 0);
    const auto warned = logs.find("tavrin window story opened only the window");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, base::log::Level::warn);
    EXPECT_EQ(warned[0].field("story"), "hud");
    EXPECT_EQ(warned[0].field("why"), std::string(kPlaygroundInLabs));
    EXPECT_TRUE(logs.find("opened a playground story").empty());
  }
  struct Case {
    WindowStoryRequest request;
    std::string opened;
    int replays;
  };
  const Case cases[] = {{{"hud", "dark", true}, "hud/dark", 1}, {{"hud", std::nullopt, false}, "hud/", 0}};
  for (const auto& c : cases) {
    FakeTransaction tx;
    base::log::Capture logs("info");
    EXPECT_TRUE(open_window_story(c.request, tx, true));
    EXPECT_EQ(tx.opened, std::vector<std::string>{c.opened});
    EXPECT_EQ(tx.replays, c.replays) << c.opened;
    EXPECT_EQ(logs.find("opened a playground story").size(), 1u);
    EXPECT_TRUE(logs.find("tavrin window story opened only the window").empty());
  }
}

}  // namespace
}  // namespace tavrin::desktop_shell::window
