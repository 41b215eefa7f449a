// The open playground's cost over the window's own: one rebuild of the app's window with its
// playground open (134 entries, the HUD Lab on a 980 x 760 stage) against one rebuild of the main
// window's own view on the same page, both committed, laid out and painted in a headless
// 1446 x 760 window. Goal: the playground's rebuild at most twice the window's. A third figure is
// the rebuild that serves a playground request, which the playground's memos do not outlast.

#include <benchmark/benchmark.h>

#include "kivra/el/tx.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/stories/kivra_playground.hpp"
#include "kivra_ui/stories/stories.hpp"
#include "kivra_ui/window_state.hpp"

namespace {

using tavrin::kivra_ui::DesktopWindowState;
namespace pg = kivra::playground;

DesktopWindowState hud_lab_page() {
  DesktopWindowState state = DesktopWindowState::preview();
  tavrin::kivra_ui::stories::hud_lab_state(state);
  return state;
}

kivra::runtime::Runtime<DesktopWindowState> window() {
  kivra::runtime::Config config;
  config.width = 1446;
  config.height = 760;
  return kivra::runtime::Runtime<DesktopWindowState>(hud_lab_page(), std::move(config), [](DesktopWindowState& state) {
    return tavrin::kivra_ui::main_window_view(tavrin::kivra_ui::ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
  });
}

void rebuilds(benchmark::State& bench, kivra::runtime::Runtime<DesktopWindowState>& runtime) {
  runtime.advance(0.0, 1.0 / 60);
  runtime.advance(0.0, 1.0 / 60);
  for (auto _ : bench) {
    (void)runtime.run_with_tx([](kivra::states::States&, kivra::el::tx::Tx&) { return true; });
    benchmark::DoNotOptimize(runtime.advance(0.0, 1.0 / 60));
  }
  // How many elements each rebuild lays out and paints: the cost follows it.
  bench.counters["elements"] = static_cast<double>(runtime.elements().size());
}

void BM_MainWindowRebuild(benchmark::State& bench) {
  auto runtime = window();
  rebuilds(bench, runtime);
}
BENCHMARK(BM_MainWindowRebuild)->Unit(benchmark::kMillisecond);

void open_playground(kivra::runtime::Runtime<DesktopWindowState>& runtime) {
  pg::WindowParts parts;
  for (const auto& id : tavrin::kivra_ui::kivra_playground::scene_ids()) parts.scenes.push_back({id, nullptr});
  auto playground = pg::Playground::make(tavrin::kivra_ui::kivra_playground::spec(true), std::move(parts), false);
  playground->app_real = kivra::states::AnyMut::of(runtime.state());
  playground->pending.push_back(pg::Request::open(std::string(tavrin::kivra_ui::kivra_playground::kHudLabTitle)));
  playground->pending.push_back(pg::Request::of(pg::Request::Size, 1));
  runtime.install_playground(std::move(playground));
}

void BM_OpenPlaygroundRebuild(benchmark::State& bench) {
  auto runtime = window();
  open_playground(runtime);
  rebuilds(bench, runtime);
  if (!runtime.tooling().playground->open) bench.SkipWithError("the playground did not open");
}
BENCHMARK(BM_OpenPlaygroundRebuild)->Unit(benchmark::kMillisecond);

// The rebuild that serves a playground request (the stage size chosen again), which builds the
// whole window afresh: the list's memos go with every request the playground takes.
void BM_OpenPlaygroundRebuildForARequest(benchmark::State& bench) {
  auto runtime = window();
  open_playground(runtime);
  runtime.advance(0.0, 1.0 / 60);
  runtime.advance(0.0, 1.0 / 60);
  for (auto _ : bench) {
    (void)runtime.run_with_tx([](kivra::states::States&, kivra::el::tx::Tx& tx) {
      tx.playground_requests.push_back(pg::Request::of(pg::Request::Size, 1));
      return true;
    });
    benchmark::DoNotOptimize(runtime.advance(0.0, 1.0 / 60));
  }
  bench.counters["elements"] = static_cast<double>(runtime.elements().size());
  if (!runtime.tooling().playground->open) bench.SkipWithError("the playground did not open");
}
BENCHMARK(BM_OpenPlaygroundRebuildForARequest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
