#pragma once

namespace kivra::render {
// Prepares the GPU for the first window on a background thread; later calls do nothing.
// Returns at once.
void prewarm_gpu();
// Whether prewarm_gpu has been called in this process.
bool prewarm_requested();
}  // namespace kivra::render
