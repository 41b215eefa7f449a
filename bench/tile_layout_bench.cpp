// The tile analysis of one call-window frame next to a full-frame pass over the same pixels.
//  - BM_ObserveTiles: `observe_tiles` with a text reader that answers at once (the tile analysis
//    alone) on a 1920 × 1080 frame with a 3 × 2 gallery of textured tiles, the tiles tracked from
//    the frame before (no names read). Counters: tiles found and the allocations per frame.
//  - BM_FfmpegEdgeDetect: ffmpeg's edgedetect over the same frame repeated 100 times, as a whole
//    process; the time per frame is its time / 100.
// Goal: BM_ObserveTiles at most 0.2 × ffmpeg's time per frame (sparse sampling against a pass over
// every pixel); its allocations do not grow with the frame's pixel count beyond the per-row and
// per-column masks and profiles.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "allocations/allocation_count.hpp"
#include "run_blocking.hpp"
#include "support/temp_dir.hpp"
#include "vision/tiles.hpp"

namespace {

namespace vision = tavrin::vision;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// A (30, 30, 30) window with six 560 × 315 grey-noise tiles 16 pixels apart, centred.
vision::RgbImage gallery_frame() {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kWidth) * kHeight * 3, 30);
  std::uint32_t state = 7;
  const auto next = [&](std::uint32_t n) {
    state = state * 1664525U + 1013904223U;
    return (state >> 16) % n;
  };
  const std::uint32_t left = (kWidth - 3 * 560 - 2 * 16) / 2;
  const std::uint32_t top = (kHeight - 2 * 315 - 16) / 2;
  for (std::uint32_t row = 0; row < 2; ++row) {
    for (std::uint32_t col = 0; col < 3; ++col) {
      const std::uint32_t x0 = left + col * 576;
      const std::uint32_t y0 = top + row * 331;
      for (std::uint32_t y = y0; y < y0 + 315; ++y) {
        for (std::uint32_t x = x0; x < x0 + 560; ++x) {
          const auto v = static_cast<int>(75 + next(150));
          std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
          for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(v + static_cast<int>(next(21)) - 10);
        }
      }
    }
  }
  return *vision::RgbImage::from_bytes(std::move(bytes), kWidth, kHeight);
}

class InstantReader final : public vision::ocr::TextReader {
 public:
  base::Result<std::vector<vision::ocr::TextBox>> read_text(const vision::RgbImage&) override {
    return std::vector<vision::ocr::TextBox>{{"Anna Berg", 2, 10, 200, 40, 0.9F}};
  }
};

void BM_ObserveTiles(benchmark::State& state) {
  const vision::RgbImage frame = gallery_frame();
  InstantReader reader;
  vision::tiles::TileTracker tracker;
  std::uint64_t t_ms = 0;
  std::size_t tiles = vision::tiles::observe_tiles(tracker, t_ms, frame, {}, &reader).size();
  std::uint64_t allocations = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    t_ms = 1000;
    const std::uint64_t before = support::allocations::count();
    auto seen = vision::tiles::observe_tiles(tracker, t_ms, frame, {}, &reader);
    allocations += support::allocations::count() - before;
    ++frames;
    tiles = seen.size();
    benchmark::DoNotOptimize(seen);
  }
  state.counters["tiles"] = static_cast<double>(tiles);
  state.counters["allocations_per_frame"] = frames == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(frames);
  if (tiles != 6) state.SkipWithError("the gallery's six tiles were not found");
}
BENCHMARK(BM_ObserveTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegEdgeDetect(benchmark::State& state) {
  support::TempDir dir;
  const std::string raw = (dir.path() / "frames.rgb").string();
  {
    const vision::RgbImage frame = gallery_frame();
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < 100; ++i) {
      out.write(reinterpret_cast<const char*>(frame.bytes().data()), static_cast<std::streamsize>(frame.bytes().size()));
    }
  }
  for (auto _ : state) {
    const int status = bench::run_blocking({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo",
                                            "-pix_fmt", "rgb24", "-s", "1920x1080", "-i", raw, "-vf", "edgedetect",
                                            "-f", "null", "-"});
    if (status != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["frames"] = 100;
}
BENCHMARK(BM_FfmpegEdgeDetect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
