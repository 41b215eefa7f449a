// The headless run's targets on the real GPU (lavapipe in tests): the format follows the
// runtime's colour conversion, and a transparent window's frames come out in straight alpha.

#include "kivra/tooling/frame_targets.hpp"

#include <gtest/gtest.h>

#include "kivra/render/gpu_or_skip_test.hpp"

namespace kivra::tooling::headless {
namespace {

// Clears what the frame draws into to a premultiplied linear colour, ends the frame and reads
// the target's one pixel back.
std::vector<std::uint8_t> clear_and_read(const render::Gpu& gpu, const FrameTargets& targets, gpu::Color colour) {
  auto encoder = gpu.device.create_command_encoder("frame targets test");
  {
    gpu::vk::RenderPassDescriptor pass;
    pass.label = "clear";
    pass.color_attachments.push_back(gpu::vk::RenderPassColorAttachment{targets.draw_view(), gpu::LoadOp::Clear, colour});
    auto cleared = encoder.begin_render_pass(pass);
  }
  targets.finish(encoder);
  targets.target().copy(encoder);
  (void)gpu.queue.submit({encoder.finish()});
  return targets.target().read(gpu.device);
}

TEST(FrameTargets, TheFormatFollowsTheColourConversionAndATransparentWindowIsStraight) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto& device = (*gpu)->device;
  FrameTargets targets(device, false, false, 1, 1);
  EXPECT_EQ(targets.format(), gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(clear_and_read(**gpu, targets, {0.5, 0.5, 0.5, 1})[0], 188) << "linear 0.5, converted to sRGB";
  EXPECT_FALSE(targets.follow(device, false)) << "the same conversion";
  ASSERT_TRUE(targets.follow(device, true));
  EXPECT_EQ(targets.format(), gpu::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(clear_and_read(**gpu, targets, {0.5, 0.5, 0.5, 1})[0], 128) << "written as it is";
  ASSERT_TRUE(targets.follow(device, false));
  EXPECT_EQ(clear_and_read(**gpu, targets, {0.5, 0.5, 0.5, 1})[0], 188) << "and back";

  FrameTargets glass(device, true, true, 1, 1);
  const auto pixel = clear_and_read(**gpu, glass, {0.25, 0.1, 0, 0.5});
  EXPECT_NEAR(pixel[0], 128, 1) << "red divided by alpha";
  EXPECT_NEAR(pixel[1], 51, 1);
  EXPECT_NEAR(pixel[3], 128, 1);
  ASSERT_TRUE(glass.follow(device, false));
  EXPECT_NEAR(clear_and_read(**gpu, glass, {0.25, 0.1, 0, 0.5})[0], 188, 1) << "the new alpha surface converts too";
}

}  // namespace
}  // namespace kivra::tooling::headless
