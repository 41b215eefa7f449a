// The video shader on lavapipe: exact texels at 1:1, YCbCr against the CPU formulas, mirroring,
// capped corners and the bounded supersampling, and the pipelines kept per format.

#include <gtest/gtest.h>

#include <cmath>

#include "kivra/render/render_fixture_test.hpp"
#include "kivra/render/video_pipeline.hpp"

namespace kivra::render {
namespace {

namespace video = native_surface::pipeline;
using testing::Frame;
using testing::RenderTest;

class VideoTest : public RenderTest {
 protected:
  gpu::vk::Texture plane(gpu::TextureFormat format, std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& bytes) {
    gpu::TextureDescriptor descriptor;
    descriptor.label = "video plane";
    descriptor.size = {w, h, 1};
    descriptor.format = format;
    descriptor.usage = gpu::usage::COPY_DST | gpu::usage::TEXTURE_BINDING;
    auto texture = device.create_texture(descriptor);
    const std::uint32_t texel = format == gpu::TextureFormat::R8Unorm ? 1 : 4;
    device.queue().write_texture(texture, 0, {0, 0, 0}, std::as_bytes(std::span(bytes)), {0, w * texel, h}, {w, h, 1});
    return texture;
  }

  // One video draw of `u` into a cleared Rgba8Unorm target of the viewport's size.
  Frame draw(const video::Uniforms& u, const gpu::vk::Texture& luma, const gpu::vk::Texture& chroma, bool additive = false) {
    if (!layout) layout = video::bind_group_layout(device);
    const auto width = static_cast<std::uint32_t>(u.viewport[0]);
    const auto height = static_cast<std::uint32_t>(u.viewport[1]);
    auto target = Offscreen::with_format(device, width, height, gpu::TextureFormat::Rgba8Unorm);
    const auto pipeline = video::make_pipeline(device, *layout, gpu::TextureFormat::Rgba8Unorm, additive);
    gpu::BufferDescriptor buffer;
    buffer.label = "video uniforms";
    buffer.size = sizeof(video::Uniforms);
    buffer.usage = gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST;
    const auto uniforms = device.create_buffer(buffer);
    device.queue().write_buffer(uniforms, 0, std::as_bytes(std::span(&u, 1)));
    gpu::SamplerDescriptor linear;
    linear.mag_filter = gpu::FilterMode::Linear;
    linear.min_filter = gpu::FilterMode::Linear;
    gpu::vk::BindGroupDescriptor group;
    group.layout = *layout;
    group.entries = {{0, gpu::vk::BufferBinding{uniforms, 0, sizeof(video::Uniforms)}}, {1, luma.create_view()},
                     {2, chroma.create_view()}, {3, device.create_sampler(linear)}};
    auto encoder = device.create_command_encoder();
    {
      auto pass = encoder.begin_render_pass(gpu::testing::clear_pass(target.view, {0, 0, 0, 0}));
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, device.create_bind_group(group));
      pass.draw(0, 4, 0, 1);
    }
    target.copy(encoder);
    device.queue().submit({encoder.finish()});
    return {width, height, target.read(device)};
  }

  static video::Uniforms shown(float w, float h, float source_w, float source_h, bool exact) {
    video::Uniforms u;
    u.viewport = {w, h, 0, 0};
    u.node = {0, 0, w, h};
    u.image = {0, 0, w, h};
    u.color = {0, 0, 2, 1};  // RGB, linear transfer
    u.sampling = {exact ? 1.0F : 0.0F, source_w, source_h, 0};
    return u;
  }

  std::optional<gpu::vk::BindGroupLayout> layout;
};

std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t at = (std::size_t{y} * w + x) * 4;
      out[at] = static_cast<std::uint8_t>(x);
      out[at + 1] = static_cast<std::uint8_t>(y);
      out[at + 2] = static_cast<std::uint8_t>(x * 7 + y * 3);
      out[at + 3] = 255;
    }
  }
  return out;
}

TEST_F(VideoTest, AFullHdFrameShownOneToOneKeepsEveryTexel) {
  const auto source = pattern(1920, 1080);
  const auto rgb = plane(gpu::TextureFormat::Rgba8Unorm, 1920, 1080, source);
  const auto chroma = plane(gpu::TextureFormat::Rgba8Unorm, 960, 540, std::vector<std::uint8_t>(960 * 540 * 4, 128));
  const Frame frame = draw(shown(1920, 1080, 1920, 1080, true), rgb, chroma);
  EXPECT_TRUE(frame.rgba == source);
}

