// The screenshot editor's two heavy roads on large shots. The export of a 3024 × 1964 shot at
// scale 2 with 20 marks (drawn off screen on the GPU, read back, encoded with its density), next
// to ImageMagick's `convert` drawing the same lines in the mark colour at width 4 onto the same
// PNG (goal: at most twice its time). The decode of a 6016 × 3384 shot for the editor, next to
// netpbm's `pngtopam` on the same file (goal: at most 1.5 times its time). Both references are
// whole processes.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>

#include "kivra/el/tx.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/decode.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/export.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace editor = tavrin::kivra_ui::screenshot_thumbnail::editor;
namespace marks = editor::marks;

// Opaque pixels in a pattern that compresses like a screen does, not like noise.
std::vector<std::uint8_t> shot_pixels(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool panel = (x / 200 + y / 150) % 3 == 0;
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(panel ? 240 : x * 3 % 128),
                               static_cast<std::uint8_t>(panel ? 240 : y * 5 % 256),
                               static_cast<std::uint8_t>(panel ? 245 : (x + y) % 200), 255});
    }
  }
  return rgba;
}

// Eight boxes, six arrows and six pen strokes of 20 points, in shot pixels, spread over the shot.
std::vector<marks::ShotMark> twenty_marks(float width, float height) {
  std::vector<marks::ShotMark> out;
  for (int i = 0; i < 8; ++i) {
    const float x = width * (0.05F + 0.11F * static_cast<float>(i)), y = height * (0.1F + 0.08F * static_cast<float>(i));
    out.emplace_back(marks::Box{{x, y}, {x + 300, y + 180}});
  }
  for (int i = 0; i < 6; ++i) {
    const float x = width * (0.1F + 0.14F * static_cast<float>(i)), y = height * 0.75F;
    out.emplace_back(marks::Arrow{{x, y}, {x + 220, y - 160}});
  }
  for (int i = 0; i < 6; ++i) {
    marks::Pen pen;
    for (int k = 0; k < 20; ++k) {
      const float t = static_cast<float>(k);
      pen.points.push_back({width * (0.1F + 0.15F * static_cast<float>(i)) + 12 * t, height * 0.5F + 40 * std::sin(t / 3)});
    }
    out.emplace_back(std::move(pen));
  }
  return out;
}

// ImageMagick's drawing of the same marks: rectangles, an arrow's shaft and two head strokes,
// polylines.
std::vector<std::string> convert_draws(const std::vector<marks::ShotMark>& all) {
  std::vector<std::string> args{"-fill", "none", "-stroke", "#ff3b30", "-strokewidth", "4"};
  for (const auto& mark : all) {
    std::string draw;
    if (const auto* box = std::get_if<marks::Box>(&mark)) {
      draw = fmt::format("rectangle {},{} {},{}", box->from.x, box->from.y, box->to.x, box->to.y);
    } else if (const auto* arrow = std::get_if<marks::Arrow>(&mark)) {
      const auto [fx, fy] = arrow->from;
      const auto [tx, ty] = arrow->to;
      draw = fmt::format("line {},{} {},{} line {},{} {},{} line {},{} {},{}", fx, fy, tx, ty, tx, ty, tx - 30, ty + 5,
                         tx, ty, tx - 10, ty + 28);
    } else if (const auto* pen = std::get_if<marks::Pen>(&mark)) {
      draw = "polyline";
      for (const auto& p : pen->points) draw += fmt::format(" {},{}", p.x, p.y);
    }
    args.insert(args.end(), {"-draw", draw});
  }
  return args;
}

constexpr std::uint32_t kExportWidth = 3024, kExportHeight = 1964;

void BM_ExportShotWithTwentyMarks(benchmark::State& state) {
  auto image = kivra::pixels::Pixels::new_();
  image->set(kExportWidth, kExportHeight, shot_pixels(kExportWidth, kExportHeight));
  editor::ExportJob job;
  job.pixels = image->frame().rgba;
  job.image = image;
  job.width = kExportWidth;
  job.height = kExportHeight;
  job.scale = 2;
  job.marks = twenty_marks(kExportWidth, kExportHeight);
  for (auto _ : state) {
    auto rendered = editor::export_::render_png(job);
    if (!rendered) return state.SkipWithError(rendered.error().alternate().c_str());
    if (rendered->marks_dropped) return state.SkipWithError("the marks were dropped: no GPU draws here");
    benchmark::DoNotOptimize(rendered->png.data());
  }
}
BENCHMARK(BM_ExportShotWithTwentyMarks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertDrawsTheSameLines(benchmark::State& state) {
  const auto program = support::find_program("convert");
  if (!program) return state.SkipWithError("ImageMagick's convert is installed by scripts/setup");
  support::TempDir folder;
  const auto shot = folder / "shot.png";
  const auto pixels = shot_pixels(kExportWidth, kExportHeight);
  if (!kivra::render::write_png(shot, kExportWidth, kExportHeight, pixels)) {
    return state.SkipWithError("could not write the shot");
  }
  std::vector<std::string> args{shot.string()};
  for (auto& arg : convert_draws(twenty_marks(kExportWidth, kExportHeight))) args.push_back(std::move(arg));
  args.push_back((folder / "marked.png").string());
  support::Launch launch;
  launch.program = *program;
  launch.args = std::move(args);
  launch.timeout = std::chrono::minutes(2);
  for (auto _ : state) {
    const auto outcome = support::run(launch);
    if (outcome.status != 0) return state.SkipWithError(("convert failed: " + outcome.err).c_str());
  }
}
BENCHMARK(BM_ConvertDrawsTheSameLines)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::uint32_t kDecodeWidth = 6016, kDecodeHeight = 3384;

// The large shot, written once for both decoders.
const std::filesystem::path& large_shot() {
  static support::TempDir folder;
  static const std::filesystem::path path = [] {
    auto p = folder / "large.png";
    (void)kivra::render::write_png(p, kDecodeWidth, kDecodeHeight, shot_pixels(kDecodeWidth, kDecodeHeight));
    return p;
  }();
  return path;
}

void BM_DecodeLargeShot(benchmark::State& state) {
  const auto& path = large_shot();
  for (auto _ : state) {
    auto shot = editor::decode_shot(path);
    if (!shot) return state.SkipWithError(shot.error().alternate().c_str());
    benchmark::DoNotOptimize(shot);
  }
}
BENCHMARK(BM_DecodeLargeShot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngtopamDecodesTheSameFile(benchmark::State& state) {
  if (!support::find_program("pngtopam")) return state.SkipWithError("netpbm is installed by scripts/setup");
  const auto& path = large_shot();
  // The picture goes to /dev/null rather than through a pipe into this process; the path is
  // handed over as an argument, never spliced into the command.
  support::Launch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", "exec pngtopam -alphapam \"$0\" > /dev/null", path.string()};
  launch.timeout = std::chrono::minutes(2);
  for (auto _ : state) {
    const auto outcome = support::run(launch);
    if (outcome.status != 0) return state.SkipWithError(("pngtopam failed: " + outcome.err).c_str());
  }
}
BENCHMARK(BM_PngtopamDecodesTheSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
