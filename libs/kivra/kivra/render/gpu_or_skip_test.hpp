#pragma once
// The renderer's own GPU for a test that draws through a `Renderer` outside the GPU fixtures: the
// test skips where the machine has no Vulkan driver or device, and fails instead under
// KIVRA_REQUIRE_VULKAN=1 (CI). A macro, because skipping and failing leave the test body.

#include <cstdlib>

#include "kivra/render/gpu.hpp"

// Declares `name`, the result of `Gpu::try_new` (a `SharedGpu` once the test goes on), or leaves
// the test.
#define KIVRA_RENDER_GPU_OR_SKIP(name)                                                       \
  const auto name##_instance = ::kivra::render::Gpu::instance_for();                        \
  if (!name##_instance) {                                                                    \
    if (std::getenv("KIVRA_REQUIRE_VULKAN") != nullptr) FAIL() << "no Vulkan instance";      \
    GTEST_SKIP() << "no Vulkan driver: install mesa-vulkan-drivers (lavapipe)";              \
  }                                                                                          \
  const auto name = ::kivra::render::Gpu::try_new(*name##_instance);                        \
  if (!name) {                                                                               \
    if (std::getenv("KIVRA_REQUIRE_VULKAN") != nullptr) FAIL() << "no Vulkan device";        \
    GTEST_SKIP() << "no Vulkan device";                                                      \
  }
