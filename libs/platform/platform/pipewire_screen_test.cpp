#include "platform/pipewire_screen.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

// How many mappings of the producer's buffers the stream holds: the ones only read (the producer
// maps its own for writing too).
int read_mappings_of_screen_buffers() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream words(line);
    std::string range, permissions;
    words >> range >> permissions;
    count += permissions == "r--s" && line.find("tavrin-test-screen") != std::string::npos ? 1 : 0;
  }
  return count;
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

// The DMA-BUFs the stream mapped itself go with the stream: a capture after a capture holds no
// more of them.
TEST(ScreenStreamDmaBuf, TheBuffersItMappedAreUnmappedWhenTheStreamCloses) {
  support::PipeWireDaemon daemon;
  if (!daemon.ok()) {
    if (daemon.unavailable()) GTEST_SKIP() << daemon.why();
    FAIL() << daemon.why();
  }
  ScreenProducer producer(daemon, ScreenProducer::Offer::linear, kWidth, kHeight);
  ASSERT_TRUE(producer.ok()) << producer.why();
  const auto node = producer.node();
  ASSERT_TRUE(node);
  for (int round = 0; round < 3; ++round) {
    auto stream = ScreenStream::open(daemon.connect(), *node);
    ASSERT_TRUE(stream) << stream.error().message();
    ASSERT_TRUE(next_picture(**stream)) << "no picture in round " << round;
    EXPECT_EQ(producer.sent(), ScreenProducer::Sent::dmabuf);
    EXPECT_GT(read_mappings_of_screen_buffers(), 0);
    stream->reset();
    EXPECT_EQ(read_mappings_of_screen_buffers(), 0) << "after round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, ScreenStreamNegotiation,
    ::testing::Values(Case{"LinearDmaBuf", ScreenProducer::Offer::linear, ScreenProducer::Sent::dmabuf},
                      Case{"ImplicitOnly", ScreenProducer::Offer::implicit, ScreenProducer::Sent::shared_memory},
                      Case{"TiledOnly", ScreenProducer::Offer::tiled, ScreenProducer::Sent::shared_memory},
                      Case{"ShortDmaBuf", ScreenProducer::Offer::short_linear, ScreenProducer::Sent::shared_memory}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::pipewire
