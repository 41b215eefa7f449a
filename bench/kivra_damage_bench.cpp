// A window's frame that changes one row (a hover), in the process's CPU time on lavapipe (the
// driver draws on threads of its own): drawn through the renderer's kept picture, which draws
// again only the row, against the anchor, the same frame drawn whole. The window is 980 × 760
// pixels of 40 rows, each a card with a border, a shadow and 24 marks standing in for its
// text; a faded panel layer sits over the rows. Goals: the kept frame at most a tenth of the
// whole frame's CPU, and at most 20 ms. The shaded pixels of each are reported as counters (in
// window areas), with the layer textures drawn again; beside them, the kept frame that changes
// nothing, the kept frame that changes the row while a mark of the last row comes and goes
// (the records between them one place along, which the same row's change alone leaves in place),
// and the kept frame that changes the row beside a frosted panel over the desktop under the
// window (an overlay's backdrop blur, which samples only the desktop's picture).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu_or_skip.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"

namespace {

using Format = kivra::gpu::TextureFormat;
using kivra::render::Instance;
using kivra::render::Vec4;

constexpr std::uint32_t kWidth = 980;
constexpr std::uint32_t kHeight = 760;
constexpr Vec4 kBackground{0.07F, 0.07F, 0.07F, 1.0F};

using bench::gpu_or_skip;

Instance rounded(Vec4 rect, Vec4 fill, float radius, float kind = 0.0F) {
  Instance out;
  out.rect = rect;
  out.fill = fill;
  out.radii = {radius, radius, radius, radius};
  out.params = {0, kind, kind == 1.0F ? 3.0F : 0.5F, 0};
  out.clip = kivra::render::kNoClip;
  return out;
}

// The window, with the row `hovered` lit, and without the last row's last mark when `short_by_one`.
std::vector<Instance> window(int hovered, bool short_by_one = false) {
  std::vector<Instance> out{rounded({0, 0, kWidth, kHeight}, kBackground, 0)};
  for (int row = 0; row < 40; ++row) {
    const float y = 8.0F + 18.8F * static_cast<float>(row);
    const float lit = row == hovered ? 0.08F : 0.0F;
    out.push_back(rounded({236, y + 1, 730, 16}, {0, 0, 0, 0.25F}, 6, 1.0F));
    Instance card = rounded({236, y, 730, 16}, {0.13F + lit, 0.13F + lit, 0.13F + lit, 1.0F}, 6);
    card.border = {0.2F, 0.2F, 0.2F, 1.0F};
    card.params[0] = 1.0F;
    out.push_back(card);
    for (int mark = 0; mark < (short_by_one && row == 39 ? 23 : 24); ++mark) {
      out.push_back(rounded({248.0F + 14.0F * static_cast<float>(mark), y + 4, 9, 8}, {0.8F, 0.8F, 0.8F, 1.0F}, 1));
    }
  }
  out.push_back(Instance::begin_layer({8, 8, 212, 744}, kivra::render::kNoClip, {0.9F, 0.0F, 0.0F, false}));
  out.push_back(rounded({8, 8, 212, 744}, {0.1F, 0.1F, 0.1F, 1.0F}, 8));
  for (int item = 0; item < 8; ++item) {
    out.push_back(rounded({20, 24.0F + 30.0F * static_cast<float>(item), 180, 20}, {0.16F, 0.16F, 0.16F, 1.0F}, 5));
  }
  out.push_back(kivra::render::end_layer());
  return out;
}

// The frames' variants beside the row's change.
struct Variant {
  bool still = false;         // nothing changes
  bool short_by_one = false;  // a mark of the last row comes and goes
  bool frosted = false;       // a frosted panel under the sidebar, over the desktop's picture
};

void frames(benchmark::State& state, bool kept, Variant variant = {}) {
  const auto gpu = gpu_or_skip(state);
  if (!gpu) return;
  auto target = kivra::render::Offscreen::with_format(gpu->device, kWidth, kHeight, Format::Rgba8Unorm);
  kivra::render::Renderer renderer(gpu->device, Format::Rgba8Unorm);
  renderer.set_full_redraw(!kept);
  kivra::render::PaintResources resources;
  std::vector<Instance> lists[2] = {window(10), window(variant.still ? 10 : 11, variant.short_by_one)};
  if (variant.frosted) {
    // Vertical stripes for the desktop, as the X server gives its BGRA rows.
    std::vector<std::uint8_t> desktop(std::size_t{kWidth} * kHeight * 4, 255);
    for (std::size_t i = 0; i < desktop.size(); i += 4) desktop[i] = (i / 4 % kWidth) / 8 % 2 == 0 ? 40 : 200;
    renderer.set_backdrop_under(gpu->device, gpu->queue, desktop, kWidth, kHeight);
    Instance frosted = rounded({8, 8, 212, 744}, {0, 0, 0, 1}, 8);
    frosted.params = {12.0F, 13.0F, 0.0F, 1.0F};
    for (auto& list : lists) list.insert(list.begin() + 1, frosted);
  }
  std::size_t turn = 0;
  double shaded = 0;
  double layers = 0;
  const auto frame = [&] {
    const auto& list = lists[turn++ % 2];
    renderer.prepare(gpu->device, gpu->queue, resources, list, kWidth, kHeight);
    auto encoder = gpu->device.create_command_encoder("damage bench");
    renderer.draw_damaged(encoder, target.texture, kBackground);
    renderer.submit(gpu->queue, std::move(encoder));
    (void)gpu->device.poll(true);
  };
  frame();
  for (auto _ : state) {
    frame();
    const auto& d = renderer.last_damage();
    shaded += static_cast<double>(d.shaded) / (double{kWidth} * kHeight);
    layers += static_cast<double>(d.layer_pixels) / (double{kWidth} * kHeight);
  }
  state.counters["shaded_windows"] = benchmark::Counter(shaded, benchmark::Counter::kAvgIterations);
  state.counters["layer_windows"] = benchmark::Counter(layers, benchmark::Counter::kAvgIterations);
}

void BM_OneRowChangedDrawnWhole(benchmark::State& state) { frames(state, false); }
BENCHMARK(BM_OneRowChangedDrawnWhole)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OneRowChangedThroughTheKeptPicture(benchmark::State& state) { frames(state, true); }
BENCHMARK(BM_OneRowChangedThroughTheKeptPicture)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The frame that changes nothing: what every kept frame costs besides its changes (the picture's
// copy into the target).
void BM_NothingChangedThroughTheKeptPicture(benchmark::State& state) { frames(state, true, {.still = true}); }
BENCHMARK(BM_NothingChangedThroughTheKeptPicture)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OneRowChangedAndOneGoneThroughTheKeptPicture(benchmark::State& state) {
  frames(state, true, {.short_by_one = true});
}
BENCHMARK(BM_OneRowChangedAndOneGoneThroughTheKeptPicture)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_OneRowChangedBesideAFrostedPanelThroughTheKeptPicture(benchmark::State& state) {
  frames(state, true, {.frosted = true});
}
BENCHMARK(BM_OneRowChangedBesideAFrostedPanelThroughTheKeptPicture)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
