#include "macos_kivra/windows.hpp"

#include <gtest/gtest.h>

#include "kivra/app/app.hpp"

namespace tavrin::macos_kivra {
namespace {

TEST(ShellWindows, TheInkOverlayLeavesCapturesUnlessOverlaysAreShown) {
  kivra::app::App app(kivra::app::MainWindow{"ink test"});
  struct Row {
    ShellOverlay overlay;
    bool excluded;
  };
  const Row rows[] = {{create_ink_overlay(app, false), true}, {create_ink_overlay(app, true), false}};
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
  auto first = std::make_shared<capture_host::sink::CapsuleSink>();
  auto second = std::make_shared<capture_host::sink::CapsuleSink>();
  std::weak_ptr<capture_host::sink::CapsuleSink> second_alive = second;
  EXPECT_TRUE(publish_capsule_sink(first));
  EXPECT_FALSE(publish_capsule_sink(std::move(second)));
  EXPECT_TRUE(second_alive.expired());
  EXPECT_EQ(capture_host::sink::capsule_sink(), first);
}

}  // namespace
}  // namespace tavrin::macos_kivra
