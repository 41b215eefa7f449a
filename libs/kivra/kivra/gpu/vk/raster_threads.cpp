#include "kivra/gpu/vk/raster_threads.hpp"

#include <sched.h>

#include <cstdlib>
#include <string>

namespace kivra::gpu::vk {

std::optional<unsigned> rasteriser_threads(unsigned cores, bool asked) {
  if (asked || cores != 2) return std::nullopt;
  return kTwoCoreRasteriserThreads;
}

void choose_rasteriser_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return;
  const auto threads = rasteriser_threads(static_cast<unsigned>(CPU_COUNT(&set)), std::getenv("LP_NUM_THREADS") != nullptr);
  if (threads) ::setenv("LP_NUM_THREADS", std::to_string(*threads).c_str(), 0);
}

}  // namespace kivra::gpu::vk
