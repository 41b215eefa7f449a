// The animation store's frame step over 10,000 moving lanes (springs of all three regimes, eased
// tweens and decays), next to the floor: a plain loop sampling the same springs directly. The
// allocations per tick after warm-up are counted and reported (the goal is none).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "kivra_motion/store.hpp"

namespace {

std::size_t g_allocations = 0;

}  // namespace

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kivra_motion::curve::Anim;
using kivra_motion::spring::Spring;
using kivra_motion::store::AnimationStore;

constexpr int kTracks = 2500;  // four lanes each
constexpr int kLanes = kTracks * 4;
// Each tick advances the clock by a microsecond, so nothing settles however long the run.
constexpr double kStep = 1e-6;

Anim motion_for(int i) {
  Anim a;
  switch (i % 5) {
    case 0:
      a.layer = Spring::new_(30.0F, 0.3F);
      break;
    case 1:
      a.layer = Spring::new_(30.0F, 0.0F);
      break;
    case 2:
      a.layer = Spring::new_(30.0F, -0.4F);
      break;
    case 3:
      a.layer = kivra_motion::layer::Eased{100.0F, kivra_motion::easing::CubicBezier{0.42F, 0.0F, 0.58F, 1.0F}};
      break;
    default:
      a.layer = kivra_motion::layer::Decay{0.05F};
      a.velocity_mode = 2;
      a.velocity = 400.0F;
      break;
  }
  return a;
}

void StoreTick(benchmark::State& state) {
  AnimationStore store;
  for (int i = 0; i < kTracks; ++i) {
    const float start[4] = {0, 0, 100, 100};
    const std::uint32_t track =
        store.ensure(kivra_motion::props::NodeId{static_cast<std::uint64_t>(i)}, {1}, 0, start, 4);
    const float target[4] = {50, 60, 300, 400};
    Anim anim = motion_for(i);
    store.animate_raw(track, target, anim);
  }
  double now = 0.0;
  for (int i = 0; i < 10; ++i) {
    store.set_time(now += kStep);
    store.tick();
  }
  const std::size_t before = g_allocations;
  std::size_t ticks = 0;
  for (auto _ : state) {
    store.set_time(now += kStep);
    store.tick();
    ++ticks;
    benchmark::DoNotOptimize(store.changed().data());
  }
  if (!store.running()) state.SkipWithError("the lanes settled during the run");
  state.counters["allocs_per_tick"] = static_cast<double>(g_allocations - before) / static_cast<double>(ticks);
  state.counters["lane"] = benchmark::Counter(kLanes, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(StoreTick);

void SpringSampleFloor(benchmark::State& state) {
  std::vector<Spring> springs;
  for (int i = 0; i < kLanes; ++i) springs.push_back(Spring::new_(30.0F, i % 3 == 0 ? 0.3F : (i % 3 == 1 ? 0.0F : -0.4F)));
  float t = 0.0F;
  for (auto _ : state) {
    t += 1e-6F;
    float sum = 0.0F;
    for (const Spring& s : springs) sum += s.sample(0.0F, 0.0F, 100.0F, t).first;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["lane"] = benchmark::Counter(kLanes, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(SpringSampleFloor);

}  // namespace

BENCHMARK_MAIN();
