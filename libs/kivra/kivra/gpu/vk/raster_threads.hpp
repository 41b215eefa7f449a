#pragma once
// Lavapipe's rasteriser threads. It starts one a core the process may run on, and a frame waits
// for its last tile. On two cores, which the window's frames share with the X server and the
// app's other threads, two threads get that much of the cores' time between them: with four
// that split the same tiles finer, a wheel step's first picture (one large area drawn again)
// comes about a tenth sooner for the same CPU, while a page click's (a few smaller areas) is
// no sooner (bench/window_input_bench.cpp, on two pinned cores). On three cores four threads
// were slower than three, so from three cores on the driver's own count is kept.

#include <optional>

namespace kivra::gpu::vk {

// The rasteriser threads asked for on two cores.
inline constexpr unsigned kTwoCoreRasteriserThreads = 4;

// The rasteriser threads to ask for on `cores` cores, or none for the driver's own count: always
// when the user set LP_NUM_THREADS (`asked`), and on any count of cores but two.
std::optional<unsigned> rasteriser_threads(unsigned cores, bool asked);

// Sets LP_NUM_THREADS for the driver from the cores the process may run on. Call it first thing
// in main, before any thread starts and before the first Vulkan instance: the driver reads it
// when it makes its device, and the environment is not safe to change beside other threads.
void choose_rasteriser_threads();

}  // namespace kivra::gpu::vk
