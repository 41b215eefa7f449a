// Passes bind lazily: groups, immediates and moved buffers go to the GPU just before a draw or
// dispatch, and only what changed.

#include <gtest/gtest.h>

#include <cstring>

#include "globals_frag.h"
#include "globals_vert.h"
#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/gpu/vk/state.hpp"
#include "quad_frag.h"
#include "quad_vert.h"
#include "second_frag.h"
#include "sum_comp.h"

namespace kivra::gpu::vk {
namespace {

class Passes : public testing::GpuTest {
 protected:
  void SetUp() override {
    testing::GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    target = device.create_texture(
        testing::texture({16, 16, 1}, TextureFormat::Rgba8Unorm, usage::RENDER_ATTACHMENT | usage::COPY_SRC));
    uniforms = device.create_buffer(testing::buffer(1024, buffer_usage::UNIFORM | buffer_usage::COPY_DST));
    vertices = device.create_buffer(testing::buffer(1024, buffer_usage::VERTEX | buffer_usage::COPY_DST));
  }

  // The globals shaders over groups 0 and 2, with the given layout or the derived one.
  RenderPipeline globals_pipeline(std::optional<PipelineLayout> layout = std::nullopt) {
    RenderPipelineDescriptor d;
    d.layout = std::move(layout);
    d.vertex = {device.create_shader_module(globals_vert), std::nullopt, {}};
    VertexBufferLayout v;
    v.array_stride = 24;
    v.attributes = {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x4, 8, 1}};
    d.buffers = {v};
    d.fragment = FragmentState{{device.create_shader_module(globals_frag), std::nullopt, {}},
                               {testing::target(TextureFormat::Rgba8Unorm)}};
    return device.create_render_pipeline(d);
  }

  BindGroup group(const BindGroupLayout& layout, std::optional<std::uint64_t> size = std::nullopt) {
    BindGroupDescriptor d;
    d.layout = layout;
    d.entries = {{0, BufferBinding{uniforms, 0, size}}};
    return device.create_bind_group(d);
  }

  RenderPass pass(CommandEncoder& encoder) {
    return encoder.begin_render_pass(testing::clear_pass(target.create_view(), {}));
  }

