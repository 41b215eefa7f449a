#include "kivra/gpu/vk/raster_threads.hpp"

#include <cstdlib>
#include <string>

#include "base/thread.hpp"

namespace kivra::gpu::vk {

std::optional<unsigned> rasteriser_threads(unsigned cores, bool asked) {
  if (asked || cores != 2) return std::nullopt;
  return kTwoCoreRasteriserThreads;
}

void choose_rasteriser_threads() {
  const auto threads =
      rasteriser_threads(static_cast<unsigned>(base::usable_cores()), std::getenv("LP_NUM_THREADS") != nullptr);
  if (threads) ::setenv("LP_NUM_THREADS", std::to_string(*threads).c_str(), 0);
}

}  // namespace kivra::gpu::vk
