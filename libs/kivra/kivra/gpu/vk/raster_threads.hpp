#pragma once
// Lavapipe's rasteriser threads. It starts one a core the process may run on, and a frame waits
// for its last tile: on two or three cores, where the window's frames share them with the X
// server and the rest of the desktop, two or three threads get that much of the cores' time
// between them, and the first picture after an input comes later than with a few more threads
// that split the same tiles finer (bench/window_input_bench.cpp: a wheel step and a page click
// on two pinned cores). From four cores on its own count is kept.

#include <optional>

namespace kivra::gpu::vk {

// The fewest rasteriser threads a frame is drawn with on a machine of more than one core.
inline constexpr unsigned kFewestRasteriserThreads = 4;

// The rasteriser threads to ask for on `cores` cores, or none for the driver's own count: when
// the user set LP_NUM_THREADS (`asked`), on one core (the driver then draws on its queue's own
// thread) and from kFewestRasteriserThreads cores on.
std::optional<unsigned> rasteriser_threads(unsigned cores, bool asked);

// Sets LP_NUM_THREADS for the driver from the cores the process may run on. Call it first thing
// in main, before any thread starts and before the first Vulkan instance: the driver reads it
// when it makes its device, and the environment is not safe to change beside other threads.
void choose_rasteriser_threads();

}  // namespace kivra::gpu::vk
