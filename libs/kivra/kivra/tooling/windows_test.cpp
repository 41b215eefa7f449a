#include "kivra/tooling/windows.hpp"

#include <gtest/gtest.h>

#include "kivra/window/fake_hosts_test.hpp"

namespace kivra::tooling {
namespace {

using window::testing::FakeSpec;

TEST(WindowSpecs, FlattenPutsEachSpecificationBeforeItsChildren) {
  auto state = std::make_shared<window::testing::FakeHostState>();
  auto main = std::make_unique<FakeSpec>("main", state);
  auto settings = std::make_unique<FakeSpec>("settings", state);
  settings->children_.push_back(std::make_unique<FakeSpec>("about", state));
  main->children_.push_back(std::move(settings));
  main->children_.push_back(std::make_unique<FakeSpec>("help", state));
  windows::SpecList specs;
  specs.push_back(std::move(main));
  specs.push_back(std::make_unique<FakeSpec>("hud", state));
  const auto flat = flatten_specs(std::move(specs));
  std::vector<std::string> keys;
  for (const auto& s : flat) keys.push_back(s->key());
  EXPECT_EQ(keys, (std::vector<std::string>{"main", "settings", "about", "help", "hud"}));
  EXPECT_FALSE(check_window_keys(flat));
}

windows::SpecList three_windows() {
  auto state = std::make_shared<window::testing::FakeHostState>();
  auto main = std::make_unique<FakeSpec>("main", state);
  main->children_.push_back(std::make_unique<FakeSpec>("settings", state));
  windows::SpecList specs;
  specs.push_back(std::move(main));
  specs.push_back(std::make_unique<FakeSpec>("hud", state));
  return specs;
}

TEST(WindowRunner, ListsEveryWindowMainFirstAndRunsTheChosenOneHeadless) {
  args::Args list;
  list.list_windows = true;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(headless_window(three_windows(), list, false));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "main\nsettings\nhud\n");

  args::Args chosen;
  chosen.snap = "s.png";
  chosen.window = "settings";
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(headless_window(three_windows(), chosen, false));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("\"window\":\"settings\""), std::string::npos);

  auto none = headless_window({}, args::Args{}, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "the app created no windows");
}

TEST(WindowRunnerDeathTest, AnUnknownWindowEndsWithStatusTwo) {
  args::Args options;
  options.window = "nope";
  EXPECT_EXIT((void)headless_window(three_windows(), options, false), ::testing::ExitedWithCode(2),
              "no window nope; use --list-windows");
}

}  // namespace
}  // namespace kivra::tooling
