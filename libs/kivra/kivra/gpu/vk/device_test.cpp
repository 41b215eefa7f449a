// Device objects: buffers, textures and views, pipelines and their refusals.

#include <gtest/gtest.h>

#include <cstring>

#include "globals_frag.h"
#include "globals_vert.h"
#include "pair_frag.h"
#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/gpu/vk/state.hpp"
#include "quad_frag.h"
#include "quad_vert.h"
#include "sum_comp.h"

namespace kivra::gpu::vk {
namespace {

using GpuDevice = testing::GpuTest;
using DeviceDeathTest = testing::GpuTest;

std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

RenderPipelineDescriptor quad_pipeline(const Device& device, std::vector<std::optional<ColorTargetState>> targets) {
  RenderPipelineDescriptor d;
  d.vertex = {device.create_shader_module(quad_vert), std::nullopt, {{"MODE", 1.0}}};
  d.fragment = FragmentState{{device.create_shader_module(quad_frag), std::nullopt, {}}, std::move(targets)};
  d.topology = PrimitiveTopology::TriangleStrip;
  return d;
}

TEST_F(GpuDevice, LavapipeIsACpuAdapterWithTheTablesLimits) {
  const auto info = adapter.info();
  EXPECT_TRUE(info.name.starts_with("llvmpipe")) << info.name;
  EXPECT_EQ(info.device_type, DeviceType::Cpu);
  EXPECT_EQ(info.driver, "kivra vulkan");
  EXPECT_EQ(info.backend, "Vulkan");
  EXPECT_NE(adapter.features().webgpu & feature::IMMEDIATES, 0u);
  EXPECT_EQ(adapter.features().native, 0u);
  const auto limits = adapter.limits();
  EXPECT_EQ(limits.max_texture_dimension_2d, 16384u);
  EXPECT_EQ(limits.max_bind_groups, 4u);
  EXPECT_EQ(limits.min_uniform_buffer_offset_alignment, 256u);
  EXPECT_EQ(limits.max_immediate_size, std::min<std::uint32_t>(4096, adapter.state->properties.limits.maxPushConstantsSize));
  EXPECT_EQ(instance.request_adapter(PowerPreference::HighPerformance).info().name, info.name)
      << "with no discrete GPU the first device serves";
}

TEST_F(GpuDevice, ZeroSizedBufferHasMemoryButNoLength) {
  auto buffer = device.create_buffer(testing::buffer(0, buffer_usage::UNIFORM));
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_NE(buffer.state->store.current->buffer, VK_NULL_HANDLE);
  EXPECT_TRUE(buffer.mapped_range(0, 0).empty());
}

TEST_F(GpuDevice, TexturesStartZeroedAtEveryMipLevel) {
  // 8 × 8 has a chain of four levels: 8, 4, 2 and 1 texels wide. Each level is read back whole,
  // in rows of 256 bytes, 2,048 bytes apart, over a buffer filled with 0xFF.
  auto texture = device.create_texture(
      testing::texture({8, 8, 1}, TextureFormat::Rgba8Unorm, usage::COPY_SRC | usage::TEXTURE_BINDING, 4));
  ASSERT_EQ(texture.mip_level_count(), 4u);
  auto readback = device.create_buffer(testing::buffer(2048 * 4, buffer_usage::MAP_READ | buffer_usage::COPY_DST));
  const std::vector<std::byte> ones(2048 * 4, std::byte{0xFF});
  device.queue().write_buffer(readback, 0, ones);
  auto encoder = device.create_command_encoder();
  for (std::uint32_t level = 0; level < 4; ++level) {
    TexelCopyBufferLayout layout = testing::rows(256);
    layout.offset = 2048 * level;
    const std::uint32_t side = 8 >> level;
    encoder.copy_texture_to_buffer(texture, level, {}, readback, layout, {side, side, 1});
  }
  device.queue().submit({encoder.finish()});
  device.poll(true);
  const auto range = readback.mapped_range(0, readback.size());
  for (std::uint32_t level = 0; level < 4; ++level) {
    const std::uint32_t side = 8 >> level;
    for (std::uint32_t row = 0; row < side; ++row) {
      for (std::uint32_t i = 0; i < side * 4; ++i) {
        EXPECT_EQ(range[2048 * level + 256 * row + i], std::byte{0}) << "level " << level << " row " << row;
      }
    }
  }
}

TEST(TextureMips, TheFullChainEndsAtOneTexelOnTheLongestSide) {
  struct Case {
    TextureDimension dimension;
    Extent3d size;
    std::uint32_t levels;
  };
  const Case cases[] = {
      {TextureDimension::D2, {1, 1, 1}, 1},      {TextureDimension::D2, {8, 8, 1}, 4},
      {TextureDimension::D2, {5, 3, 1}, 3},      {TextureDimension::D2, {1, 16384, 1}, 15},
      {TextureDimension::D2, {0, 0, 1}, 1},      {TextureDimension::D2, {4, 4, 64}, 3},
      {TextureDimension::D3, {2, 2, 64}, 7},     {TextureDimension::D1, {1024, 1, 1}, 11},
      {TextureDimension::D1, {2, 64, 1}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(max_mip_level_count(c.dimension, c.size), c.levels)
        << c.size.width << " × " << c.size.height << " × " << c.size.depth_or_array_layers;
  }
}

TEST_F(GpuDevice, ViewsAskingForNothingAreTheTextureItself) {
  auto plain = device.create_texture(testing::texture({8, 8, 1}, TextureFormat::Rgba8Unorm, usage::TEXTURE_BINDING));
  EXPECT_TRUE(plain.create_view().is_texture_itself());
  TextureViewDescriptor srgb;
  srgb.format = TextureFormat::Rgba8UnormSrgb;
  EXPECT_FALSE(plain.create_view(srgb).is_texture_itself());
  EXPECT_EQ(plain.create_view(srgb).format(), TextureFormat::Rgba8UnormSrgb);

  auto layers = device.create_texture(testing::texture({8, 8, 6}, TextureFormat::Rgba8Unorm, usage::TEXTURE_BINDING));
  EXPECT_TRUE(layers.create_view().is_texture_itself());
  TextureViewDescriptor one;
  one.dimension = ViewDimension::D2;
  one.array_layer_count = 1;
  EXPECT_FALSE(layers.create_view(one).is_texture_itself());
}

TEST_F(GpuDevice, FourColorTargetsWithAGapBuild) {
  // The shader writes the first target only; the others are masked so that none waits for it.
  auto unwritten = [](TextureFormat format) {
    auto target = testing::target(format);
    target.write_mask = 0;
    return target;
  };
  auto pipeline = device.create_render_pipeline(
      quad_pipeline(device, {testing::target(TextureFormat::Rgba8Unorm), std::nullopt,
                             unwritten(TextureFormat::Rgba8Unorm), unwritten(TextureFormat::Bgra8Unorm)}));
  EXPECT_NE(pipeline.state->pipeline, VK_NULL_HANDLE);
}

TEST_F(GpuDevice, AConstantVertexBufferGetsItsAttributesExtentAsStride) {
  RenderPipelineDescriptor d;
  d.vertex = {device.create_shader_module(globals_vert), std::nullopt, {}};
  d.fragment = FragmentState{{device.create_shader_module(globals_frag), std::nullopt, {}},
                             {testing::target(TextureFormat::Rgba8Unorm)}};
  VertexBufferLayout constant;
  constant.array_stride = 0;
  constant.attributes = {{VertexFormat::Float32x2, 0, 0}};
  VertexBufferLayout stepped;
  stepped.array_stride = 0;
  stepped.step_mode = VertexStepMode::Instance;
  stepped.attributes = {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x4, 8, 1}};
  d.buffers = {stepped};
  EXPECT_EQ(device.create_render_pipeline(d).vertex_strides(), (std::vector<std::uint64_t>{24}));
  d.buffers = {constant, stepped};
  d.buffers[1].attributes = {{VertexFormat::Float32x4, 4, 1}};
  EXPECT_EQ(device.create_render_pipeline(d).vertex_strides(), (std::vector<std::uint64_t>{8, 20}))
      << "the extent is rounded up to 4: 4 + 16 = 20";
}

TEST_F(GpuDevice, DerivedLayoutsJoinStagesAndKnowReadOnlyStorage) {
  RenderPipelineDescriptor d;
  d.vertex = {device.create_shader_module(globals_vert), std::nullopt, {}};
  VertexBufferLayout vertices;
  vertices.array_stride = 24;
  vertices.attributes = {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x4, 8, 1}};
  d.buffers = {vertices};
  d.fragment = FragmentState{{device.create_shader_module(globals_frag), std::nullopt, {}},
                             {testing::target(TextureFormat::Rgba8Unorm)}};
  auto pipeline = device.create_render_pipeline(d);
  const auto group0 = pipeline.get_bind_group_layout(0).entries();
  ASSERT_EQ(group0.size(), 1u);
  EXPECT_EQ(group0[0].visibility, stage::VERTEX | stage::FRAGMENT);
  EXPECT_EQ(group0[0].kind, BindingKind::UniformBuffer);
  EXPECT_TRUE(pipeline.get_bind_group_layout(1).entries().empty());
  EXPECT_EQ(pipeline.get_bind_group_layout(2).entries().size(), 1u);

