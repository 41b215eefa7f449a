// The animation store's frame step over 10,000 moving lanes (springs of all three regimes, eased
// tweens and decays), next to the floor: a plain loop sampling the same springs directly. Then
// the motion scene's frame over 2,000 nodes of which 200 animate, next to the store's tick
// alone over the same tracks, and the same frame with a trace attached. The allocations per
// tick after warm-up are counted and reported (the goal is none).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "allocations/allocation_count.hpp"
#include "kivra_motion/scene_props.hpp"
#include "kivra_motion/store.hpp"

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
  const std::uint64_t before = support::allocations::count();
  std::size_t ticks = 0;
  for (auto _ : state) {
    store.set_time(now += kStep);
    store.tick();
    ++ticks;
    benchmark::DoNotOptimize(store.changed().data());
  }
  if (!store.running()) state.SkipWithError("the lanes settled during the run");
  state.counters["allocs_per_tick"] = static_cast<double>(support::allocations::count() - before) / static_cast<double>(ticks);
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

// 20 groups of 100 nodes; every tenth node moves its frame, fades and enters, on springs so long
// that nothing settles during the run.
constexpr int kSceneNodes = 2000;
constexpr int kSceneMoving = 200;

void build_scene(kivra_motion::scene::Scene& s) {
  using namespace kivra_motion::scene;
  kivra_motion::transition::Transition slow;
  slow.enter = Spring{30.0F, 0.0F};
  slow.enter_pose.opacity = 0.0F;
  LayoutAnim move;
  move.horizontal = move.vertical = spring_spec(30.0F, 0.0F);
  const kivra_motion::curve::Anim fade = spring_spec(30.0F, 0.0F);
  for (int i = 0; i < kSceneNodes; ++i) {
    InsertSpec spec;
    if (i % 100 != 0) spec.parent = NodeId{static_cast<std::uint64_t>(i / 100 * 100 + 1)};
    spec.frame = {static_cast<float>(i % 100) * 4.0F, 0.0F, 20.0F, 10.0F};
    spec.transition = slow;
    const bool moving = i % 10 == 5;
    const NodeId id{static_cast<std::uint64_t>(i + 1)};
    s.insert(id, spec, moving);
    if (moving) {
      s.set_frame_drawn(id, {spec.frame.x + 50.0F, 30.0F, 20.0F, 10.0F}, move, {});
      s.animate(id, PropId{kOpacity}, 0, fade, 0.5F);
    }
  }
}

void SceneFrame(benchmark::State& state) {
  kivra_motion::scene::Scene s;
  build_scene(s);
  double now = 0.0;
  for (int i = 0; i < 10; ++i) {
    s.set_time(now += kStep);
    s.frame();
  }
  const std::uint64_t before = support::allocations::count();
  std::size_t frames = 0;
  std::size_t dirty = 0;
  for (auto _ : state) {
    s.set_time(now += kStep);
    const auto out = s.frame();
    dirty += out.presented.size();
    ++frames;
    benchmark::DoNotOptimize(out.presented.data());
  }
  if (!s.animating()) state.SkipWithError("the motion settled during the run");
  state.counters["allocs_per_frame"] = static_cast<double>(support::allocations::count() - before) / static_cast<double>(frames);
  state.counters["presented_per_frame"] = static_cast<double>(dirty) / static_cast<double>(frames);
  state.counters["dirty_node"] = benchmark::Counter(static_cast<double>(dirty) / static_cast<double>(frames),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(SceneFrame);

void SceneStoreTickAlone(benchmark::State& state) {
  kivra_motion::scene::Scene s;
  build_scene(s);
  double now = 0.0;
  for (int i = 0; i < 10; ++i) {
    s.set_time(now += kStep);
    s.frame();
  }
  for (auto _ : state) {
    s.store.set_time(now += kStep);
    s.store.tick();
    benchmark::DoNotOptimize(s.store.changed().data());
  }
}
BENCHMARK(SceneStoreTickAlone);

void SceneFrameTraced(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "kivra_motion_bench_trace.jsonl";
  kivra_motion::scene::Scene s;
  build_scene(s);
  s.set_trace(*kivra_motion::trace::MotionTrace::create(path, {"bench", 400, 300, 60, 2}));
  double now = 0.0;
  s.set_time(now += kStep);
  s.frame();
  s.trace->flush();
  const auto start = std::filesystem::file_size(path);
  std::size_t frames = 0;
  for (auto _ : state) {
    // Display frames, so that the motion moves as a window would show it.
    s.set_time(now += 1.0 / 60.0);
    benchmark::DoNotOptimize(s.frame().presented.data());
    ++frames;
  }
  s.set_trace(std::nullopt);
  state.counters["trace_bytes_per_frame"] =
      static_cast<double>(std::filesystem::file_size(path) - start) / static_cast<double>(frames);
  std::filesystem::remove(path);
}
// Ten seconds of display frames, well inside the springs' thirty.
BENCHMARK(SceneFrameTraced)->Iterations(600);

}  // namespace

BENCHMARK_MAIN();
