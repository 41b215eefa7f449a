#pragma once
// Drops on Kivra windows on X11: every window the app opens is installed here as an XDND drop
// target, the drag's events become the window's pending steps (points in the window's pixels),
// and the window's wake brings its turn, which takes them.

#include <cstdint>
#include <functional>
#include <vector>

#include "kivra/platform/drop.hpp"

namespace kivra::platform::drop {

// Makes `window` (an X window) take drops; `wake` runs on another thread after each new step.
// Without a display nothing happens, and `take` stays empty.
void install(std::uint64_t window, std::function<void()> wake);
void uninstall(std::uint64_t window);
// The window's pending steps in order; its list is left empty.
std::vector<Step> take(std::uint64_t window);

}  // namespace kivra::platform::drop
