#include "marvex_capture/capture/targets.hpp"

#include <gtest/gtest.h>

#include "marvex_capture/capture/test_desktop.hpp"
#include "marvex_capture/frontmost.hpp"
#include "marvex_capture/screens.hpp"
#include "marvex_capture/test_sink.hpp"
#include "support/error_text.hpp"

namespace marvex_capture::capture {
namespace {

using testing::ScriptedDesktopTest;

constexpr std::string_view kTwoDisplays = R"({
  "displays": [{"id": 1, "x": 0, "y": 0, "width": 1280, "height": 800, "scale": 1},
               {"id": 2, "x": 1280, "y": 0, "width": 1280, "height": 800, "scale": 2}],
  "main": 1,
  "frontmost": {"pid": 4242, "name": "Editor", "bundle": "org.editor"},
  "windows": [{"id": 5, "x": 100, "y": 100, "width": 600, "height": 400, "title": "Notes", "owner": "Editor",
               "pid": 4242},
              {"id": 6, "x": 900, "y": 100, "width": 79, "height": 300, "title": "thin", "owner": "Editor",
               "pid": 4242},
              {"id": 7, "x": 300, "y": 0, "width": 300, "height": 300, "title": "menu", "owner": "Editor",
               "pid": 4242, "layer": 25},
              {"id": 8, "x": 1400, "y": 100, "width": 400, "height": 400,
               "title": "A title that runs on for fifty characters in all!", "owner": "Reader", "pid": 99}]
})";

class CaptureTargets : public ScriptedDesktopTest {};

TEST_F(CaptureTargets, DisplaysAtPointsAndRectangles) {
  install(kTwoDisplays);
  const auto screens = screens::displays();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1].scale, 2);
  struct Case {
    double x, y;
    std::size_t index;
  };
  // A right or bottom edge belongs to the next display; off every display, the nearest one.
  for (const auto& c : std::vector<Case>{{0, 0, 0}, {1279.5, 10, 0}, {1280, 10, 1}, {3000, 10, 1}, {-50, 900, 0}}) {
    EXPECT_EQ(screens::index_at(screens, c.x, c.y), c.index) << c.x << "," << c.y;
  }
  EXPECT_EQ(screens::index_for_rect(screens, {1200, 0, 200, 100}), 1u);
  EXPECT_EQ(screens::index_at({}, 0, 0), std::nullopt);
  EXPECT_EQ(pick_display({{0, 0, 1280, 800}, {1280, 0, 1280, 800}}, std::pair{1300.0, 5.0}, std::nullopt), 1u);
  EXPECT_EQ(pick_display({{0, 0, 1280, 800}}, std::nullopt, std::nullopt), 0u);
}

TEST_F(CaptureTargets, ADisplayModeWithFewerPixelsThanPointsIsTakenAsScaleTwo) {
  install(R"({"displays": [{"id": 3, "width": 1440, "height": 900, "pixel_width": 720}]})");
  EXPECT_EQ(screens::displays().at(0).scale, 2);
}

TEST_F(CaptureTargets, RegionsGrowToThirtyTwoPointsAndStayOnTheirDisplay) {
  install(R"({"displays": [{"id": 1, "width": 1280, "height": 800, "scale": 1}], "main": 1})");
  const auto inside = region_target({}, 1275, 795, 10, 10);
  EXPECT_EQ(inside.frame, (model::TargetFrame{1248, 768, 32, 32, 1}));
  EXPECT_EQ(inside.mode, model::CaptureMode::region);

  install(R"({"displays": [], "main": 7})");
  const auto nowhere = region_target({}, 5000, 6000, 10, 10);
  EXPECT_EQ(nowhere.frame, (model::TargetFrame{5000, 6000, 32, 32, 2}));
  EXPECT_EQ(nowhere.display_id, 7u);
}

TEST_F(CaptureTargets, DiscoveryFallsBackToTheDisplayListAndThenToADefaultDisplay) {
  install(R"({"displays": [{"id": 1, "width": 1280, "height": 800, "scale": 1}], "main": 1,
             "frontmost": {"pid": 4242, "name": "Editor"}, "fail": {"content": true}})");
  const auto listed = platform::discover_target_at(std::nullopt, std::pair{10.0, 10.0});
  EXPECT_EQ(listed.mode, model::CaptureMode::display);
  EXPECT_EQ(listed.frame, (model::TargetFrame{0, 0, 1280, 800, 1}));
  EXPECT_EQ(listed.app, "Editor");

  install(R"({"displays": [], "main": 4})");
  const auto none = platform::discover_target_at(std::nullopt, std::nullopt);
  EXPECT_EQ(none.frame, (model::TargetFrame{0, 0, 1440, 900, 2}));
  EXPECT_EQ(none.display_id, 4u);

  install(kTwoDisplays);
  const auto second = platform::discover_target_at(std::nullopt, std::pair{1500.0, 300.0});
  EXPECT_EQ(second.display_id, 2u);
  EXPECT_EQ(second.frame.scale, 2);
  EXPECT_EQ(second.window_title, "Notes");  // the front application's front window
}

