// The cost of building a settings page of 200 kit widgets (buttons, switches, selects and
// segmented controls) into elements, next to building as many plain groups with the same
// child counts; and a rebuild of a 500-row view whose rows are memoised and unchanged, next to
// the same view without memo keys, as the runtime's rebuild and as the view's build alone. Each
// runs with the allocator set as the app sets it when it starts.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "allocations/allocation_count.hpp"
#include "kivra/app/heap.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/memo.hpp"
#include "kivra/memo/cache.hpp"
#include "kivra/runtime/trace/phase_timing.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_theme_rozodedu/kit.hpp"

namespace {

constexpr int kWidgets = 200;

kivra::el::El plain(std::size_t children) {
  std::vector<kivra::el::El> kids(children, kivra::el::group());
  return kivra::el::group().children(std::move(kids));
}

// Argument 1: the kit's widgets; 0: plain groups of the same child counts.
void BM_SettingsPage(benchmark::State& state) {
  kivra::app::keep_freed_memory();
  const auto& kit = kivra_theme_rozodedu::kit(true);
  const bool widgets = state.range(0) != 0;
  std::vector<kivra::el::El> out;
  const auto allocated_before = support::allocations::count();
  for (auto _ : state) {
    std::vector<kivra::el::El> page;
    page.reserve(kWidgets);
    for (int i = 0; i < kWidgets; ++i) {
      const std::string name = "Setting " + std::to_string(i);
      switch (i % 4) {
        case 0:
          if (widgets) {
            kivra_kit::actions::Button b;
            b.label = name;
            page.push_back(std::move(b).build(kit));
          } else {
            page.push_back(plain(1));
          }
          break;
        case 1:
          if (widgets) {
            kivra_kit::switch_::Switch s;
            s.label = name;
            s.on = i % 8 == 1;
            page.push_back(std::move(s).build(kit));
          } else {
            page.push_back(plain(2));
          }
          break;
        case 2:
          if (widgets) {
            kivra_kit::select::Select s("select" + std::to_string(i), 200);
            s.options = {{std::nullopt, "One"}, {std::nullopt, "Two"}};
            page.push_back(std::move(s).current("One").build(kit, out));
          } else {
            page.push_back(plain(2));
          }
          break;
        default:
          if (widgets) {
            kivra_kit::segmented::SegmentedControl c;
            c.segments = {"Day", "Week", "Month"};
            c.selected = 1;
            page.push_back(std::move(c).width(264.0F).build(kit));
          } else {
            page.push_back(plain(4));
          }
      }
    }
    auto view = kivra::el::group().column().children(std::move(page));
    benchmark::DoNotOptimize(view);
  }
  state.counters["allocs_per_page"] =
      static_cast<double>(support::allocations::count() - allocated_before) / static_cast<double>(state.iterations());
  state.SetLabel(widgets ? "kit widgets" : "plain groups");
}
BENCHMARK(BM_SettingsPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

constexpr int kRows = 500;

struct RowsState {
  bool memo = false;
};

kivra::el::El row(int i) {
  return kivra::el::group()
      .key("row" + std::to_string(i))
      .row()
      .h(24)
      .child(kivra::el::text("Row").key("label"))
      .child(kivra::el::group().key("mark").size(8, 8).bg({0.5F, 0.5F, 0.5F, 1}));
}

kivra::el::El rows_view(RowsState& s) {
  std::vector<kivra::el::El> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    if (s.memo) {
      rows.push_back(kivra::el::memo("row" + std::to_string(i), [i] { return row(i); }));
    } else {
      rows.push_back(row(i));
    }
  }
  return kivra::el::group().column().children(std::move(rows));
}

// The runtime's own phase times, summed: the rebuild (the view's build and its commit) apart
// from the layout and paint that follow it in the same frame.
class PhaseSums final : public kivra::runtime::phase_timing::Timing {
 public:
  std::array<double, 6> ms{};
  kivra::runtime::phase_timing::Targets targets() override { return {true, false}; }
  void add(kivra::runtime::phase_timing::Targets, std::size_t phase, double milliseconds) override {
    if (phase < ms.size()) ms[phase] += milliseconds;
  }
  bool enter_rebuild() override { return true; }
  void leave_rebuild() override {}
  void rebuild_done(bool, std::uint16_t, double) override {}
};

PhaseSums& phase_sums() {
  static PhaseSums sums;
  static const bool installed = (kivra::runtime::phase_timing::install(sums), true);
  (void)installed;
  return sums;
}

// Argument 1: every row memoised; 0: the same rows without memo keys. Nothing changes between
// turns, so a memoised row is neither built nor flattened again. The time is the runtime's
// rebuild (the view's run, its measuring and the commit), as a state change asks for it; the
// frame's layout and paint after it are not part of it. The counters split the rebuild.
void BM_RebuildUnchangedRows(benchmark::State& state) {
  kivra::app::keep_freed_memory();
  namespace pt = kivra::runtime::phase_timing;
  PhaseSums& sums = phase_sums();
  kivra::runtime::Config config;
  config.width = 400.0F;
  config.height = 300.0F;
  kivra::runtime::Runtime<RowsState> runtime(RowsState{state.range(0) != 0}, std::move(config), rows_view);
  runtime.advance(0.0, 1.0 / 120.0);
  sums.ms = {};
  const kivra::el::tx::Tx frame_tx;
  const auto allocated_before = support::allocations::count();
  for (auto _ : state) {
    runtime.rebuild(frame_tx);
    benchmark::DoNotOptimize(runtime.arena().nodes.data());
  }
  const double turns = static_cast<double>(state.iterations());
  state.counters["allocs_per_rebuild"] = static_cast<double>(support::allocations::count() - allocated_before) / turns;
  state.counters["rebuild_us"] = sums.ms[pt::build_phase] * 1000.0 / turns;
  state.counters["commit_us"] = sums.ms[pt::commit_phase] * 1000.0 / turns;
  state.counters["nodes_flattened"] = static_cast<double>(runtime.commit().retained_tree.flattened);
  state.SetLabel(state.range(0) != 0 ? "memoised" : "no memo keys");
}
BENCHMARK(BM_RebuildUnchangedRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The view's own build of the same rows in the memo cache's scope, as the runtime enters it each
// turn (the cache's part of a rebuild, before the commit): argument 1 memoised, 0 without keys.
void BM_BuildUnchangedRowsView(benchmark::State& state) {
  kivra::app::keep_freed_memory();
  RowsState rows{state.range(0) != 0};
  kivra::memo::MemoCache cache;
  const kivra::memo::Environment environment;
  for (auto _ : state) {
    kivra::memo::Guard scope = kivra::memo::enter(std::move(cache), environment);
    kivra::el::El view = rows_view(rows);
    cache = scope.finish();
    cache.keep_since(cache.generation());
    benchmark::DoNotOptimize(view);
  }
  state.SetLabel(rows.memo ? "memoised" : "no memo keys");
}
BENCHMARK(BM_BuildUnchangedRowsView)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
