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
  EXPECT_EQ(image->x, 10.0F) << "placed over the pixels it was read from";
  EXPECT_EQ(image->y, 3.0F);
  const auto doubled = drag_out::snapshot(**gpu, renderer, h.runtime(), 100, 40, {0.2F, 0.4F, 0.6F, 1.0F},
                                          {10.25F, 3.0F, 20.5F, 4.0F}, 2.0F);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->width, 42U) << "pixel columns 20 up to 62";
  EXPECT_EQ(doubled->x, 10.0F);
  EXPECT_EQ(static_cast<float>(doubled->width) / 2.0F, 21.0F) << "21 points wide";
  EXPECT_FALSE(drag_out::snapshot(**gpu, renderer, h.runtime(), 100, 40, {0, 0, 0, 1}, {200, 0, 10, 10}, 1.0F))
      << "a region outside the surface";
}

const std::uint8_t* drag_pixel(const drag_out::DragImage& image, std::uint32_t x, std::uint32_t y) {
  return &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

// Which picture a drag shows and where it sits from the pointer, at a backing scale of 2: the
// snapshot placed where it was read, else a file icon centred on the press, else none; one copy
// more, 3 points right and down, per further file, five at most.
TEST(DragImage, ThePictureUnderThePointerIsTheSnapshotElseAFileIconStackedPerFile) {
  const std::array<float, 2> press{100.0F, 50.0F};
  const std::array<float, 2> pointer{104.0F, 53.0F};  // past the drag threshold
  const auto files = [](int n) {
    drag_out::DragItem item;
    for (int i = 0; i < n; ++i) item.files.emplace_back("/tmp/f" + std::to_string(i) + ".wav");
    return item;
  };
  drag_out::DragItem text_only;
  text_only.text = "hello";
  EXPECT_FALSE(drag_out::pointer_picture(text_only, std::nullopt, press, pointer, 2.0F)) << "nothing to picture";

  // Three files and no snapshot: the icon, 64 points square, at the press minus 32 points.
  const auto icons = drag_out::pointer_picture(files(3), std::nullopt, press, pointer, 2.0F);
  ASSERT_TRUE(icons);
  EXPECT_EQ(icons->image.width, (64U + 6U) * 2U) << "copies at 0, 3 and 6 points";
  EXPECT_EQ(icons->image.height, (64U + 6U) * 2U);
  EXPECT_EQ(icons->dx, static_cast<int>((68.0F - 104.0F) * 2.0F));
  EXPECT_EQ(icons->dy, static_cast<int>((18.0F - 53.0F) * 2.0F));
  EXPECT_EQ(drag_pixel(icons->image, 0, 0)[3], 0) << "beside the page";
  EXPECT_EQ(drag_pixel(icons->image, 64, 64)[3], 255) << "the front page";
  const std::uint32_t last_copy_corner = (52U + 6U) * 2U - 1U;
  EXPECT_EQ(drag_pixel(icons->image, last_copy_corner, last_copy_corner)[3], 255) << "the last copy shows";
  const auto one = drag_out::pointer_picture(files(1), std::nullopt, press, pointer, 2.0F);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->image.width, 128U);
  const auto many = drag_out::pointer_picture(files(9), std::nullopt, press, pointer, 2.0F);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->image.width, (64U + 12U) * 2U) << "five copies at most";

  // A snapshot stays where it was read, whatever the files.
  drag_out::DragImage shot{4, 2, std::vector<std::uint8_t>(4 * 2 * 4, 255), 90.0F, 45.0F};
  const auto snapped = drag_out::pointer_picture(text_only, shot, press, pointer, 2.0F);
  ASSERT_TRUE(snapped);
  EXPECT_EQ(snapped->image.width, 4U);
  EXPECT_EQ(snapped->image.rgba, shot.rgba);
  EXPECT_EQ(snapped->dx, -28);
  EXPECT_EQ(snapped->dy, -16);
  const auto two = drag_out::pointer_picture(files(2), shot, press, pointer, 2.0F);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->image.width, 10U);
  EXPECT_EQ(two->dx, -28);
  drag_out::DragImage torn{4, 2, {1, 2, 3}, 0.0F, 0.0F};
  EXPECT_FALSE(drag_out::pointer_picture(text_only, torn, press, pointer, 2.0F)) << "pixels short of the size";
}

// The item's own picture wins over the snapshot; with a background the picture is made opaque:
// each pixel blended over it in linear light and encoded back to sRGB, a clear pixel becoming the
// background itself.
TEST(DragImage, TheItemsOwnPictureWinsAndABackgroundFlattensItInLinearLight) {
  const std::array<float, 2> press{100.0F, 50.0F};
  const std::array<float, 2> pointer{104.0F, 53.0F};
  drag_out::DragItem item;
  item.text = "hello";
  // Clear, half-covered mid grey, opaque red.
  item.image = drag_out::DragImage{3, 1, {0, 0, 0, 0, 128, 128, 128, 128, 255, 0, 0, 255}, 10.0F, 20.0F};
  const drag_out::DragImage shot{4, 2, std::vector<std::uint8_t>(4 * 2 * 4, 255), 90.0F, 45.0F};
  const auto own = drag_out::pointer_picture(item, shot, press, pointer, 1.0F);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->image.rgba, item.image->rgba) << "kept as it came, without a background";
  EXPECT_EQ(own->dx, 10 - 104);

  item.background = std::array<float, 3>{0.0F, 0.0F, 1.0F};
  const auto flat = drag_out::pointer_picture(item, shot, press, pointer, 1.0F);
  ASSERT_TRUE(flat);
  // Grey 128 is 0.2158 in linear light; half of it over black, or over full blue, encoded back.
  const std::vector<std::uint8_t> expected{0, 0, 255, 255, 93, 93, 204, 255, 255, 0, 0, 255};
  EXPECT_EQ(flat->image.rgba, expected);
}

// PNG bytes carry an sRGB chunk; a zero side or a buffer of another length gives none.
TEST(DragImage, EncodedPngsAreMarkedSrgbAndWrongSizesAreRefused) {
  const std::vector<std::uint8_t> pixels(2 * 3 * 4, 200);
  const auto png = drag_out::encode_png(2, 3, pixels);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_NE(png->find("sRGB"), std::string::npos);
  EXPECT_FALSE(drag_out::encode_png(0, 3, {}));
  EXPECT_FALSE(drag_out::encode_png(2, 0, {}));
  EXPECT_FALSE(drag_out::encode_png(2, 3, std::span(pixels).first(pixels.size() - 1)));
}

}  // namespace
}  // namespace kivra::window
