#pragma once
// A test on a headless sway of its own, with this process joined to its Wayland display: the
// fixture of the tests that talk to the compositor themselves. A derived fixture's SetUp calls
// this one first and returns when it skipped or failed.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/wayland_desktop.hpp"

namespace waylandtest {

class OnSway : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_.emplace(Compositor::sway);
    if (desktop_->unavailable()) GTEST_SKIP() << desktop_->why();
    ASSERT_TRUE(desktop_->ok()) << desktop_->why();
    env_ = desktop_->join_display();
  }
  // Whether SetUp stopped the test: a derived fixture's own set-up then does nothing.
  bool stopped() const { return IsSkipped() || HasFatalFailure(); }

  std::optional<Desktop> desktop_;
  std::vector<std::unique_ptr<support::ScopedEnv>> env_;
};

}  // namespace waylandtest
