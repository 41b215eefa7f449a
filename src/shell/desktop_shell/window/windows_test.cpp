#include "desktop_shell/window/windows.hpp"

#include <gtest/gtest.h>

#include "kivra/app/app.hpp"

namespace tavrin::desktop_shell::inline window {
namespace {

TEST(ShellWindows, TheInkOverlayLeavesCapturesUnlessOverlaysAreShown) {
  kivra::app::App app(kivra::app::MainWindow{"ink test"});
  auto pen_and_ink = std::make_shared<capture_host::PenAndInk>();
  struct Row {
    ShellOverlay overlay;
    bool excluded;
  };
  const Row rows[] = {{create_ink_overlay(app, false, pen_and_ink), true}, {create_ink_overlay(app, true, pen_and_ink), false}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.overlay.name, "Tavrin ink");
    EXPECT_EQ(row.overlay.width, 1440);
    EXPECT_EQ(row.overlay.height, 900);
    EXPECT_EQ(row.overlay.capture_excluded, row.excluded);
    // The app hosts it, and it has no window before the app runs.
    auto handle = row.overlay.handle;
    handle.show();
    EXPECT_EQ(handle.status(), kivra::overlay::WindowStatus{});
    EXPECT_EQ(handle.window_state(), 0);
  }
}

TEST(ShellWindows, ASecondCapsuleSinkIsReleased) {
  capture_host::PenAndInk pen_and_ink;
  auto first = std::make_shared<capture_host::sink::CapsuleSink>();
  auto second = std::make_shared<capture_host::sink::CapsuleSink>();
  std::weak_ptr<capture_host::sink::CapsuleSink> second_alive = second;
  EXPECT_TRUE(publish_capsule_sink(pen_and_ink, first));
  EXPECT_FALSE(publish_capsule_sink(pen_and_ink, std::move(second)));
  EXPECT_TRUE(second_alive.expired());
  EXPECT_EQ(pen_and_ink.capsule_sink.capsule_sink(), first);
}

}  // namespace
}  // namespace tavrin::desktop_shell::window
