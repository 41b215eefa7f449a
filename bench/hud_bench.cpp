// One frame of the dictation HUD at 320 by 128 points and scale 2 on lavapipe, in the process's CPU
// time (the driver draws on threads of its own): the scope's step, the uniforms and the draw. The
// anchor is a frame of Kivra's renderer drawing one rounded rectangle of the capsule's size into
// the same offscreen target; the goal is at most three times that frame. The scope's step alone,
// and the cleared frame of a HUD that has stopped, are measured beside them.

#include <benchmark/benchmark.h>

#include <cmath>

#include "gpu_or_skip.hpp"
#include "kivra/el/el.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "desktop_shell/overlays/hud_painter.hpp"

namespace {

using tavrin::kivra_hud::Hud;
using tavrin::kivra_hud::HudUpdate;
using Format = kivra::gpu::TextureFormat;

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 256;
constexpr auto kFrame = std::chrono::microseconds(16667);

using bench::gpu_or_skip;

// A HUD recording a voice, a second in.
struct Recording {
  Hud hud = Hud::fresh({}, {});
  std::chrono::steady_clock::time_point now{};
  float t = 0;

  Recording() {
    hud.apply({HudUpdate::Kind::recording_started}, now, false);
    for (int i = 0; i < 60; ++i) frame();
  }
  tavrin::kivra_hud::dot_scope::DotFrame frame() {
    advance();
    return hud.scope.step(hud, now, false, 1.0f / 60);
  }
  void advance() {
    now += kFrame;
    t += 1.0f / 60;
    hud.apply(HudUpdate::level(0.2f + 0.15f * std::sin(t * 9), 0.5f), now, false);
  }
};

void BM_HudFrame(benchmark::State& state) {
  const auto gpu = gpu_or_skip(state);
  if (!gpu) return;
  auto target = kivra::render::Offscreen::with_format(gpu->device, kWidth, kHeight, Format::Rgba8Unorm);
  tavrin::kivra_hud::Painter painter(std::make_shared<std::atomic<bool>>(true));
  Recording r;
  std::optional<tavrin::kivra_hud::dot_scope::DotFrame> frame;
  for (auto _ : state) {
    r.advance();
    auto encoder = gpu->device.create_command_encoder("hud bench");
    painter.draw(r.hud, frame, {gpu->device, gpu->queue, encoder, target.view, Format::Rgba8Unorm, kWidth, kHeight, 2.0f, false},
                 r.now, 1.0f / 60);
    gpu->queue.submit({encoder.finish()});
    (void)gpu->device.poll(true);
  }
}
BENCHMARK(BM_HudFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// The frame of a HUD that has stopped animating: the target cleared, nothing drawn.
void BM_HudClearOnly(benchmark::State& state) {
  const auto gpu = gpu_or_skip(state);
  if (!gpu) return;
  auto target = kivra::render::Offscreen::with_format(gpu->device, kWidth, kHeight, Format::Rgba8Unorm);
  tavrin::kivra_hud::Painter painter(std::make_shared<std::atomic<bool>>(true));
  Recording r;
  r.hud.animating = false;
  std::optional<tavrin::kivra_hud::dot_scope::DotFrame> frame;
  for (auto _ : state) {
    auto encoder = gpu->device.create_command_encoder("hud bench");
    painter.draw(r.hud, frame, {gpu->device, gpu->queue, encoder, target.view, Format::Rgba8Unorm, kWidth, kHeight, 2.0f, false},
                 r.now, 1.0f / 60);
    gpu->queue.submit({encoder.finish()});
    (void)gpu->device.poll(true);
  }
}
BENCHMARK(BM_HudClearOnly)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

struct Blank {};

void BM_KivraRoundedRectFrame(benchmark::State& state) {
  const auto gpu = gpu_or_skip(state);
  if (!gpu) return;
  auto target = kivra::render::Offscreen::with_format(gpu->device, kWidth, kHeight, Format::Rgba8Unorm);
  kivra::runtime::Config config;
  config.width = 320;
  config.height = 128;
  config.pixel_scale = 2;
  kivra::runtime::Runtime<Blank> runtime(Blank{}, std::move(config), [](Blank&) {
    return kivra::el::group().size(320, 128).child(
        kivra::el::group().absolute(104, 8).size(112, 26).radius(13).bg({0.07f, 0.14f, 0.06f, 0.97f}));
  });
  (void)runtime.advance(0, 0);
  kivra::render::Renderer renderer(gpu->device, Format::Rgba8Unorm);
  for (auto _ : state) {
    renderer.prepare(gpu->device, gpu->queue, runtime.paint_resources(), runtime.draw_list(), kWidth, kHeight);
    auto encoder = gpu->device.create_command_encoder("rounded rectangle bench");
    renderer.draw(encoder, target.view, {0, 0, 0, 0});
    renderer.submit(gpu->queue, std::move(encoder));
    (void)gpu->device.poll(true);
  }
}
BENCHMARK(BM_KivraRoundedRectFrame)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HudScopeStep(benchmark::State& state) {
  Recording r;
  for (auto _ : state) benchmark::DoNotOptimize(r.frame());
}
BENCHMARK(BM_HudScopeStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
