#pragma once

#include <atomic>

namespace tavrin::labs {

// Set (release) before the desktop app starts when `--labs` was given before or after `app`.
inline std::atomic<bool> SHOW_LABS_PAGE{false};

// The start-up report: one info event "labs" with the page flag and the Labs switches that
// shape start-up.
void log_labs_state();

}  // namespace tavrin::labs
