#pragma once
// The one place GPU tests get a device: Mesa's lavapipe, headless, with the Khronos validation
// layer reporting into the running test, which fails on any warning or error it prints.
//
// Without a Vulkan driver the test skips with "no Vulkan driver: install mesa-vulkan-drivers
// (lavapipe)", without the validation layer with "no Vulkan validation layer: install
// vulkan-validationlayers"; under KIVRA_REQUIRE_VULKAN=1 (CI) both fail instead.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"

namespace kivra::gpu::testing {

// Points the loader at lavapipe's manifest unless the environment already chose drivers.
void pin_lavapipe();

// Keeps an X connection (an Xlib Display) that served a Vulkan surface open, and its memory
// taken, to the end of the process, in place of closing it. The driver keeps a record per
// connection for as long as the shared instance lives, found by the connection's address: a later
// connection opened at a freed address would inherit the record of the closed one and, without
// the XFixes version handshake that the record says was made, have its requests refused with
// BadRequest.
void keep_connection(void* display);

// Descriptors with the fields tests vary, the rest at their defaults.
TextureDescriptor texture(Extent3d size, TextureFormat format, std::uint32_t usage, std::uint32_t mips = 1);
BufferDescriptor buffer(std::uint64_t size, std::uint32_t usage);
ColorTargetState target(TextureFormat format);
vk::RenderPassDescriptor clear_pass(const vk::TextureView& view, Color clear);
TexelCopyBufferLayout rows(std::optional<std::uint32_t> bytes_per_row);

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One instance and device per process, shared by its tests: lavapipe's start-up is slow.
  vk::Instance instance;
  vk::Adapter adapter;
  vk::Device device;
};

}  // namespace kivra::gpu::testing