TEST_F(CaptureTargets, SelectableWindowsAndResolvingRequests) {
  install(kTwoDisplays);
  const auto windows = platform::list_selectable_windows();
  ASSERT_EQ(windows.size(), 2u);  // neither the thin window nor the menu
  EXPECT_EQ(windows[0].window_id, 5u);
  EXPECT_EQ(windows[1].window_title, "A title that runs on for fifty characters i…");
  EXPECT_EQ(windows[1].display_id, 2u);

  EXPECT_EQ(support::as_text(platform::resolve_target(platform::WindowTarget{6})),
            std::unexpected(std::string("the window closed")));
  EXPECT_EQ(platform::resolve_target(platform::DefaultTarget{}).value(), std::nullopt);
  const auto region = platform::resolve_target(platform::RegionTarget{200, 200, 100, 100});
  ASSERT_TRUE(region && *region);
  EXPECT_EQ((*region)->window_title, "Notes");
}

TEST_F(CaptureTargets, TheOwnAppInFrontGivesTheLastExternalApp) {
  install(R"({"frontmost": {"pid": 4242, "name": "Editor"}, "windows": [{"id": 1, "width": 500, "height": 500,
             "owner": "Editor", "pid": 4242}]})");
  EXPECT_EQ(platform::frontmost_app_info()->name, "Editor");
  desktop_->edit([&](scripted::Script& s) {
    s.frontmost = platform::AppInfo{::getpid(), "tavrin", std::nullopt};
  });
  const auto front = platform::frontmost_app_info();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, 4242);
  EXPECT_EQ(platform::frontmost_external_pid(), 4242);

  // The application with the keyboard focus stands in for the front one when it shows a window.
  install(R"({"frontmost": {"pid": 4242, "name": "Editor"}, "focused": 99,
             "windows": [{"id": 2, "width": 300, "height": 200, "owner": "Reader", "pid": 99}]})");
  EXPECT_EQ(platform::frontmost_app_info()->name, "Reader");
  EXPECT_EQ(platform::frontmost_external_pid(), 99);
}

TEST_F(CaptureTargets, TheUsersAppIsBroughtBackAndOwnWindowsAreFound) {
  install(R"({"frontmost": {"pid": 4242, "name": "Editor"}})");
  platform::ensure_external_app_active();  // remembers the external front app
  desktop_->edit([](scripted::Script& s) { s.frontmost = platform::AppInfo{::getpid(), "tavrin", std::nullopt}; });
  platform::ensure_external_app_active();
  EXPECT_EQ(desktop_->calls().activations, (std::vector<std::int32_t>{4242}));

  const std::int32_t own = 77;
  const auto window = [](std::uint32_t id, std::int32_t layer, std::int32_t pid) {
    platform::ShareableWindow w;
    w.id = id, w.layer = layer, w.pid = pid;
    return w;
  };
  const std::vector<platform::ShareableWindow> windows = {window(1, 0, own), window(2, 3, own), window(3, 0, 5)};
  const auto ids = [](const std::vector<platform::ShareableWindow>& found) {
    std::vector<std::uint32_t> out;
    for (const auto& w : found) out.push_back(w.id);
    return out;
  };
  EXPECT_EQ(ids(platform::own_shareable_windows(windows, {3}, true, own)), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(ids(platform::own_shareable_windows(windows, {3}, false, own)), (std::vector<std::uint32_t>{3}));
}

TEST_F(CaptureTargets, ScreenAccessProbesAtMostOnceInTwoSeconds) {
  auto& sink = log::testing::recording_sink();
  install(R"({"displays": [{"id": 1, "width": 1280, "height": 800}], "fail": {"preflight": true}})");
  sink.take();
  EXPECT_FALSE(platform::screen_capture_usable(false));
  EXPECT_TRUE(platform::screen_capture_usable(true));
  EXPECT_TRUE(platform::screen_capture_usable(false));  // remembered for the process
  auto lines = sink.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("screen probe after a grant, without relaunching: captured 64x40 in ")) << lines[0];

  install(R"({"displays": [{"id": 1, "width": 1280, "height": 800}], "fail": {"preflight": true, "screenshot": true}})");
  EXPECT_FALSE(platform::screen_capture_usable(true));
  EXPECT_FALSE(platform::screen_capture_usable(true));
  EXPECT_EQ(desktop_->calls().screenshots.size(), 1u);
  EXPECT_EQ(sink.take().size(), 1u);
}

TEST(TerminalNames, AnAppsNameOrIdNamesATerminalInAnyCase) {
  struct Case {
    const char* name;
    bool terminal;
  };
  const Case cases[] = {{"foot", true},           {"org.gnome.Terminal", true}, {"Alacritty", true},
                        {"org.kde.konsole", true}, {"kitty", true},             {"XTerm", true},
                        {"firefox", false},       {"org.gnome.gedit", false},  {"", false}};
  for (const auto& c : cases) EXPECT_EQ(names_terminal(c.name), c.terminal) << c.name;
}

}  // namespace
}  // namespace marvex_capture::capture
