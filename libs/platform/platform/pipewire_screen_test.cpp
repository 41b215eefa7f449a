#include "platform/pipewire_screen.hpp"

#include <gtest/gtest.h>

#include "support/pipewire_producer.hpp"

namespace platform::pipewire {
namespace {

using namespace std::chrono_literals;
using support::ScreenProducer;

constexpr std::uint32_t kWidth = 96, kHeight = 64;

// The next picture of the stream, waiting generously; none when none came or the stream ended.
std::optional<Picture> next_picture(ScreenStream& stream) {
  Picture out;
  for (int i = 0; i < 60; ++i) {
    auto took = stream.take(out, 1s);
    if (!took) return std::nullopt;
    if (*took) return out;
  }
  return std::nullopt;
}

// How many pixels differ from what the producer painted there.
std::size_t wrong_pixels(const Picture& picture) {
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const auto painted = ScreenProducer::colour(x, y);
      const std::uint8_t* at = picture.pixels.data() + (std::size_t(y) * picture.width + x) * 4;
      wrong += at[0] != painted[0] || at[1] != painted[1] || at[2] != painted[2] ? 1 : 0;
    }
  }
  return wrong;
}

struct Case {
  const char* name;
  ScreenProducer::Offer offer;
  ScreenProducer::Sent read_from;  // what the producer's buffers are once the stream runs
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ScreenStreamNegotiation : public ::testing::TestWithParam<Case> {};

// DMA-BUFs the CPU can read are read as they are; any others (tiled, or short of what they claim)
// give way to shared memory. Either way every picture is the producer's, pixel for pixel, with
// its padded rows undone: none is black, garbled or half read.
TEST_P(ScreenStreamNegotiation, EveryPictureIsTheProducersPixelForPixel) {
  support::PipeWireDaemon daemon;
  if (!daemon.ok()) {
    if (daemon.unavailable()) GTEST_SKIP() << daemon.why();
    FAIL() << daemon.why();
  }
  ScreenProducer producer(daemon, GetParam().offer, kWidth, kHeight);
  ASSERT_TRUE(producer.ok()) << producer.why();
  const auto node = producer.node();
  ASSERT_TRUE(node) << "the producer's node has no id";
  base::Fd remote = daemon.connect();
  ASSERT_TRUE(remote);
  auto stream = ScreenStream::open(std::move(remote), *node);
  ASSERT_TRUE(stream) << stream.error().message();
  for (int i = 0; i < 5; ++i) {
    const auto picture = next_picture(**stream);
    ASSERT_TRUE(picture) << "no picture " << i << " from the stream";
    ASSERT_EQ(picture->width, kWidth);
    ASSERT_EQ(picture->height, kHeight);
    ASSERT_EQ(picture->pixels.size(), std::size_t(kWidth) * kHeight * 4);
    EXPECT_EQ(wrong_pixels(*picture), 0u) << "picture " << i;
  }
  EXPECT_EQ(producer.sent(), GetParam().read_from);
}

INSTANTIATE_TEST_SUITE_P(
    Offers, ScreenStreamNegotiation,
    ::testing::Values(Case{"LinearDmaBuf", ScreenProducer::Offer::linear, ScreenProducer::Sent::dmabuf},
                      Case{"TiledOnly", ScreenProducer::Offer::tiled, ScreenProducer::Sent::shared_memory},
                      Case{"ShortDmaBuf", ScreenProducer::Offer::short_linear, ScreenProducer::Sent::shared_memory}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::pipewire
