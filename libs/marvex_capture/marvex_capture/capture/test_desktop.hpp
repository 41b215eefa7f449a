#pragma once
// For tests: installs a scripted desktop made from a JSON script for the test's duration.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/capture/scripted.hpp"
#include "marvex_capture/capture/targets.hpp"

namespace marvex_capture::capture::testing {

// A 1440 × 900 display at scale 1 with an editor in front.
inline constexpr std::string_view kBasicDesktop = R"({
  "displays": [{"id": 1, "x": 0, "y": 0, "width": 1440, "height": 900, "scale": 1}],
  "main": 1, "pointer": [500, 400],
  "frontmost": {"pid": 4242, "name": "Editor", "bundle": "org.editor"},
  "colors": [{"at": 0, "rgb": [200, 40, 40]}, {"at": 3000, "rgb": [40, 40, 200]}]
})";

class ScriptedDesktopTest : public ::testing::Test {
 protected:
  std::shared_ptr<scripted::ScriptedDesktop> install(std::string_view json = kBasicDesktop) {
    auto script = scripted::parse_script(json);
    EXPECT_TRUE(script.has_value());
    desktop_ = std::make_shared<scripted::ScriptedDesktop>(script.value_or(scripted::Script{}));
    platform::install(desktop_);
    platform::reset_for_testing();
    return desktop_;
  }
  void TearDown() override {
    platform::install(nullptr);
    platform::reset_for_testing();
  }
  std::shared_ptr<scripted::ScriptedDesktop> desktop_;
};

}  // namespace marvex_capture::capture::testing
