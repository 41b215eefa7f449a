// Back-placed siblings drawn by the real renderer on lavapipe: the ordinary sibling, first in the
// tree, shows above the two placed behind it.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kBackWidth = 200;
constexpr std::uint32_t kBackHeight = 100;

struct BackState {};

el::El back_view(BackState&) {
  return el::group()
      .size(200, 100)
      .bg({1, 1, 1, 1})
      .child(el::group().key("a").size(80, 60).absolute(0, 0).bg({1, 0, 0, 1}))
      .child(el::group().key("b").size(80, 60).absolute(20, 20).bg({0, 1, 0, 1}).placement(2))
      .child(el::group().key("c").size(80, 60).absolute(40, 30).bg({0, 0, 1, 1}).placement(2));
}

TEST(NodeOrderOnGpu, TheOrdinarySiblingShowsAboveTheBackPlacedOnes) {
  testing::Harness<BackState> h(BackState{}, back_view, kBackWidth, kBackHeight);
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  const std::uint32_t a = *r.find_path("a");
  const std::uint32_t b = *r.find_path("b");
  const std::uint32_t c = *r.find_path("c");
  EXPECT_EQ(r.paint().node_order, (std::vector<std::uint32_t>{0, b, c, a})) << "back-placed first, in tree order";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const std::vector<std::uint8_t> rgba = testing::draw_on_gpu(*gpu, r, kBackWidth, kBackHeight, "back placed", {0, 0, 0, 1});
  const auto probe = [&](std::size_t x, std::size_t y) {
    const std::size_t at = (y * kBackWidth + x) * 4;
    return std::array<int, 3>{rgba[at], rgba[at + 1], rgba[at + 2]};
  };
  EXPECT_EQ(probe(50, 40), (std::array<int, 3>{255, 0, 0})) << "a where all three overlap";
  EXPECT_EQ(probe(90, 70), (std::array<int, 3>{0, 0, 255})) << "c above b where only they overlap";
}

}  // namespace
}  // namespace kivra::runtime
