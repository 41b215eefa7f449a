// The runtime's side of motion: a growth track's fixed step over 1,000 growing lists, the
// unchanged-frame test over a settled 4,000-record draw list (its cheap fields, then one memory
// comparison) next to a plain memcmp of the same bytes, taking the settled snapshot again
// (allocation-free once its storage is large enough), and selector matching of a deep key.
// The allocations per iteration after warm-up are reported (the goal is none).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "allocations/allocation_count.hpp"
#include "kivra/flight/selects.hpp"
#include "kivra/growth/grow_track.hpp"
#include "kivra/window/settled_frame.hpp"

namespace {

constexpr int kTracks = 1000;
constexpr std::size_t kDraws = 4000;

void GrowStep(benchmark::State& state) {
  std::vector<kivra::growth::GrowTrack> tracks(kTracks);
  const kivra::growth::Params params;
  const auto restart = [&] {
    for (int i = 0; i < kTracks; ++i) {
      tracks[i] = kivra::growth::GrowTrack::at(100.0F, 0.0F, i % 2 == 0, false);
      tracks[i].retarget(100.0F + 1000.0F * static_cast<float>(i % 7 + 1));
    }
  };
  restart();
  const std::uint64_t before = support::allocations::count();
  std::uint64_t steps = 0;
  for (auto _ : state) {
    for (auto& t : tracks) t.step(params, false);
    // Far targets keep every track moving; start again before they arrive.
    if (++steps % 200 == 0) {
      state.PauseTiming();
      restart();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(tracks.data());
  }
  state.counters["allocs_per_step"] =
      static_cast<double>(support::allocations::count() - before) / static_cast<double>(std::max<std::uint64_t>(steps, 1));
  state.counters["track"] = benchmark::Counter(kTracks, benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(GrowStep);

std::vector<kivra::render::Instance> draw_list() {
  std::vector<kivra::render::Instance> draws(kDraws);
  for (std::size_t i = 0; i < kDraws; ++i) draws[i].rect = {static_cast<float>(i), 1, 2, 3};
  return draws;
}

kivra::window::FrameFacts facts_of(const std::vector<kivra::render::Instance>& draws) {
  kivra::window::FrameFacts f;
  f.draws = draws;
  f.width = 1600;
  f.height = 1000;
  f.pixel_scale = 2.0F;
  return f;
}

void FrameUnchanged(benchmark::State& state) {
  const auto draws = draw_list();
  const auto facts = facts_of(draws);
  std::optional<kivra::window::SettledFrame> snap;
  kivra::window::note_settled_frame(snap, facts, true, false);
  for (auto _ : state) benchmark::DoNotOptimize(kivra::window::frame_unchanged(snap, facts));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDraws * sizeof(kivra::render::Instance)));
}
BENCHMARK(FrameUnchanged);

// The floor: the same bytes compared with nothing else around them.
void PlainMemcmp(benchmark::State& state) {
  const auto a = draw_list();
  const auto b = draw_list();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size() * sizeof(kivra::render::Instance)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDraws * sizeof(kivra::render::Instance)));
}
BENCHMARK(PlainMemcmp);

void NoteSettledFrame(benchmark::State& state) {
  const auto draws = draw_list();
  const auto facts = facts_of(draws);
  std::optional<kivra::window::SettledFrame> snap;
  kivra::window::note_settled_frame(snap, facts, true, false);
  const std::uint64_t before = support::allocations::count();
  for (auto _ : state) benchmark::DoNotOptimize(kivra::window::note_settled_frame(snap, facts, true, false));
  state.counters["allocs_per_frame"] = static_cast<double>(support::allocations::count() - before) /
                                       static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(NoteSettledFrame);

void SelectorMatch(benchmark::State& state) {
  const std::string_view key = "root/conversation/#41/messages/#1203/row/body/title";
  for (auto _ : state) benchmark::DoNotOptimize(kivra::flight::selects("messages/row/title", key, "title"));
}
BENCHMARK(SelectorMatch);

}  // namespace

BENCHMARK_MAIN();
