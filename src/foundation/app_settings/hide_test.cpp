#include "app_settings/hide.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"

namespace tavrin::app_settings {
namespace {

TEST(HideApp, HidesOnTheMainThreadOnly) {
  // GoogleTest runs tests on the process's main thread.
  ASSERT_TRUE(on_main_thread());
  int hidden = 0;
  const std::function<void()> hider = [&] { ++hidden; };
  base::log::Capture log;
  hide_app(hider);
  EXPECT_EQ(hidden, 1);
  std::thread([&] {
    EXPECT_FALSE(on_main_thread());
    hide_app(hider);
  }).join();
  EXPECT_EQ(hidden, 1);
  const auto warnings = log.find("cannot hide Tavrin outside the main thread");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].target, "tavrin::app_settings");
  hide_app(nullptr);  // nothing to hide: no effect, no warning
  EXPECT_EQ(log.find("cannot hide Tavrin outside the main thread").size(), 1U);
}

}  // namespace
}  // namespace tavrin::app_settings
