#pragma once
// The GPU a benchmark draws with, or none with the benchmark skipped and told why.

#include <benchmark/benchmark.h>

#include "kivra/render/gpu.hpp"

namespace bench {

inline kivra::render::SharedGpu gpu_or_skip(benchmark::State& state) {
  const auto instance = kivra::render::Gpu::instance_for();
  if (!instance) {
    state.SkipWithError("no Vulkan driver");
    return nullptr;
  }
  auto gpu = kivra::render::Gpu::try_new(*instance);
  if (!gpu) {
    state.SkipWithError("no Vulkan device");
    return nullptr;
  }
  return *gpu;
}

}  // namespace bench
