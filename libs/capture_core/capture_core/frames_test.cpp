// The frame sampler: which offered frames are sent or held, the flush, the scaling and colour
// conversion of padded and short buffers, and a full channel's dropped count.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capture_core/frames.hpp"
#include "capture_core/time.hpp"

namespace capture_core::frames {
namespace {

// A w × h BGRA picture whose pixel (x, y) is blue x, green y, red 7, alpha 255, with `pad` spare
// bytes ending each row.
struct Picture {
  Picture(std::uint32_t w, std::uint32_t h, std::uint32_t pad = 0) : bytes((4 * w + pad) * h) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        auto* p = bytes.data() + y * (4 * w + pad) + x * 4;
        p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 7, p[3] = 255;
      }
    view = {bytes.data(), bytes.size(), w, h, 4 * w + pad};
  }
  std::vector<std::uint8_t> bytes;
  PixelView view;
};

struct Sampled {
  base::Receiver<SampledFrame> rx;
  FrameRequest request;
};

Sampled request(std::uint64_t interval_ns, std::size_t capacity = 16, std::uint32_t max_width = 1280) {
  auto [tx, rx] = base::channel<SampledFrame>(capacity);
  return {std::move(rx), FrameRequest{std::move(tx), {interval_ns / 1'000'000'000, std::uint32_t(interval_ns % 1'000'000'000)},
                                      std::make_shared<std::atomic<std::uint64_t>>(0), max_width}};
}

std::vector<std::uint64_t> received(base::Receiver<SampledFrame>& rx) {
  std::vector<std::uint64_t> times;
  while (auto frame = rx.try_recv()) times.push_back(frame->host_time);
  return times;
}

TEST(FrameSampler, SendsOneFrameAnIntervalAndFlushesTheNewestHeldOne) {
  // Steps: a display time to offer, or -1 for a flush; then the times received so far.
  struct Case {
    std::string name;
    std::vector<std::int64_t> steps;
    std::vector<std::uint64_t> sent;
  };
  const std::vector<Case> cases = {
      {"every 25 ticks", {0, 10, 20, 30}, {0, 30}},
      {"a flush after a sent frame sends nothing", {0, 10, 20, 30, -1}, {0, 30}},
      {"a flush sends the held frame", {0, 10, -1}, {0, 10}},
      {"the newest held frame replaces the older", {0, 10, 20, -1, -1}, {0, 20}},
      {"an earlier time counts as no time passed", {100, 50, 124, 125}, {100, 125}},
  };
  Picture picture(4, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [rx, req] = request(25);
    Sampler sampler(req, 3);
    for (auto step : c.steps)
      if (step < 0)
        sampler.flush();
      else
        sampler.offer(&picture.view, std::uint64_t(step));
    EXPECT_EQ(received(rx), c.sent);
  }
}

TEST(FrameSampler, AZeroIntervalSamplesEveryFrameAndAFrameWithoutPixelsIsSkipped) {
  auto [rx, req] = request(0);
  Sampler sampler(req, 0);
  Picture picture(2, 2);
  sampler.offer(&picture.view, 5);
  sampler.offer(nullptr, 5);
  sampler.offer(&picture.view, 5);
  EXPECT_EQ(received(rx), (std::vector<std::uint64_t>{5, 5}));
}

TEST(FrameSampler, AHeldFrameKeepsItsOwnCopyOfThePixels) {
  auto [rx, req] = request(25);
  Sampler sampler(req, 1);
  Picture first(2, 1);
  sampler.offer(&first.view, 0);
  (void)rx.try_recv();
  Picture held(2, 1);
  sampler.offer(&held.view, 10);
  held.bytes.assign(held.bytes.size(), 0);  // the stream reuses its buffer
  sampler.flush();
  auto frame = rx.try_recv();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->source, 1U);
  EXPECT_EQ(frame->pixels, (std::vector<std::uint8_t>{7, 0, 0, 255, 7, 0, 1, 255}));
}

TEST(FrameSamplerConvert, ScalesByNearestNeighbourAndSkipsUnusableBuffers) {
  struct Case {
    std::string name;
    std::uint32_t w, h, pad, max_width;
    std::size_t cut;  // bytes taken off the end
    std::uint32_t out_w, out_h;  // 0 × 0: skipped
  };
  const std::vector<Case> cases = {
      {"wide frames scale down, the height rounded up", 3024, 1964, 0, 1280, 0, 1280, 832},
      {"a narrow frame stays", 800, 600, 0, 1280, 0, 800, 600},
      {"padded rows", 5, 3, 12, 1280, 0, 5, 3},
      {"the padding of the last row may be missing", 5, 3, 12, 1280, 12, 5, 3},
      {"a short buffer", 5, 3, 0, 1280, 1, 0, 0},
      {"no width", 0, 3, 0, 1280, 0, 0, 0},
      {"a tall thin frame keeps a row", 8, 1, 0, 2, 0, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(c.w, c.h, c.pad);
    picture.view.length -= c.cut;
    auto frame = convert(picture.view, c.max_width);
    if (c.out_w == 0) {
      EXPECT_FALSE(frame);
      continue;
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, c.out_w);
    EXPECT_EQ(frame->height, c.out_h);
    ASSERT_EQ(frame->pixels.size(), std::size_t(c.out_w) * c.out_h * 4);
    // Every output pixel is the source's nearest pixel, as RGBA.
    for (std::uint32_t y = 0; y < c.out_h; y += std::max(1U, c.out_h / 7))
      for (std::uint32_t x = 0; x < c.out_w; x += std::max(1U, c.out_w / 7)) {
        const auto* p = frame->pixels.data() + (std::size_t(y) * c.out_w + x) * 4;
        const std::uint32_t sx = std::uint32_t(std::uint64_t(x) * c.w / c.out_w);
        const std::uint32_t sy = std::uint32_t(std::uint64_t(y) * c.h / c.out_h);
        ASSERT_EQ(p[0], 7);
        ASSERT_EQ(p[1], std::uint8_t(sy)) << x << "," << y;
        ASSERT_EQ(p[2], std::uint8_t(sx)) << x << "," << y;
        ASSERT_EQ(p[3], 255);
      }
  }
}

TEST(FrameSampler, AFullChannelCountsEachRefusedFrameAndAClosedOneDropsSilently) {
  auto sampled = std::make_unique<Sampled>(request(0, 1));
  Sampler sampler(sampled->request, 0);
  const auto dropped = sampled->request.dropped;
  Picture picture(1, 1);
  for (std::uint64_t t = 0; t < 4; ++t) sampler.offer(&picture.view, t);
  EXPECT_EQ(dropped->load(), 3U);
  sampled.reset();  // the caller's end goes away
  sampler.offer(&picture.view, 9);
  EXPECT_EQ(dropped->load(), 3U);
}

TEST(FrameSampler, TheIntervalIsConvertedToTicksAndSaturates) {
  EXPECT_EQ(interval_ticks({2, 5}), 2'000'000'005U);
  EXPECT_EQ(interval_ticks({~0ULL, 999'999'999}), ~0ULL);
  time::set_timebase_for_testing({125, 3});
  EXPECT_EQ(interval_ticks({0, 1000}), 24U);
  time::set_timebase_for_testing({0, 3});
  EXPECT_EQ(interval_ticks({0, 1000}), 1000U);
  time::set_timebase_for_testing({1, 1});
}

}  // namespace
}  // namespace capture_core::frames