TEST_F(VideoTest, YCbCrConvertsAsTheFormulasSay) {
  const auto luma = [&](std::uint8_t y) { return plane(gpu::TextureFormat::R8Unorm, 4, 4, std::vector<std::uint8_t>(16, y)); };
  const auto chroma = [&](std::uint8_t cb, std::uint8_t cr) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), {cb, cr, 0, 255});
    return plane(gpu::TextureFormat::Rgba8Unorm, 2, 2, bytes);
  };
  video::Uniforms u = shown(4, 4, 4, 4, true);
  u.color = {1, 1, 1, 1};  // NV12 video range, BT.709 matrix and transfer
  const Frame black = draw(u, luma(16), chroma(128, 128));
  for (std::uint32_t c = 0; c < 4; ++c) EXPECT_EQ(black.rgba[c], c == 3 ? 255 : 0) << c;

  // A known colour through the CPU formulas.
  const double y = (100.0 / 255 - 16.0 / 255) * 255 / 219;
  const double cb = (90.0 / 255 - 128.0 / 255) * 255 / 224;
  const double cr = (180.0 / 255 - 128.0 / 255) * 255 / 224;
  const double kr = 0.2126;
  const double kb = 0.0722;
  const double r = y + 2 * (1 - kr) * cr;
  const double b = y + 2 * (1 - kb) * cb;
  const double g = (y - kr * r - kb * b) / (1 - kr - kb);
  const auto linear = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
  };
  const Frame colour = draw(u, luma(100), chroma(90, 180));
  const std::array<double, 3> expected{linear(r), linear(g), linear(b)};
  for (std::uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(colour.at(1, 1, c), expected[c], 1.5 / 255) << c;
}

TEST_F(VideoTest, AMirroredFrameShowsItsRightColumnOnTheLeft) {
  const auto source = pattern(4, 2);
  const auto rgb = plane(gpu::TextureFormat::Rgba8Unorm, 4, 2, source);
  const auto chroma = plane(gpu::TextureFormat::Rgba8Unorm, 2, 1, std::vector<std::uint8_t>(8, 128));
  video::Uniforms u = shown(4, 2, 4, 2, true);
  u.sampling[3] = 1;
  const Frame frame = draw(u, rgb, chroma);
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(frame.rgba[x * 4], source[(3 - x) * 4]) << x;
}

TEST_F(VideoTest, ACornerRadiusIsCappedAtHalfTheShorterSide) {
  const auto rgb = plane(gpu::TextureFormat::Rgba8Unorm, 1, 1, {255, 255, 255, 255});
  const auto chroma = plane(gpu::TextureFormat::Rgba8Unorm, 1, 1, {128, 128, 0, 255});
  video::Uniforms u = shown(40, 20, 1, 1, false);
  u.radii = {30, 30, 30, 30};
  const Frame capped = draw(u, rgb, chroma);
  u.radii = {10, 10, 10, 10};
  const Frame half = draw(u, rgb, chroma);
  EXPECT_TRUE(capped.rgba == half.rgba);
  EXPECT_EQ(half.rgba[3], 0) << "the corner is cut";
  EXPECT_EQ(half.rgba[(10 * 40 + 20) * 4 + 3], 255);
}

TEST_F(VideoTest, AFrameShrunkTwentyTimesAveragesEightByEightTaps) {
  EXPECT_EQ(video::taps({160, 160}, {8, 8}), (std::array<std::uint32_t, 2>{8, 8}));
  EXPECT_EQ(video::taps({24, 10}, {8, 10}), (std::array<std::uint32_t, 2>{3, 1}));
  EXPECT_EQ(video::taps({4, 4}, {8, 8}), (std::array<std::uint32_t, 2>{1, 1}));
  // Stripes of one texel average to their mean in linear light.
  std::vector<std::uint8_t> stripes(160 * 160 * 4);
  for (std::size_t i = 0; i < 160 * 160; ++i) {
    const std::uint8_t v = (i % 160) % 2 == 0 ? 255 : 0;
    stripes[i * 4] = stripes[i * 4 + 1] = stripes[i * 4 + 2] = v;
    stripes[i * 4 + 3] = 255;
  }
  const auto rgb = plane(gpu::TextureFormat::Rgba8Unorm, 160, 160, stripes);
  const auto chroma = plane(gpu::TextureFormat::Rgba8Unorm, 80, 80, std::vector<std::uint8_t>(80 * 80 * 4, 128));
  const Frame frame = draw(shown(8, 8, 160, 160, false), rgb, chroma);
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_NEAR(frame.at(x, 4, 0), 0.5F, 0.1F) << x;
}

TEST_F(VideoTest, EachFormatGetsItsPipelineOnceAndTheAdditiveSlotOneFormatAtATime) {
  video::VideoPipelines pipelines(device, video::bind_group_layout(device), gpu::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(pipelines.made(), 1U);
  pipelines.over(gpu::TextureFormat::Rgba8Unorm);
  pipelines.over(gpu::TextureFormat::Bgra8Unorm);
  pipelines.over(gpu::TextureFormat::Bgra8Unorm);
  EXPECT_EQ(pipelines.made(), 2U);
  pipelines.additive(gpu::TextureFormat::Rgba16Float);
  pipelines.additive(gpu::TextureFormat::Rgba16Float);
  EXPECT_EQ(pipelines.made(), 3U);
  pipelines.additive(gpu::TextureFormat::Bgra8Unorm);
  EXPECT_EQ(pipelines.made(), 4U);
  EXPECT_EQ(pipelines.additive_format(), gpu::TextureFormat::Bgra8Unorm);
}

}  // namespace
}  // namespace kivra::render
