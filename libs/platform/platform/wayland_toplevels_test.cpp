// The foreign-toplevel list against a real headless sway with two outputs: each native window's
// title and app id, which one is activated, and the output it shows on, as the focus moves.

#include "platform/wayland_toplevels.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/sway_test.hpp"
#include "support/wayland_desktop.hpp"

namespace platform::wayland_toplevels {
namespace {

using namespace std::chrono_literals;

class WaylandToplevelsOnSway : public waylandtest::OnSway {
 protected:
  bool sway(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"swaymsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    return desktop_->run(argv).status == 0;
  }
  // The activated window once it has `title` and the compositor has named an output it is on:
  // wlroots may name the outputs in a later batch of events than the title and the state.
  std::optional<Window> active_titled(Toplevels& list, const std::string& title) {
    std::optional<Window> active;
    if (!support::eventually([&] { return (active = list.active()) && active->title == title && !active->outputs.empty(); }, 30s))
      return list.active();
    return active;
  }

};

TEST_F(WaylandToplevelsOnSway, NamesTheActivatedWindowAndItsOutputAsTheFocusMoves) {
  // The list is made before the second output is plugged in: the output it learns of later names
  // the windows on it too.
  const auto list = Toplevels::shared();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(sway({"create_output"}));
  ASSERT_TRUE(sway({"output", "HEADLESS-2", "resolution", "1280x800", "position", "1280", "0"}));
  ASSERT_TRUE(sway({"focus", "output", "HEADLESS-2"}));
  waylandtest::NativeWindow second(*desktop_, "on the second output", "336699");
  if (!second.ok()) GTEST_SKIP() << second.why();

  EXPECT_EQ(Toplevels::shared(), list) << "one list for the process";
  auto active = active_titled(*list, "on the second output");
  ASSERT_TRUE(active);
  ASSERT_EQ(active->title, "on the second output");
  EXPECT_NE(active->app_id.find("native"), std::string::npos) << active->app_id;
  ASSERT_EQ(active->outputs.size(), 1U) << active->title;
  const OutputPlace on_second = active->outputs.front();
  EXPECT_EQ(on_second.name, "HEADLESS-2");
  EXPECT_EQ(on_second.width, 1280);

  ASSERT_TRUE(sway({"focus", "output", "HEADLESS-1"}));
  waylandtest::NativeWindow first(*desktop_, "on the first output", "993366");
  ASSERT_TRUE(first.ok()) << first.why();
  active = active_titled(*list, "on the first output");
  ASSERT_TRUE(active);
  ASSERT_EQ(active->title, "on the first output");
  ASSERT_EQ(active->outputs.size(), 1U);
  EXPECT_EQ(active->outputs.front().name, "HEADLESS-1");

  // Both windows are listed; the one that lost the focus is no longer activated.
  const auto windows = list->windows();
  ASSERT_TRUE(windows);
  std::size_t seen = 0;
  for (const Window& w : *windows) {
    if (w.title == "on the second output") {
      ++seen;
      EXPECT_FALSE(w.activated);
      EXPECT_EQ(w.outputs, std::vector<OutputPlace>{on_second});
    }
    if (w.title == "on the first output") {
      ++seen;
      EXPECT_TRUE(w.activated);
    }
  }
  EXPECT_EQ(seen, 2U);
}

}  // namespace
}  // namespace platform::wayland_toplevels
