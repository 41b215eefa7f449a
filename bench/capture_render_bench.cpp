// Capture pictures: `encode_png` of a 2880×1800 screen frame next to ffmpeg's PNG encoder at the
// same settings (Sub filter, compression level 1), run as a whole process on one frame (the
// anchor: within 1.5× of it); and the annotation and number badges of 12 full-HD key frames with
// their contact sheet (no anchor).

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "marvex_capture/render.hpp"
#include "run_blocking.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace model = marvex_capture::model;
namespace render = marvex_capture::render;

// A desktop-like picture: flat panels, gradients and a band of fine detail standing in for text.
model::RgbaFrame screen(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  model::RgbaFrame f;
  f.width = w, f.height = h;
  f.rgba.resize(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &f.rgba[(std::size_t{y} * w + x) * 4];
      const bool panel = (x / 400 + y / 300 + seed) % 3 == 0;
      const bool detail = (y % 40) < 14 && ((x * 7 + y * 3 + seed) % 11) < 4;
      p[0] = panel ? 236 : static_cast<std::uint8_t>(x * 255 / w);
      p[1] = panel ? 238 : static_cast<std::uint8_t>(y * 255 / h);
      p[2] = detail ? 20 : 242;
      p[3] = 255;
    }
  }
  return f;
}

void BM_EncodePng(benchmark::State& state) {
  const auto frame = screen(2880, 1800, 1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = render::encode_png(frame);
    if (!png) return state.SkipWithError(png.error().message().c_str());
    bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegPng(benchmark::State& state) {
  support::TempDir dir;
  const std::string raw = (dir.path() / "frame.rgba").string();
  {
    const auto frame = screen(2880, 1800, 1);
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(frame.rgba.data()), static_cast<std::streamsize>(frame.rgba.size()));
  }
  const std::string png = (dir.path() / "frame.png").string();
  for (auto _ : state) {
    const int status = bench::run_blocking({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo",
                                            "-pix_fmt", "rgba", "-s", "2880x1800", "-i", raw, "-frames:v", "1",
                                            "-pred", "sub", "-compression_level", "1", png});
    if (status != 0) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_FfmpegPng)->Unit(benchmark::kMillisecond)->UseRealTime();

// Twelve key frames, each with a circled mark, a pin, a laser trail, a swipe and a click.
void BM_AnnotateTwelveKeyframes(benchmark::State& state) {
  std::vector<model::Stroke> strokes;
  std::vector<model::Mark> marks;
  std::vector<model::InteractionEvent> events;
  std::vector<render::KeyframePair> originals;
  for (std::uint32_t k = 0; k < 12; ++k) {
    const std::uint64_t t = 5000 * (k + 1);
    model::Stroke ink;
    ink.t0 = t - 2000;
    for (int i = 0; i <= 120; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / 120;
      ink.pts.insert(ink.pts.end(), {static_cast<std::int32_t>(5000 + 1000 * std::cos(a)),
                                     static_cast<std::int32_t>(5000 + 1600 * std::sin(a)), i * 8});
    }
    ink.t1 = ink.t0 + 960;
    model::Stroke pin;
    pin.t0 = pin.t1 = t - 500;
    pin.pin = k + 1;
    pin.pts = {2000, 7000, 0};
    model::Stroke laser;
    laser.laser = true;
    laser.t0 = t - 400;
    for (int i = 0; i <= 40; ++i) laser.pts.insert(laser.pts.end(), {6000 + i * 60, 3000 + (i % 7) * 80, i * 10});
    laser.t1 = t;
    model::Mark mark;
    mark.id = "m" + std::to_string(k + 1);
    mark.strokes = {strokes.size()};
    mark.t0 = ink.t0;
    strokes.insert(strokes.end(), {ink, pin, laser});
    marks.push_back(mark);
    model::event::Drag swipe;
    swipe.t = t - 600, swipe.t1 = t - 100;
    swipe.x0 = 0.1f, swipe.y0 = 0.9f, swipe.x1 = 0.5f, swipe.y1 = 0.6f;
    swipe.button = "touch";
    events.push_back(model::InteractionEvent{swipe});
    model::event::Click click;
    click.t = t - 50, click.x = 0.8f, click.y = 0.8f;
    events.push_back(model::InteractionEvent{click});
    model::Keyframe keyframe;
    keyframe.index = k + 1;
    keyframe.t = t;
    keyframe.reason = model::KeyframeReason::mark;
    keyframe.mark_id = mark.id;
    originals.emplace_back(keyframe, screen(1920, 1080, k));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto pairs = originals;
    state.ResumeTiming();
    for (auto& [keyframe, frame] : pairs) {
      render::annotate_keyframe_marks_in_place(frame, keyframe, strokes, marks, events);
    }
    auto sheet = render::render_contact_sheet_for_duration(60000, pairs);
    for (auto& [keyframe, frame] : pairs) {
      render::draw_number_badge(frame, {0, 0, 1920, 1080}, keyframe, frame.badge_right, 2.25f);
    }
    benchmark::DoNotOptimize(sheet);
  }
}
BENCHMARK(BM_AnnotateTwelveKeyframes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
