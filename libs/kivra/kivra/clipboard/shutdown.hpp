#pragma once
// The end of the clipboard worker, when the app's event loop is over.

#include <chrono>

namespace kivra::clipboard {

// Hands what the worker still holds to the system and stops it, waiting at most `limit`. This
// build has no clipboard worker yet, so nothing waits; the calls are counted for start-up and
// shut-down order checks.
void clipboard_shutdown(std::chrono::milliseconds limit = std::chrono::milliseconds(250));
unsigned clipboard_shutdowns();

}  // namespace kivra::clipboard
