#pragma once

namespace kivra::render {
// Prepares the GPU for the first window on a background thread; later calls do nothing.
// Returns at once.
void prewarm_gpu();
// Whether prewarm_gpu has been called in this process.
bool prewarm_requested();
// Drops what the prewarm made, when nothing took it over: a run without windows, or the end of
// the event loop.
void discard_prewarm();
// How many times the prewarm result was dropped in this process.
unsigned prewarm_discards();
}  // namespace kivra::render
