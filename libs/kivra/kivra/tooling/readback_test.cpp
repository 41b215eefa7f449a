// The read-back ring on the real GPU (lavapipe in tests).

#include "kivra/tooling/readback.hpp"

#include <gtest/gtest.h>

#include "kivra/render/gpu_or_skip_test.hpp"

namespace kivra::tooling::record {
namespace {

// Clears the target to a colour and copies it into the ring, in one submission.
void clear_and_copy(const render::Gpu& gpu, Readback& ring, const render::Offscreen& target, gpu::Color colour,
                    std::uint64_t frame) {
  auto encoder = gpu.device.create_command_encoder("read-back test");
  {
    gpu::vk::RenderPassDescriptor pass;
    pass.label = "clear";
    pass.color_attachments.push_back(gpu::vk::RenderPassColorAttachment{target.view, gpu::LoadOp::Clear, colour});
    auto cleared = encoder.begin_render_pass(pass);
  }
  ring.copy(encoder, target, headless::Shot{frame, true, false, false});
  (void)gpu.queue.submit({encoder.finish()});
  ring.submitted();
}

TEST(FrameReadback, FramesLeaveInCopyOrderWithoutPadding) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  for (const auto& [width, row] : {std::pair{1U, 256U}, std::pair{64U, 256U}, std::pair{65U, 512U}}) {
    Readback ring((*gpu)->device, width, 3, 2);
    EXPECT_EQ(ring.bytes_per_row(), row) << width;
    EXPECT_TRUE(ring.drain((*gpu)->device).empty()) << "an empty ring";
    auto target = render::Offscreen::with_format((*gpu)->device, width, 3, gpu::TextureFormat::Rgba8Unorm);
    clear_and_copy(**gpu, ring, target, {1, 0, 0, 1}, 1);
    // Nothing polled the device yet, so the mapping has not completed.
    EXPECT_FALSE(ring.collect((*gpu)->device, false)) << "a submitted, unmapped copy";
    EXPECT_EQ(ring.pending(), 1U) << "is kept";
    clear_and_copy(**gpu, ring, target, {0, 0, 1, 1}, 2);
    auto room = ring.make_room((*gpu)->device);
    ASSERT_EQ(room.size(), 1U) << "the full ring gives up its oldest frame";
    EXPECT_EQ(room[0].first.frame, 1U);
    ASSERT_EQ(room[0].second.size(), std::size_t{width} * 3 * 4) << "rows of width × 4 bytes";
    for (std::size_t i = 0; i < room[0].second.size(); i += 4) {
      ASSERT_EQ(room[0].second[i], 255) << i;
      ASSERT_EQ(room[0].second[i + 1], 0) << i;
      ASSERT_EQ(room[0].second[i + 3], 255) << i;
    }
    clear_and_copy(**gpu, ring, target, {0, 1, 0, 1}, 3);
    const auto rest = ring.drain((*gpu)->device);
    ASSERT_EQ(rest.size(), 2U);
    EXPECT_EQ(rest[0].first.frame, 2U);
    EXPECT_EQ(rest[0].second[2], 255) << "blue";
    EXPECT_EQ(rest[1].first.frame, 3U);
    EXPECT_EQ(rest[1].second[1], 255) << "green";
  }
}

TEST(FrameReadbackDeathTest, ACopyWithEverySlotPendingIsAProgrammingFault) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  Readback ring((*gpu)->device, 4, 4, 1);
  auto target = render::Offscreen::with_format((*gpu)->device, 4, 4, gpu::TextureFormat::Rgba8Unorm);
  clear_and_copy(**gpu, ring, target, {1, 0, 0, 1}, 1);
  auto encoder = (*gpu)->device.create_command_encoder("again");
  EXPECT_DEATH(ring.copy(encoder, target, headless::Shot{2}), "Readback::make_room first");
  EXPECT_EQ(ring.drain((*gpu)->device).size(), 1U);
}

}  // namespace
}  // namespace kivra::tooling::record