  ComputePipelineDescriptor c;
  c.compute = {device.create_shader_module(sum_comp, "sum"), std::nullopt, {}};
  const auto storage = device.create_compute_pipeline(c).get_bind_group_layout(0).entries();
  ASSERT_EQ(storage.size(), 2u);
  EXPECT_EQ(storage[0].kind, BindingKind::ReadOnlyStorageBuffer);
  EXPECT_EQ(storage[1].kind, BindingKind::StorageBuffer);
  EXPECT_EQ(storage[1].visibility, stage::COMPUTE);
}

TEST_F(GpuDevice, MappedRangesEndAtTheBuffer) {
  auto buffer = device.create_buffer(testing::buffer(64, buffer_usage::MAP_READ));
  EXPECT_TRUE(buffer.mapped_range(64, 64).empty());
  EXPECT_EQ(buffer.mapped_range(16, 64).size(), 48u);
}

TEST_F(GpuDevice, TimestampsAroundAPassReadBackInOrder) {
  QuerySetDescriptor none;
  none.count = 0;
  EXPECT_EQ(device.create_query_set(none).count(), 1u);
  if ((device.features().webgpu & feature::TIMESTAMP_QUERY) == 0) GTEST_SKIP() << "no timestamp queries";
  QuerySetDescriptor two;
  two.count = 2;
  auto set = device.create_query_set(two);
  auto target = device.create_texture(testing::texture({4, 4, 1}, TextureFormat::Rgba8Unorm, usage::RENDER_ATTACHMENT));
  auto results = device.create_buffer(testing::buffer(16, buffer_usage::QUERY_RESOLVE | buffer_usage::MAP_READ));
  auto encoder = device.create_command_encoder();
  {
    auto descriptor = testing::clear_pass(target.create_view(), {1, 0, 0, 1});
    descriptor.timestamp_writes = PassTimestampWrites{set, 0, 1};
    auto pass = encoder.begin_render_pass(descriptor);
  }
  encoder.resolve_query_set(set, 0, 2, results, 0);
  device.queue().submit({encoder.finish()});
  device.poll(true);
  std::uint64_t stamps[2] = {};
  std::memcpy(stamps, results.mapped_range(0, 16).data(), 16);
  EXPECT_GE(stamps[1], stamps[0]);
}

TEST_F(DeviceDeathTest, RefusalsAndMisuseStopWithTheirTexts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto zero = device.create_buffer(testing::buffer(0, buffer_usage::COPY_DST));
  const auto one = bytes({1});
  EXPECT_DEATH(device.queue().write_buffer(zero, 0, one), "a write past the end of a buffer");
  auto buffer = device.create_buffer(testing::buffer(64, buffer_usage::MAP_READ));
  EXPECT_DEATH(buffer.mapped_range(0, 65), "a mapped range past the end of a buffer");

  auto five = quad_pipeline(device, std::vector<std::optional<ColorTargetState>>(
                                        5, testing::target(TextureFormat::Rgba8Unorm)));
  EXPECT_DEATH(device.create_render_pipeline(five),
               "Kivra's Vulkan backend doesn't support more than four color targets");
  auto depth = quad_pipeline(device, {testing::target(TextureFormat::Rgba8Unorm)});
  depth.depth_stencil = DepthStencilState{};
  EXPECT_DEATH(device.create_render_pipeline(depth), "Kivra's Vulkan backend doesn't support depth and stencil");
  auto multisampled = testing::texture({4, 4, 1}, TextureFormat::Rgba8Unorm, usage::RENDER_ATTACHMENT);
  multisampled.sample_count = 4;
  EXPECT_DEATH(device.create_texture(multisampled), "Kivra's Vulkan backend doesn't support multisampled textures");
  EXPECT_DEATH(device.create_texture(testing::texture({1, 1, 1}, TextureFormat::Rgba8Unorm, usage::TEXTURE_BINDING, 4)),
               "4 mip levels on a 1 × 1 × 1 texture, whose full chain has 1");
  EXPECT_DEATH(device.create_texture(testing::texture({8, 6, 1}, TextureFormat::Rgba8Unorm, usage::TEXTURE_BINDING, 5)),
               "5 mip levels on a 8 × 6 × 1 texture, whose full chain has 4");
  EXPECT_DEATH(device.create_render_bundle_encoder(), "Kivra's Vulkan backend doesn't support render bundles");
  QuerySetDescriptor occlusion;
  occlusion.type = QueryType::Occlusion;
  EXPECT_DEATH(device.create_query_set(occlusion), "Kivra's Vulkan backend doesn't support occlusion queries");

  auto pipeline = device.create_render_pipeline(quad_pipeline(device, {testing::target(TextureFormat::Rgba8Unorm)}));
  EXPECT_DEATH(pipeline.get_bind_group_layout(0), "no bind group 0 in the pipeline's layout");
  auto unnamed = quad_pipeline(device, {testing::target(TextureFormat::Rgba8Unorm)});
  unnamed.fragment->stage.entry_point = "shade";
  EXPECT_DEATH(device.create_render_pipeline(unnamed), "pipeline: no function shade");
  ComputePipelineDescriptor vertex_only;
  vertex_only.compute = {device.create_shader_module(quad_vert), std::nullopt, {}};
  EXPECT_DEATH(device.create_compute_pipeline(vertex_only), "compute pipeline: no single compute entry point");
  const std::uint32_t not_spirv[] = {1, 2, 3, 4, 5};
  EXPECT_DEATH(device.create_shader_module(not_spirv), "shader: not SPIR-V");

  auto target = device.create_texture(testing::texture({4, 4, 1}, TextureFormat::Rgba8Unorm, usage::RENDER_ATTACHMENT));
  EXPECT_DEATH(
      {
        auto encoder = device.create_command_encoder();
        auto pass = encoder.begin_render_pass(testing::clear_pass(target.create_view(), {}));
        pass.draw_indirect(buffer, 0);
      },
      "Kivra's Vulkan backend doesn't support indirect draws");
  EXPECT_DEATH(
      {
        auto encoder = device.create_command_encoder();
        auto pass = encoder.begin_render_pass(testing::clear_pass(target.create_view(), {}));
        pass.set_bind_group(8, std::nullopt);
      },
      "Kivra's Vulkan backend doesn't support bind group 8");
  EXPECT_DEATH(
      {
        auto encoder = device.create_command_encoder();
        auto descriptor = testing::clear_pass(target.create_view(), {});
        descriptor.color_attachments.resize(5);
        encoder.begin_render_pass(descriptor);
      },
      "Kivra's Vulkan backend doesn't support more than four color attachments");
}

TEST_F(DeviceDeathTest, WithoutIndependentBlendingAllTargetsShareOneBlend) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The same adapter as one lacking the feature: its device is made without it, so the layer
  // reports any pipeline that still differs per target.
  auto lacking = std::make_shared<AdapterState>(*adapter.state);
  lacking->independent_blend = false;
  const Device plain = Adapter(lacking).request_device();
  ASSERT_FALSE(plain.state->independent_blend);

