#include "kivra/window/drag_image.hpp"

#include <gtest/gtest.h>

#include "kivra/el/el.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::window {
namespace {

TEST(DragImage, OnlyARequestWithoutItsOwnImageRendersThroughTheWindowsRenderer) {
  struct Asked {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<float, 4> background{};
    drag_out::Region region{};
    float scale = 0.0F;
  };
  std::optional<Asked> asked;
  const Snapshot fake = [&](std::uint32_t w, std::uint32_t h, const std::array<float, 4>& bg, const drag_out::Region& r,
                            float s) {
    asked = Asked{w, h, bg, r, s};
    return std::optional<drag_out::DragImage>(drag_out::DragImage{1, 1, {1, 2, 3, 4}});
  };
  const std::array<float, 4> background{0.2F, 0.4F, 0.6F, 1.0F};
  DragRequest own{{1, 2, 3, 4}, drag_out::DragImage{}};
  EXPECT_FALSE(drag_image(fake, background, 800, 600, 2.0F, own));
  EXPECT_FALSE(asked) << "a request with its own image renders nothing";
  EXPECT_FALSE(drag_image(Snapshot{}, background, 800, 600, 2.0F, DragRequest{{1, 2, 3, 4}, std::nullopt}))
      << "without a renderer the image is none";
  const auto image = drag_image(fake, background, 800, 600, 2.0F, DragRequest{{1, 2, 3, 4}, std::nullopt});
  ASSERT_TRUE(image);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->width, 800U);
  EXPECT_EQ(asked->height, 600U);
  EXPECT_EQ(asked->background, background);
  EXPECT_EQ(asked->region, (drag_out::Region{1, 2, 3, 4}));
  EXPECT_EQ(asked->scale, 2.0F);
}

el::El empty_view(kivra::testing::Recording&) { return el::group(); }

TEST(DragImageOnGpu, ARegionOverTheBackgroundReadsBackAsTheBackgroundInEveryPixel) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  kivra::testing::Harness<kivra::testing::Recording> h{{}, empty_view, 100, 40};
  h.advance(0.0);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  const auto image = drag_out::snapshot(**gpu, renderer, h.runtime(), 100, 40, {0.2F, 0.4F, 0.6F, 1.0F},
                                        {10.5F, 3.0F, 36.5F, 4.5F}, 1.0F);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 37U) << "the near corner rounds down and the far one up";
  EXPECT_EQ(image->height, 5U);
  ASSERT_EQ(image->rgba.size(), 37U * 5U * 4U);
  for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
    ASSERT_EQ((std::array<int, 4>{image->rgba[i], image->rgba[i + 1], image->rgba[i + 2], image->rgba[i + 3]}),
              (std::array<int, 4>{51, 102, 153, 255}))
        << "pixel " << i / 4;
  }
  EXPECT_FALSE(drag_out::snapshot(**gpu, renderer, h.runtime(), 100, 40, {0, 0, 0, 1}, {200, 0, 10, 10}, 1.0F))
      << "a region outside the surface";
}

}  // namespace
}  // namespace kivra::window
