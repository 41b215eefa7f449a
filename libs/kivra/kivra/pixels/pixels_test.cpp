#include "kivra/pixels/pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kivra/live/source.hpp"

namespace kivra::pixels {
namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

TEST(PixelsImage, ChangesBumpTheVersionThatEveryHolderSeesAndWakeTheBoundWindows) {
  const Rc<Pixels> image = Pixels::new_();
  const Rc<const Pixels> clone = image;
  EXPECT_EQ(image->size(), (Size{0, 0}));
  EXPECT_EQ(image->signature(), (Signature{image->id(), 0}));
  EXPECT_NE(Pixels::new_()->id(), image->id()) << "each image its own id";

  int wakes = 0;
  const auto wake = live::Wake::new_([&] { ++wakes; });
  const auto subscription = image->source()->subscribe(wake);

  image->set(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(clone->signature(), (Signature{image->id(), 1}));
  EXPECT_EQ(clone->size(), (Size{2, 1}));
  EXPECT_EQ(*clone->frame().rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(wake->take_pending());

  auto decoded = std::make_shared<image::Decoded>();
  decoded->mips.push_back({std::vector<std::uint8_t>(4 * 2 * 4, 9), 4, 2});
  decoded->mips.push_back({std::vector<std::uint8_t>(2 * 1 * 4, 9), 2, 1});
  image->set_decoded(decoded);
  const Frame frame = clone->frame();
  EXPECT_EQ(frame.version, 2U);
  EXPECT_EQ((Size{frame.width, frame.height}), (Size{4, 2})) << "level 0's size";
  EXPECT_EQ(frame.decoded, decoded);
  EXPECT_FALSE(frame.rgba) << "the raw rows are dropped";
  EXPECT_EQ(wakes, 2);

  image->set(1, 1, {0, 0, 0, 0});
  EXPECT_FALSE(clone->frame().decoded) << "raw pixels drop the decoded image";
  EXPECT_EQ(clone->signature().version, 3U);
}

TEST(PixelsImageDeathTest, RowsThatDoNotHoldTheSizeStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Pixels::new_()->set(2, 2, std::vector<std::uint8_t>(15)), "rgba must hold width \\* height pixels");
  EXPECT_DEATH(Pixels::new_()->set_decoded(std::make_shared<image::Decoded>()), "at least one level");
}

TEST(PixelsImage, UnpremultiplyGivesStraightRowsAndTransparentBlack) {
  std::vector<std::uint8_t> rgba{128, 64, 0, 128, 10, 20, 30, 255, 7, 7, 7, 0};
  unpremultiply(rgba);
  EXPECT_EQ(rgba, (std::vector<std::uint8_t>{255, 128, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0}));
}

TEST(PixelsFit, EachModePlacesTheImageAndPicksTheShownPart) {
  using A = Align;
  using M = FitMode;
  using R = std::array<float, 4>;
  struct Case {
    const char* what;
    Fit fit;
    R box;
    std::array<std::uint32_t, 2> image;
    float snap;
    R rect;
    R source;
  };
  const Case cases[] = {
      {"stretch fills the box", M::Stretch, {3, 4, 100, 50}, {20, 20}, 1, {3, 4, 100, 50}, {0, 0, 1, 1}},
      {"an image with no pixels", M::Contain, {0, 0, 100, 50}, {0, 20}, 1, {0, 0, 100, 50}, {0, 0, 1, 1}},
      {"an empty box", M::Contain, {0, 0, 0, 50}, {20, 20}, 1, {0, 0, 0, 50}, {0, 0, 1, 1}},
      {"contain, centred", M::Contain, {0, 0, 100, 100}, {200, 100}, 0, {0, 25, 100, 50}, {0, 0, 1, 1}},
      {"contain at the start", {M::Contain, false, A::Start, A::Start}, {0, 0, 100, 100}, {200, 100}, 0,
       {0, 0, 100, 50}, {0, 0, 1, 1}},
      {"contain at the end", {M::Contain, false, A::End, A::End}, {10, 0, 100, 100}, {100, 200}, 0,
       {60, 0, 50, 100}, {0, 0, 1, 1}},
      {"cover, centred", M::Cover, {0, 0, 100, 100}, {200, 100}, 1, {0, 0, 100, 100}, {0.25F, 0, 0.75F, 1}},
      {"cover at the end", {M::Cover, false, A::End, A::Centre}, {0, 0, 100, 100}, {200, 100}, 1,
       {0, 0, 100, 100}, {0.5F, 0, 1, 1}},
      {"natural size at the end", {M::Contain, true, A::End, A::End}, {0, 0, 100, 100}, {50, 50}, 0,
       {50, 50, 50, 50}, {0, 0, 1, 1}},
      {"natural size larger than the box shows its middle", {M::Cover, true, A::Centre, A::Start},
       {0, 0, 100, 100}, {400, 50}, 0, {0, 0, 100, 50}, {0.375F, 0, 0.625F, 1}},
      // 33.33 high rounds to 33, and the 33.5 left over rounds away from zero.
      {"contain snapped onto whole pixels", M::Contain, {0, 0, 100, 100}, {300, 100}, 1, {0, 34, 100, 33},
       {0, 0, 1, 1}},
      {"contain half snapped", M::Contain, {0, 0, 100, 100}, {300, 100}, 0.5F,
       {0, (33.3333F + 34) / 2, 100, (33.3333F + 33) / 2}, {0, 0, 1, 1}},
      {"a box of 100.3 is not snapped", M::Contain, {0, 0, 100.3F, 100}, {300, 100}, 1,
       {0, (100 - 100.3F / 3) / 2, 100.3F, 100.3F / 3}, {0, 0, 1, 1}},
      {"natural size snapped", {M::Contain, true, A::Centre, A::Centre}, {0, 0, 100, 100}, {45, 45}, 1,
       {28, 28, 45, 45}, {0, 0, 1, 1}},
      {"a box under one unit is the size", M::Contain, {0, 0, 0.5F, 0.5F}, {20, 10}, 0, {0, 0, 0.5F, 0.5F},
       {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    const Fitted got = fit_in(c.fit, c.box, c.image, c.snap);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(got.rect[i], c.rect[i], 1e-3F) << c.what << ": rect " << i;
      EXPECT_NEAR(got.source[i], c.source[i], 1e-5F) << c.what << ": source " << i;
    }
  }
}

}  // namespace
}  // namespace kivra::pixels
