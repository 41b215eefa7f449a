#include "kivra/gpu/surface.hpp"

#include <ctime>

namespace kivra::gpu {

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace kivra::gpu