  // Targets that agree build; the shader writes both, as the layer wants of every drawn target.
  const auto drawn = testing::target(TextureFormat::Rgba8Unorm);
  auto pair = quad_pipeline(plain, {drawn, drawn});
  pair.fragment->stage.module = plain.create_shader_module(pair_frag);
  EXPECT_NE(plain.create_render_pipeline(pair).state->pipeline, VK_NULL_HANDLE);

  // An absent target, before or after drawn ones, takes their state: it never draws. (Built for
  // real, the layer would warn of its mask over no attachment, so this is checked on the states.)
  VkPipelineColorBlendAttachmentState on{};
  on.blendEnable = VK_TRUE;
  on.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
  on.colorWriteMask = 0xF;
  std::vector<VkPipelineColorBlendAttachmentState> blends = {{}, on, {}, on};
  share_one_blend({VK_FORMAT_UNDEFINED, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED, VK_FORMAT_B8G8R8A8_UNORM},
                  blends);
  for (std::size_t i = 0; i < blends.size(); ++i) {
    EXPECT_EQ(blends[i].blendEnable, VK_TRUE) << "target " << i;
    EXPECT_EQ(blends[i].srcColorBlendFactor, VK_BLEND_FACTOR_ONE) << "target " << i;
    EXPECT_EQ(blends[i].colorWriteMask, 0xFu) << "target " << i;
  }

  auto masked = testing::target(TextureFormat::Rgba8Unorm);
  masked.write_mask = 0;
  auto blended = testing::target(TextureFormat::Rgba8Unorm);
  blended.blend = BlendState{};
  const char* refusal =
      "Kivra's Vulkan backend doesn't support color targets that blend or write differently on a device without "
      "independent blending";
  EXPECT_DEATH(plain.create_render_pipeline(quad_pipeline(plain, {testing::target(TextureFormat::Rgba8Unorm), masked})),
               refusal);
  EXPECT_DEATH(plain.create_render_pipeline(
                   quad_pipeline(plain, {testing::target(TextureFormat::Rgba8Unorm), std::nullopt, blended})),
               refusal);
}

}  // namespace
}  // namespace kivra::gpu::vk
