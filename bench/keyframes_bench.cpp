// Key-frame selection over ten minutes of candidate frames (1,200 frames of 480×270, one every
// 500 ms, with a scene change every 25 s) and ten minutes of words, next to ffmpeg's scdet
// filter, a standard scene-change pass, run as a whole process over the same frames.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "marvex_capture/keyframes.hpp"
#include "run_blocking.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace model = marvex_capture::model;
constexpr std::uint32_t kWidth = 480, kHeight = 270;
constexpr std::size_t kFrames = 1200;

const std::vector<model::RgbaFrame>& frames() {
  static const std::vector<model::RgbaFrame> all = [] {
    std::vector<model::RgbaFrame> out;
    for (std::size_t k = 0; k < kFrames; ++k) {
      model::RgbaFrame f;
      f.t = k * 500;
      f.width = kWidth;
      f.height = kHeight;
      f.rgba.resize(std::size_t{kWidth} * kHeight * 4);
      const std::size_t scene = k / 50;
      for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
        const std::size_t x = (i / 4) % kWidth, y = (i / 4) / kWidth;
        f.rgba[i] = static_cast<std::uint8_t>((x + scene * 40) & 0xff);
        f.rgba[i + 1] = static_cast<std::uint8_t>((y * 3 + scene * 70) & 0xff);
        f.rgba[i + 2] = static_cast<std::uint8_t>((x + y + k) & 0xff);
        f.rgba[i + 3] = 255;
      }
      out.push_back(std::move(f));
    }
    return out;
  }();
  return all;
}

model::TranscriptData ten_minutes_of_words() {
  const char* words[] = {"now", "look", "at", "the", "budget,", "then", "this", "schedule."};
  model::TranscriptData t;
  t.source = "tavrin";
  for (std::uint64_t ms = 0; ms < 600000; ms += 400) {
    t.words.push_back({ms, ms + 300, words[(ms / 400) % 8]});
    t.text += std::string(t.text.empty() ? "" : " ") + t.words.back().text;
  }
  return t;
}

void BM_SelectKeyframes(benchmark::State& state) {
  const auto& all = frames();
  const model::TranscriptData transcript = ten_minutes_of_words();
  for (auto _ : state) {
    std::vector<model::Mark> marks;
    auto chosen = marvex_capture::keyframes::select_keyframes(all, {}, marks, {}, transcript, 12);
    benchmark::DoNotOptimize(chosen);
  }
}
BENCHMARK(BM_SelectKeyframes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegScdet(benchmark::State& state) {
  support::TempDir dir;
  const std::string raw = (dir.path() / "frames.rgba").string();
  {
    std::ofstream out(raw, std::ios::binary);
    for (const auto& f : frames()) out.write(reinterpret_cast<const char*>(f.rgba.data()), static_cast<std::streamsize>(f.rgba.size()));
  }
  for (auto _ : state) {
    const int status = bench::run_blocking({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo",
                                            "-pix_fmt", "rgba", "-s", "480x270", "-r", "2", "-i", raw, "-vf", "scdet",
                                            "-f", "null", "-"});
    if (status != 0) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_FfmpegScdet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
