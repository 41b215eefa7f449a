// The accessibility update of a window of 5,000 nodes (a scrolled list of 2,500 rows, each with a
// label), measured when nothing changed, after one scroll and after one row's text changed, each
// next to the full build of the same window. Goals: 0.01x, 0.05x and 0.25x of the full build.
#include <benchmark/benchmark.h>

#include <string>

#include "kivra/a11y/tree.hpp"
#include "kivra/runtime/a11y/a11y_tree.hpp"
#include "kivra/el/el.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace {

using kivra::runtime::Runtime;

struct Rows {
  std::string changed = "row 7";
};

constexpr int kRows = 2'500;

kivra::el::El view(Rows& rows) {
  kivra::el::El list = kivra::el::group().key("list").role_text("list").size(400, 600).scroll_y();
  for (int i = 0; i < kRows; ++i) {
    const std::string text = i == 7 ? rows.changed : "row " + std::to_string(i);
    list = std::move(list).child(kivra::el::group().key("r" + std::to_string(i)).role_text("listitem").size(400, 20).child(
        kivra::el::text_owned(text)));
  }
  return kivra::el::group().child(std::move(list));
}

struct Window {
  Window() : runtime(Rows{}, config(), view) {
    runtime.advance(0.0, 0.0);
    runtime.activate_accessibility("bench");
    benchmark::DoNotOptimize(runtime.accessibility_tree());
  }
  static kivra::runtime::Config config() {
    kivra::runtime::Config c;
    c.width = 400;
    c.height = 600;
    return c;
  }
  kivra::runtime::types::ScrollState& scroll() {
    for (const auto& n : runtime.arena().nodes) {
      if (n.key == "list") return test_access(runtime).scrolling().scrolls[n.id];
    }
    return test_access(runtime).scrolling().scrolls.begin()->second;
  }
  Runtime<Rows> runtime;
};

void full_build(benchmark::State& state) {
  Window w;
  for (auto _ : state) benchmark::DoNotOptimize(w.runtime.full_accessibility_tree());
  state.counters["nodes"] = static_cast<double>(w.runtime.arena().nodes.size());
}
BENCHMARK(full_build)->Unit(benchmark::kMicrosecond);

void nothing_changed(benchmark::State& state) {
  Window w;
  for (auto _ : state) benchmark::DoNotOptimize(w.runtime.accessibility_tree());
}
BENCHMARK(nothing_changed)->Unit(benchmark::kMicrosecond);

void one_scroll(benchmark::State& state) {
  Window w;
  auto& scroll = w.scroll();
  scroll.y_max = 49'400.0;
  double y = 0.0;
  for (auto _ : state) {
    y = y > 1000.0 ? 0.0 : y + 1.0;
    scroll.y = y;
    benchmark::DoNotOptimize(w.runtime.accessibility_tree());
  }
}
BENCHMARK(one_scroll)->Unit(benchmark::kMicrosecond);

void one_row_changed(benchmark::State& state) {
  Window w;
  int n = 0;
  std::size_t sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.runtime.state().changed = "row 7, changed " + std::to_string(++n);
    w.runtime.request_rebuild();
    w.runtime.advance(0.0, 0.0);
    state.ResumeTiming();
    const auto update = w.runtime.accessibility_tree();
    sent = update ? update->nodes.size() : 0;
    benchmark::DoNotOptimize(update);
  }
  state.counters["sent"] = static_cast<double>(sent);
}
BENCHMARK(one_row_changed)->Unit(benchmark::kMicrosecond);

// The commit of one row's change while accessibility is on, which also tells the next update
// which elements read as before: the cost the row update's ratio leaves out.
void one_row_changed_commit(benchmark::State& state) {
  Window w;
  int n = 0;
  for (auto _ : state) {
    w.runtime.state().changed = "row 7, changed " + std::to_string(++n);
    w.runtime.request_rebuild();
    w.runtime.advance(0.0, 0.0);
    state.PauseTiming();
    benchmark::DoNotOptimize(w.runtime.accessibility_tree());
    state.ResumeTiming();
  }
}
BENCHMARK(one_row_changed_commit)->Unit(benchmark::kMicrosecond);

// The plan alone: the walk that every full-path update makes.
void plan_only(benchmark::State& state) {
  Window w;
  for (auto _ : state) benchmark::DoNotOptimize(w.runtime.a11y_plan());
}
BENCHMARK(plan_only)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
