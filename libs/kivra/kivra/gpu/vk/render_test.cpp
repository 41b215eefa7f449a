// End to end on lavapipe, no display: clear, draw, copy out and map.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "quad_frag.h"
#include "quad_vert.h"

namespace kivra::gpu::vk {
namespace {

using Render = testing::GpuTest;

std::array<std::uint8_t, 4> pixel(std::span<const std::byte> rows, std::uint32_t row_bytes, std::uint32_t x,
                                  std::uint32_t y) {
  std::array<std::uint8_t, 4> out{};
  std::memcpy(out.data(), rows.data() + std::size_t{y} * row_bytes + std::size_t{x} * 4, 4);
  return out;
}

TEST_F(Render, TwoInstancedQuadsWithAnImmediateAndAnOverrideReadBackExactly) {
  auto target = device.create_texture(testing::texture({64, 64, 1}, TextureFormat::Rgba8Unorm,
                                                       usage::RENDER_ATTACHMENT | usage::COPY_SRC));
  auto readback = device.create_buffer(testing::buffer(256 * 64, buffer_usage::MAP_READ | buffer_usage::COPY_DST));
  auto vs = device.create_shader_module(quad_vert, "quad");
  auto fs = device.create_shader_module(quad_frag);
  RenderPipelineDescriptor descriptor;
  descriptor.label = "quads";
  descriptor.vertex = {vs, std::nullopt, {}};
  descriptor.vertex.constants = {{"MODE", 1.0}};
  descriptor.fragment = FragmentState{{fs, "main", {}}, {testing::target(TextureFormat::Rgba8Unorm)}};
  descriptor.topology = PrimitiveTopology::TriangleStrip;
  auto pipeline = device.create_render_pipeline(descriptor);

  auto encoder = device.create_command_encoder();
  {
    auto pass = encoder.begin_render_pass(testing::clear_pass(target.create_view(), {0, 0, 1, 1}));
    pass.set_pipeline(pipeline);
    const float red[4] = {1, 0, 0, 1};
    pass.set_immediates(0, std::as_bytes(std::span(red)));
    pass.draw(0, 4, 0, 2);
  }
  const auto regions = encoder.copy_texture_to_buffer(target, 0, {}, readback, testing::rows(256), {64, 64, 1});
  ASSERT_EQ(regions.size(), 1u);
  device.queue().submit({encoder.finish()});
  bool mapped = false;
  readback.map_async(MapMode::Read, [&](bool ok) { mapped = ok; });
  ASSERT_NE(device.poll(true), PollStatus::Timeout);
  ASSERT_TRUE(mapped);
  const auto rows = readback.mapped_range(0, readback.size());
  EXPECT_EQ(pixel(rows, 256, 5, 5), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(rows, 256, 31, 63), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(rows, 256, 32, 0), (std::array<std::uint8_t, 4>{0, 128, 0, 128}));
  EXPECT_EQ(pixel(rows, 256, 63, 40), (std::array<std::uint8_t, 4>{0, 128, 0, 128}));
}

}  // namespace
}  // namespace kivra::gpu::vk
