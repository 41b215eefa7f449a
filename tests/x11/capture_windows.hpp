#pragma once
// Windows the screen-capture tests open on their X server: a key window of one colour, titled,
// of app "Editor", waited for until the capture platform lists it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture_core/platform.hpp"
#include "support/process.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace capture_windows {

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
