// `tavrin app -- --list-scenes` on a machine with a screen: the headless variant's scenes are
// listed and the run ends without a window of its own ever showing on that screen.

#include <gtest/gtest.h>

#include "support/map_watch.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

// Named, since the build joins the test files into one unit.
namespace scene_list_e2e {
namespace {

TEST(SceneList, ListingTheScenesUnderAScreenMapsNoWindow) {
  x11test::Xvfb server({"-screen", "0", "1440x900x24"});
  if (!server.ok()) GTEST_SKIP() << server.why();
  x11test::MapWatch watch(server.display());
  ASSERT_TRUE(watch.ok());
  support::TempDir data;
  auto launch = tavrin_launch(data.path(), {"app", "--", "--list-scenes"});
  launch.env["DISPLAY"] = server.display();
  launch.unset_env.push_back("WAYLAND_DISPLAY");
  // A sanitizer build's start on a busy machine: generous, never a timing bound.
  launch.timeout = std::chrono::minutes(4);
  const auto run = support::run(launch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "live\nportal-mouse\n");
  EXPECT_EQ(watch.mapped(), 0) << "no window was shown on the screen";

  // The watch does see a window that another client shows.
  support::TempDir folder;
  x11test::TitledWindowProcess other(folder.path().string(), "other-app", "Other app");
  if (!other.ok()) GTEST_SKIP() << other.why();
  EXPECT_TRUE(x11test::eventually([&] { return watch.mapped() > 0; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace scene_list_e2e