  Texture target;
  Buffer uniforms;
  Buffer vertices;
};

TEST_F(Passes, EmptyRangesSendNothing) {
  auto pipeline = globals_pipeline();
  auto encoder = device.create_command_encoder();
  auto p = pass(encoder);
  p.set_pipeline(pipeline);
  p.set_bind_group(0, group(pipeline.get_bind_group_layout(0)));
  p.draw(0, 0, 0, 1);
  p.draw(0, 3, 2, 2);
  EXPECT_TRUE(p.trace().group_binds.empty());
  EXPECT_EQ(p.trace().draws, 0u);
}

TEST_F(Passes, GroupsAreBoundOnceBeforeTheNextDraw) {
  auto pipeline = globals_pipeline();
  auto encoder = device.create_command_encoder();
  auto p = pass(encoder);
  p.set_vertex_buffer(0, vertices);
  p.set_bind_group(0, group(pipeline.get_bind_group_layout(0)));
  p.set_bind_group(2, group(pipeline.get_bind_group_layout(2)));
  p.set_pipeline(pipeline);
  p.draw(0, 3, 0, 1);
  EXPECT_EQ(p.trace().group_binds, (std::vector<std::uint32_t>{0, 2}));
  p.draw(0, 3, 0, 1);
  EXPECT_EQ(p.trace().group_binds.size(), 2u) << "the second draw binds nothing again";
  p.set_pipeline(pipeline);
  p.draw(0, 3, 0, 1);
  EXPECT_EQ(p.trace().group_binds.size(), 2u);
  EXPECT_EQ(p.trace().pipeline_binds, 1u);

  // A pipeline of another layout re-binds every occupied group.
  PipelineLayoutDescriptor other;
  other.bind_group_layouts = {pipeline.get_bind_group_layout(0), pipeline.get_bind_group_layout(1),
                              pipeline.get_bind_group_layout(2)};
  p.set_pipeline(globals_pipeline(device.create_pipeline_layout(other)));
  p.draw(0, 3, 0, 1);
  EXPECT_EQ(p.trace().group_binds, (std::vector<std::uint32_t>{0, 2, 0, 2}));
  EXPECT_EQ(p.trace().draws, 4u);
}

TEST_F(Passes, DynamicOffsetsRebindOnlyWhenTheyChange) {
  auto derived = globals_pipeline();
  BindGroupLayoutEntry dynamic;
  dynamic.binding = 0;
  dynamic.visibility = stage::VERTEX | stage::FRAGMENT;
  dynamic.has_dynamic_offset = true;
  auto dynamic_layout = device.create_bind_group_layout({dynamic});
  PipelineLayoutDescriptor layout;
  layout.bind_group_layouts = {dynamic_layout, std::nullopt, derived.get_bind_group_layout(2)};
  auto pipeline = globals_pipeline(device.create_pipeline_layout(layout));
  auto slots = group(dynamic_layout, 256);
  auto encoder = device.create_command_encoder();
  auto p = pass(encoder);
  p.set_vertex_buffer(0, vertices);
  p.set_pipeline(pipeline);
  p.set_bind_group(2, group(derived.get_bind_group_layout(2)));
  p.set_bind_group(0, slots, {0});
  p.draw(0, 3, 0, 1);
  p.set_bind_group(0, slots, {0});
  p.draw(0, 3, 0, 1);
  p.set_bind_group(0, slots, {256});
  p.draw(0, 3, 0, 1);
  EXPECT_EQ(p.trace().group_binds, (std::vector<std::uint32_t>{0, 2, 0}));
}

TEST_F(Passes, ASwapAnywhereRebindsEveryOpenPass) {
  auto pipeline = globals_pipeline();
  auto encoder = device.create_command_encoder();
  auto p = pass(encoder);
  p.set_vertex_buffer(0, vertices);
  p.set_pipeline(pipeline);
  p.set_bind_group(0, group(pipeline.get_bind_group_layout(0)));
  p.set_bind_group(2, group(pipeline.get_bind_group_layout(2)));
  p.draw(0, 3, 0, 1);
  EXPECT_EQ(p.trace().group_binds.size(), 2u);
  // The pass holds the uniforms' backing, so a direct write moves them to a new one.
  const std::vector<std::byte> data(16, std::byte{1});
  ASSERT_TRUE(direct_write(uniforms, 0, data));
  EXPECT_EQ(uniforms.swaps(), 1u);
  p.draw(0, 3, 0, 1);
  EXPECT_EQ(p.trace().group_binds, (std::vector<std::uint32_t>{0, 2, 0, 2}));
  p.draw(0, 3, 0, 1);
  EXPECT_EQ(p.trace().group_binds.size(), 4u);
  p.end();
  device.queue().submit({encoder.finish()});
}

TEST_F(Passes, IndexedDrawsNeedAnIndexBuffer) {
  auto pipeline = globals_pipeline();
  auto indices = device.create_buffer(testing::buffer(64, buffer_usage::INDEX | buffer_usage::COPY_DST));
  auto encoder = device.create_command_encoder();
  auto p = pass(encoder);
  p.set_vertex_buffer(0, vertices);
  p.set_pipeline(pipeline);
  p.set_bind_group(0, group(pipeline.get_bind_group_layout(0)));
  p.set_bind_group(2, group(pipeline.get_bind_group_layout(2)));
  p.draw_indexed(0, 3, 0, 0, 1);
  EXPECT_EQ(p.trace().draws, 0u);
  p.set_index_buffer(indices, IndexFormat::Uint16);
  p.draw_indexed(0, 3, 0, 0, 1);
  p.draw_indexed(0, 0, 0, 0, 1);
  EXPECT_EQ(p.trace().draws, 1u);
  p.end();
  device.queue().submit({encoder.finish()});
}

TEST_F(Passes, AnotherLayoutZeroesTheImmediates) {
  RenderPipelineDescriptor d;
  d.vertex = {device.create_shader_module(quad_vert), std::nullopt, {{"MODE", 1.0}}};
  d.fragment = FragmentState{{device.create_shader_module(quad_frag), std::nullopt, {}},
                             {testing::target(TextureFormat::Rgba8Unorm)}};
  d.topology = PrimitiveTopology::TriangleStrip;
  auto derived = device.create_render_pipeline(d);
  PipelineLayoutDescriptor explicit_layout;
  explicit_layout.immediate_size = 16;
  d.layout = device.create_pipeline_layout(explicit_layout);
  auto other = device.create_render_pipeline(d);

  auto encoder = device.create_command_encoder();
  auto p = pass(encoder);
  p.set_pipeline(derived);
  const float red[4] = {1, 0, 0, 1};
  p.set_immediates(0, std::as_bytes(std::span(red)));
  p.draw(0, 4, 0, 1);
  ASSERT_EQ(p.trace().immediates.size(), 16u);
  EXPECT_EQ(std::memcmp(p.trace().immediates.data(), red, 16), 0);
  p.set_pipeline(other);
  p.draw(0, 4, 0, 1);
  EXPECT_EQ(p.trace().immediate_sends, 2u);
  EXPECT_EQ(p.trace().immediates, std::vector<std::uint8_t>(16, 0));
}

TEST_F(Passes, ASecondAttachmentAloneIsRenderedInto) {
  RenderPipelineDescriptor d;
  d.vertex = {device.create_shader_module(quad_vert), std::nullopt, {{"MODE", 1.0}}};
  d.fragment = FragmentState{{device.create_shader_module(second_frag), std::nullopt, {}},
                             {std::nullopt, testing::target(TextureFormat::Rgba8Unorm)}};
  d.topology = PrimitiveTopology::TriangleStrip;
  auto pipeline = device.create_render_pipeline(d);
  auto readback = device.create_buffer(testing::buffer(256 * 16, buffer_usage::MAP_READ | buffer_usage::COPY_DST));
  auto encoder = device.create_command_encoder();
  {
    auto descriptor = testing::clear_pass(target.create_view(), {0, 0, 1, 1});
    descriptor.color_attachments.insert(descriptor.color_attachments.begin(), std::nullopt);
    auto p = encoder.begin_render_pass(descriptor);
    p.set_pipeline(pipeline);
    const float red[4] = {1, 0, 0, 1};
    p.set_immediates(0, std::as_bytes(std::span(red)));
    p.draw(0, 4, 0, 1);
  }
  encoder.copy_texture_to_buffer(target, 0, {}, readback, testing::rows(256), {16, 16, 1});
  device.queue().submit({encoder.finish()});
  device.poll(true);
  const auto rows = readback.mapped_range(0, readback.size());
  const auto px = [&](int x) { return std::to_integer<int>(rows[x * 4]) << 16 | std::to_integer<int>(rows[x * 4 + 2]); };
  EXPECT_EQ(px(2), 255 << 16) << "the left quad's red";
  EXPECT_EQ(px(12), 255) << "the clear's blue";
}

TEST_F(Passes, ComputeBindsOnceAndSkipsEmptyDispatches) {
  ComputePipelineDescriptor c;
  c.compute = {device.create_shader_module(sum_comp, "sum"), std::nullopt, {}};
  auto pipeline = device.create_compute_pipeline(c);
  auto values = device.create_buffer(testing::buffer(64 * 4, buffer_usage::STORAGE | buffer_usage::COPY_DST));
  auto doubled = device.create_buffer(testing::buffer(64 * 4, buffer_usage::STORAGE | buffer_usage::MAP_READ));
  std::vector<std::uint32_t> words(64);
  for (std::uint32_t i = 0; i < 64; ++i) words[i] = i;
  device.queue().write_buffer(values, 0, std::as_bytes(std::span(words)));
  BindGroupDescriptor d;
  d.layout = pipeline.get_bind_group_layout(0);
  d.entries = {{0, BufferBinding{values, 0, std::nullopt}}, {1, BufferBinding{doubled, 0, std::nullopt}}};
  auto group = device.create_bind_group(d);
  auto encoder = device.create_command_encoder();
  {
    auto pass = encoder.begin_compute_pass();
    pass.set_pipeline(pipeline);
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups(0, 1, 1);
    EXPECT_TRUE(pass.trace().group_binds.empty());
    pass.dispatch_workgroups(1, 1, 1);
    EXPECT_EQ(pass.trace().pipeline_binds, 1u);
    EXPECT_EQ(pass.trace().group_binds, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(pass.trace().draws, 1u);
  }
  device.queue().submit({encoder.finish()});
  device.poll(true);
  std::uint32_t out[64];
  std::memcpy(out, doubled.mapped_range(0, 256).data(), 256);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[21], 42u);
  EXPECT_EQ(out[63], 126u);
}

}  // namespace
}  // namespace kivra::gpu::vk
