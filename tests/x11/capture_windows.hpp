#pragma once
// Windows the screen-capture tests open on their X server: openbox to hold them, a key window of
// one colour, titled, of app "Editor", waited for until the capture platform lists it, and a
// window left out of captures for a scope.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture_core/platform.hpp"
#include "platform/x11_screen.hpp"
#include "support/process.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace capture_windows {

// openbox, once it holds the display; empty when it is not installed. A window opened before
// then is mapped unmanaged at (0, 0) and taken over later, or, mapped while openbox starts, never
// shown; one opened after is placed in the middle of the free area.
inline std::unique_ptr<support::Child> start_window_manager() {
  using namespace std::chrono_literals;
  support::Launch wm;
  wm.program = x11test::find_program("openbox");
  if (wm.program.empty()) return nullptr;
  auto openbox = std::make_unique<support::Child>(wm);
  EXPECT_TRUE(x11test::eventually([] { return x11test::window_manager_running(); }, 30s)) << openbox->err_so_far();
  return openbox;
}

// The app's own window left out of captures while this lives. The set is the process's, and a
// fresh server can give its windows the same ids again: a case that stops early must not leave its
// window out of the next case's captures.
class LeftOut {
 public:
  explicit LeftOut(std::uint32_t window) : window_(window) { platform::x11::set_capture_excluded(window_, true); }
  ~LeftOut() { platform::x11::set_capture_excluded(window_, false); }
  LeftOut(const LeftOut&) = delete;
  LeftOut& operator=(const LeftOut&) = delete;

 private:
  std::uint32_t window_;
};

// Its id, or 0 when it never said it was ready or never got listed; the child is kept in `windows`.
inline std::uint32_t open_listed(std::vector<std::unique_ptr<support::Child>>& windows,
                                 capture_core::platform::Platform& platform, const std::string& title,
                                 const std::string& colour, unsigned width, unsigned height) {
  using namespace std::chrono_literals;
  support::Launch launch;
  launch.program = support::built(KEY_WINDOW_EXE);
  launch.args = {"--size", std::to_string(width), std::to_string(height), colour, "--active", "Editor", title};
  windows.push_back(std::make_unique<support::Child>(launch));
  auto& child = *windows.back();
  if (!x11test::eventually([&] { return child.err_so_far().find("ready") != std::string::npos; }, 30s)) return 0;
  std::uint32_t id = 0;
  x11test::eventually([&] {
    auto content = platform.shareable_content();
    if (!content) return false;
    for (const auto& window : content->windows)
      if (window.title == title) id = window.id;
    return id != 0;
  }, 30s);
  return id;
}

}  // namespace capture_windows
