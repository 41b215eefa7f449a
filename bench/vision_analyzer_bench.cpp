// The frame analyzer on one 1280 × 720 call-window frame, on two cores, with models of the
// published networks' size: the vision fixture graphs behind bodies of random weights shaped like
// YuNet, SFace and the PaddleOCR v3 detector and recognizers (tools/vision_models, `Size::published`),
// so the engine does a real model's work and the post-processing still finds the fixture's one
// face and reads the four tiles' labels.
//  - BM_AnalyzerRound: one round of live call vision after the first frame (the face detector on
//    every round, the face print refreshed every 3 s of frame time, the tiles tracked and their
//    names kept), frames 650 ms apart.
//  - BM_AnalyzerFirstFrame: the first frame of a freshly loaded analyzer: the face detector, the
//    new face's print and four name readings.
// The process keeps to two of its processors, so the models run on their caller (no worker pool
// below four processors), as on a two-core machine. Counter "of_round": the time as a fraction of
// the 650 ms round.
// Goal: BM_AnalyzerRound at most 0.5 of the 650 ms round (325 ms); the first frame is reported
// apart.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vision/download.hpp"
#include "vision/vision_analyzer.hpp"
#include "vision_models/vision_graphs.hpp"

namespace {

namespace vision = tavrin::vision;
namespace analyzer = tavrin::vision::analyzer;

constexpr double kRoundSeconds = 0.650;

// The mean time per iteration as a fraction of the round.
void report_of_round(benchmark::State& state) {
  state.counters["of_round"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRoundSeconds,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The full-size models under their folder names, once per process.
const vision::download::VisionModelPaths& model_paths() {
  static support::TempDir folder;
  static const vision::download::VisionModelPaths paths = [] {
    using namespace vision_models;
    const std::pair<const char*, std::string> files[] = {
        {"yunet.onnx", face_detector(12, Size::published)},
        {"sface.onnx", face_embedder(128, Size::published)},
        {"ocr_det_v3.onnx", text_detector(Size::published)},
        {"ocr_rec_latin.onnx", latin_recognizer(Size::published)},
        {"ocr_rec_latin_dict.txt", dictionary_text(latin_entries())},
        {"ocr_rec_eslav.onnx", eslav_recognizer(Size::published)},
        {"ocr_rec_eslav_dict.txt", dictionary_text(eslav_entries())},
    };
    for (const auto& [name, bytes] : files) std::ofstream(folder.path() / name, std::ios::binary) << bytes;
    const std::filesystem::path at = folder.path();
    return vision::download::VisionModelPaths{at / "yunet.onnx",         at / "sface.onnx",
                                              at / "ocr_det_v3.onnx",    at / "ocr_rec_latin.onnx",
                                              at / "ocr_rec_latin_dict.txt", at / "ocr_rec_eslav.onnx",
                                              at / "ocr_rec_eslav_dict.txt"};
  }();
  return paths;
}

// A (30, 30, 30) window with four 560 × 315 grey-noise tiles 16 px apart, each with a dark name
// bar and a white label in its lower left corner (which the recognizers read as "Anna").
vision::RgbImage labelled_gallery() {
  constexpr std::uint32_t kWidth = 1280, kHeight = 720;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kWidth) * kHeight * 3, 30);
  const auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    for (std::uint32_t y = y0; y < y0 + h; ++y) {
      for (std::uint32_t x = x0; x < x0 + w; ++x) {
        std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
        p[0] = p[1] = p[2] = v;
      }
    }
  };
  std::uint32_t state = 7;
  for (const auto [x0, y0] : {std::pair{72U, 37U}, {648U, 37U}, {72U, 368U}, {648U, 368U}}) {
    for (std::uint32_t y = y0; y < y0 + 315; ++y) {
      for (std::uint32_t x = x0; x < x0 + 560; ++x) {
        state = state * 1664525U + 1013904223U;
        const auto v = static_cast<int>(75 + (state >> 16) % 150);
        std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
        for (int c = 0; c < 3; ++c) {
          state = state * 1664525U + 1013904223U;
          p[c] = static_cast<std::uint8_t>(v + static_cast<int>((state >> 16) % 21) - 10);
        }
      }
    }
    fill(x0, y0 + 315 - 44, 404, 44, 20);
    fill(x0 + 10, y0 + 315 - 34, 200, 24, 255);
  }
  return *vision::RgbImage::from_bytes(std::move(bytes), kWidth, kHeight);
}

// Whether the observation is the frame's: four named tiles and one face.
bool as_expected(benchmark::State& state, const base::Result<vision::FrameObservation>& seen) {
  if (!seen) {
    state.SkipWithError(seen.error().alternate().c_str());
    return false;
  }
  std::size_t named = 0;
  for (const auto& tile : seen->tiles) named += tile.ocr_name ? 1 : 0;
  if (seen->tiles.size() != 4 || named != 4 || seen->faces.size() != 1) {
    state.SkipWithError(("unexpected observation: " + std::to_string(seen->tiles.size()) + " tiles, " +
                         std::to_string(named) + " named, " + std::to_string(seen->faces.size()) + " faces")
                            .c_str());
    return false;
  }
  return true;
}

void BM_AnalyzerRound(benchmark::State& state) {
  auto loaded = analyzer::VisionAnalyzer::load(model_paths(), analyzer::FrameKind::call_window, true);
  if (!loaded) {
    state.SkipWithError(loaded.error().alternate().c_str());
    return;
  }
  const vision::RgbImage frame = labelled_gallery();
  std::uint64_t t_ms = 0;
  if (!as_expected(state, loaded->analyze(t_ms, frame, analyzer::FrameKind::call_window))) return;
  for (auto _ : state) {
    t_ms += 650;
    auto seen = loaded->analyze(t_ms, frame, analyzer::FrameKind::call_window);
    if (!as_expected(state, seen)) return;
    benchmark::DoNotOptimize(seen);
  }
  report_of_round(state);
}

void BM_AnalyzerFirstFrame(benchmark::State& state) {
  const vision::RgbImage frame = labelled_gallery();
  for (auto _ : state) {
    state.PauseTiming();
    auto loaded = analyzer::VisionAnalyzer::load(model_paths(), analyzer::FrameKind::call_window, true);
    if (!loaded) {
      state.SkipWithError(loaded.error().alternate().c_str());
      return;
    }
    state.ResumeTiming();
    auto seen = loaded->analyze(0, frame, analyzer::FrameKind::call_window);
    if (!as_expected(state, seen)) return;
    benchmark::DoNotOptimize(seen);
  }
  report_of_round(state);
}

}  // namespace

BENCHMARK(BM_AnalyzerRound)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_AnalyzerFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  // Two of the processors this process may use: the models then run on their caller.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 2) {
    cpu_set_t two;
    CPU_ZERO(&two);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &two);
        ++kept;
      }
    }
    if (sched_setaffinity(0, sizeof two, &two) != 0) std::perror("sched_setaffinity");
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
