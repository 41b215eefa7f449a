#include "kivra_ui/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kivra/testing/harness.hpp"
#include "labs/labs.hpp"

namespace {

using namespace ::tavrin::kivra_ui::app;
using ::tavrin::labs::LABS_MASK;
using ::tavrin::labs::LabsMask;

bool has_scene(const AppDescription& d, const std::string& id) {
  return std::find(d.scenes.begin(), d.scenes.end(), id) != d.scenes.end();
}

TEST(AppDefinition, DesktopAndToolVariants) {
  const LabsMask saved = LABS_MASK.peek();
  const AppDescription desktop = desktop_app();
  EXPECT_EQ(desktop.name, "Tavrin");
  EXPECT_EQ(desktop.window, (Size{980, 760}));
  EXPECT_EQ(desktop.min_window, (Size{860, 560}));
  ASSERT_EQ(desktop.fonts.size(), 3u);
  EXPECT_EQ(desktop.fonts[2].family, "IBM Plex Mono");
  ASSERT_TRUE(desktop.stories.has_value());
  EXPECT_EQ(desktop.stories->title, "Tavrin window");
  EXPECT_EQ(desktop.stories->groups, (std::vector<std::string>{"Prototypes", "Window", "Linux & Windows"}));
  EXPECT_TRUE(desktop.playground);

  struct Row {
    const char* name;
    std::vector<std::string> args;
    bool labs_playground;
    bool playground;
    bool tooling;
  } rows[] = {
      {"plain", {}, true, false, false},
      {"playground asked for and on", {"--playground"}, true, true, false},
      {"playground asked for but off", {"--playground"}, false, false, false},
      {"listing scenes", {"--list-scenes"}, true, false, true},
      {"a snapshot", {"live", "--snap", "out.png"}, false, false, true},
      {"a video of the playground", {"--playground", "--video", "v.mp4"}, true, true, true},
  };
  for (const auto& row : rows) {
    LABS_MASK.store(row.labs_playground ? 1 | (LabsMask{1} << 3) : 1);
    const AppDescription d = tool_app(row.args);
    EXPECT_EQ(d.playground, row.playground) << row.name;
    EXPECT_EQ(d.stories.has_value(), row.playground) << row.name;
    EXPECT_EQ(d.tooling_run, row.tooling) << row.name;
    EXPECT_EQ(d.args, row.args) << row.name;
    EXPECT_EQ(d.scenes.size() > 2, row.playground) << row.name;  // the playground's stories, or the app's two
    EXPECT_TRUE(has_scene(d, "portal-mouse")) << row.name;
    EXPECT_TRUE(has_scene(d, "live")) << row.name;
    EXPECT_EQ(d.window, desktop.window) << row.name;
  }
  LABS_MASK.store(saved);
}

TEST(AppDefinition, TheMainWindowKeepsOneSizeDuringOnboarding) {
  struct Row {
    const char* name;
    bool complete, playground;
    std::pair<float, float> min;
    std::optional<std::pair<float, float>> max;
  };
  const Row rows[] = {
      {"onboarding", false, false, {980, 760}, std::pair(980.0f, 760.0f)},
      {"onboarding with the playground", false, true, {860, 560}, std::nullopt},
      {"onboarding done", true, false, {860, 560}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto app = desktop_kivra_app(row.complete, row.playground, true);
    EXPECT_EQ(app.description().title, "Tavrin");
    EXPECT_EQ(app.description().size_points, (kivra::app::SizePoints{980, 760}));
    EXPECT_EQ(app.window_options().min_size, row.min);
    EXPECT_EQ(app.window_options().max_size, row.max);
  }
  EXPECT_FALSE(desktop_kivra_app(true, false, false).window_options().opens_visible);
}

// The main window's plain scene goes the whole road a view goes: built, laid out over the window
// and painted into the display list the window draws.
TEST(AppDefinition, TheMainWindowPaintsItsPlainScene) {
  const auto app = desktop_kivra_app(true, false, true);
  ASSERT_NE(app.description().view, nullptr);
  kivra::testing::Harness<kivra::app::SceneState> harness(app.description().initial_state(), app.description().view,
                                                           980, 760);
  harness.advance(1.0 / 60);
  const auto& draws = harness.runtime().draw_list();
  ASSERT_GE(draws.size(), 3U);  // the background, the title bar and the content card
  // The background covers the window; the card fills what the title bar and the padding leave.
  EXPECT_EQ(draws[0].rect[2], 980.0F);
  EXPECT_EQ(draws[0].rect[3], 760.0F);
  const auto card = std::find_if(draws.begin(), draws.end(), [](const auto& d) { return d.radii[0] == 14.0F; });
  ASSERT_NE(card, draws.end());
  EXPECT_EQ(card->rect[1], 24.0F + 44.0F + 16.0F);
  EXPECT_EQ(card->rect[3], 760.0F - 2 * 24.0F - 44.0F - 16.0F);
}

}  // namespace
