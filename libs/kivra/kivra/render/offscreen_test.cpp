// Offscreen targets read back through padded rows, PNG files with their sRGB chunk, and the
// straight-alpha conversion of translucent windows.

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "kivra/render/render_fixture_test.hpp"
#include "kivra/render/readback.hpp"
#include "kivra/render/surface_alpha.hpp"
#include "support/temp_dir.hpp"

namespace kivra::render {
namespace {

using testing::record;
using testing::RenderTest;

TEST_F(RenderTest, OffscreenRowsArePaddedForTheCopyAndReturnedTight) {
  struct Case {
    std::uint32_t width;
    std::uint32_t padded;
  };
  for (const Case c : {Case{100, 512}, Case{64, 256}}) {
    const auto target = Offscreen::with_format(device, c.width, 3, gpu::TextureFormat::Rgba8Unorm);
    EXPECT_EQ(target.padded_row_bytes, c.padded);
    EXPECT_EQ(target.readback.size(), c.padded * 3U);
    auto encoder = device.create_command_encoder();
    { auto pass = encoder.begin_render_pass(gpu::testing::clear_pass(target.view, {1, 0, 0, 1})); }
    target.copy(encoder);
    device.queue().submit({encoder.finish()});
    const auto pixels = target.read(device);
    ASSERT_EQ(pixels.size(), c.width * 4U * 3);
    EXPECT_EQ(pixels[c.width * 4 * 3 - 4], 255);
  }
}

TEST_F(RenderTest, AWideFormatReadsBackWholePixels) {
  const auto target = Offscreen::with_format(device, 100, 3, gpu::TextureFormat::Rgba32Float);
  EXPECT_EQ(target.padded_row_bytes, 1792U) << "100 pixels of 16 bytes, padded to 256";
  auto encoder = device.create_command_encoder();
  { auto pass = encoder.begin_render_pass(gpu::testing::clear_pass(target.view, {0.25F, 0.5F, 0.75F, 1})); }
  target.copy(encoder);
  device.queue().submit({encoder.finish()});
  const auto pixels = target.read(device);
  ASSERT_EQ(pixels.size(), 100U * 16 * 3);
  float last[4];
  std::memcpy(last, pixels.data() + pixels.size() - 16, 16);
  EXPECT_EQ(last[0], 0.25F);
  EXPECT_EQ(last[2], 0.75F);
  EXPECT_EQ(last[3], 1.0F);
}

TEST_F(RenderTest, TheLastOfTwoCopiesIsRead) {
  renderer = std::make_unique<Renderer>(device, gpu::TextureFormat::Rgba8Unorm);
  const auto target = Offscreen::with_format(device, 8, 8, gpu::TextureFormat::Rgba8Unorm);
  for (const float green : {1.0F, 0.5F}) {
    const std::vector<Instance> list{record(0, {0, 0, 8, 8}, {0, green, 0, 1})};
    renderer->prepare(device, device.queue(), resources, list, 8, 8);
    auto encoder = device.create_command_encoder();
    renderer->draw(encoder, target.view, {0, 0, 0, 0});
    target.copy(encoder);
    renderer->submit(device.queue(), std::move(encoder));
  }
  EXPECT_EQ(target.read(device)[4 * 9 + 1], 128);
}

TEST(RenderReadBack, AFailedMappingStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Kivra's backend always maps; the answer of a mapping that failed is what read() passes on.
  readback::mapped_or_stop(true);
  EXPECT_DEATH(readback::mapped_or_stop(false), "map readback");
}

TEST_F(RenderTest, TheReadBackRingsBuffersComeFromTheDevice) {
  const auto ring = readback::make_ring(device, 512, 10);
  for (const auto& slot : ring) {
    EXPECT_EQ(slot.buffer.size(), 5120U);
    EXPECT_EQ(slot.buffer.usage(), gpu::buffer_usage::MAP_READ | gpu::buffer_usage::COPY_DST);
    EXPECT_FALSE(slot.mapped->load());
  }
  EXPECT_NE(ring[0].buffer.state, ring[1].buffer.state);
}

bool has_srgb_chunk(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return bytes.starts_with("\x89PNG") && bytes.find("sRGB") != std::string::npos && bytes.find("IEND") != std::string::npos;
}

TEST(RenderPng, WritesIntoNewFoldersWithAnSrgbChunk) {
  const support::TempDir dir;
  const auto path = dir.path() / "a" / "b" / "frame.png";
  const std::vector<std::uint8_t> pixels{255, 0, 0, 255, 0, 255, 0, 128};
  ASSERT_TRUE(write_png(path, 2, 1, pixels).has_value());
  EXPECT_TRUE(has_srgb_chunk(path));
  EXPECT_FALSE(write_png(path, 4, 4, pixels).has_value()) << "fewer pixels than the size asks for";
  const auto under_a_file = write_png(path / "inner.png", 2, 1, pixels);
  ASSERT_FALSE(under_a_file.has_value()) << "a folder cannot be made inside a file";
  EXPECT_NE(under_a_file.error().step().find("could not create"), std::string::npos);
}

TEST_F(RenderTest, StraightAlphaDividesColourByAlpha) {
  surface_alpha::AlphaSurface alpha(device, gpu::TextureFormat::Rgba8Unorm, 4, 4);
  auto out = Offscreen::with_format(device, 4, 4, gpu::TextureFormat::Rgba8Unorm);
  auto encoder = device.create_command_encoder();
  {
    auto pass = encoder.begin_render_pass(gpu::testing::clear_pass(alpha.composition_view(), {0.25, 0.25, 0.25, 0.5}));
  }
  {
    gpu::vk::RenderPassDescriptor stale = gpu::testing::clear_pass(out.view, {1, 1, 1, 1});
    auto pass = encoder.begin_render_pass(stale);
  }
  alpha.draw(encoder, out.view);
  out.copy(encoder);
  device.queue().submit({encoder.finish()});
  auto pixels = out.read(device);
  EXPECT_NEAR(pixels[0], 128, 1);
  EXPECT_NEAR(pixels[3], 128, 1);

  encoder = device.create_command_encoder();
  { auto pass = encoder.begin_render_pass(gpu::testing::clear_pass(alpha.composition_view(), {0.7, 0.3, 0.1, 0})); }
  alpha.draw(encoder, out.view);
  out.copy(encoder);
  device.queue().submit({encoder.finish()});
  pixels = out.read(device);
  EXPECT_EQ((std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 4)), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST_F(RenderTest, TheAlphaSurfaceKeepsOnePixelAndItsTextureWhileTheSizeHolds) {
  surface_alpha::AlphaSurface alpha(device, gpu::TextureFormat::Bgra8Unorm, 10, 10);
  const auto texture = alpha.composition().state;
  alpha.resize(device, 10, 10);
  EXPECT_EQ(alpha.composition().state, texture);
  alpha.resize(device, 0, 0);
  EXPECT_EQ(alpha.width(), 1U);
  EXPECT_EQ(alpha.height(), 1U);
  EXPECT_EQ(alpha.composition().size().width, 1U);
}

}  // namespace
}  // namespace kivra::render
