// The cost of building a view's element tree each turn, next to filling plain records of the
// same size, and of publishing into a live value, next to a relaxed atomic store; and the cost
// of an idle frame step of a large window, next to one plain walk over its nodes (a still window
// keeps its last paint: `paints_per_step` counts the paint walks the steps made); and the cost
// of committing and painting an unchanged 5,000-node view each turn (its build kept out of the
// commit, and committed all the same), next to a deep copy of its element tree, the floor of any
// commit; keyed lookups through the key index, filled for the
// lookups or already filled, next to the same lookups by scanning the arena; a commit in
// which one of 500 memoised rows changed, with memo reuse and without (`nodes_painted_over`
// counts the nodes whose paint the frame took over from the last, `rows_taken_on_marks` the rows
// among them taken over on the marks of what changed, without their inputs read again,
// `nodes_moving` the nodes a colour transition still moves, painted again), and the listing after such a
// commit paired with copying every node's path after one; and a pointer move over
// the 5,000-node view with every row pressable and hover-aware, next to one plain scan of its
// hit list for the same point; the duplicate-key check of an unchanged tree of 100 groups of 100
// keyed rows, next to one recursive walk hashing every key with the same fixed-seed hash; and one
// Tab press in a 5,000-node window with 500 buttons up to its reveal request, next to computing
// the Tab order over the same arena; and copying a selection over 10,000 virtual-list rows
// that are not mounted, next to building the same rows with the list's row builder alone; and a
// 10,000-row list scrolled a row a frame through the remount, next to the full build it replaces;
// and the growth step of 1,000 growth-list rows after a 3 s stall; and a content-fit window's
// first commit, taking over the layout its content measure made or laying everything out again.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "allocations/allocation_count.hpp"
#include "kivra/el/el.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/input/key_diagnostics.hpp"
#include "kivra/live/live.hpp"
#include "kivra/memo/memo.hpp"
#include "kivra/runtime/listing/elements_kept.hpp"
#include "kivra/runtime/nodes/key_index.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace {

constexpr int kElements = 10'000;

void BM_BuildView(benchmark::State& state) {
  // One press handler shared by every row, as views share their handlers.
  const auto press = kivra::el::handler_kinds::handler<void(kivra::states::States&, kivra::el::tx::Tx&)>(
      [](auto&, auto&) {});
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    const auto before = support::allocations::count();
    std::vector<kivra::el::El> rows;
    rows.reserve(kElements);
    for (int i = 0; i < kElements; ++i) {
      rows.push_back(kivra::el::text("Row").key(std::to_string(i)).px(12).on_press(press));
    }
    auto view = kivra::el::group().column().children(std::move(rows));
    benchmark::DoNotOptimize(view);
    allocated += support::allocations::count() - before;
  }
  const auto elements = static_cast<double>(state.iterations()) * kElements;
  state.counters["allocs_per_element"] = static_cast<double>(allocated) / elements;
  state.counters["element_bytes"] = sizeof(kivra::el::El);
  state.counters["per_element"] = benchmark::Counter(elements, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildView)->Unit(benchmark::kMillisecond);

struct SameSize {
  unsigned char bytes[sizeof(kivra::el::El)];
};

void BM_FillRecords(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<SameSize> rows;
    rows.reserve(kElements);
    for (int i = 0; i < kElements; ++i) {
      SameSize& r = rows.emplace_back();
      r.bytes[0] = static_cast<unsigned char>(i);
    }
    benchmark::DoNotOptimize(rows.data());
    benchmark::ClobberMemory();
  }
  const auto elements = static_cast<double>(state.iterations()) * kElements;
  state.counters["per_element"] = benchmark::Counter(elements, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FillRecords)->Unit(benchmark::kMillisecond);

void BM_LivePublish(benchmark::State& state) {
  const auto live = kivra::live::Live<float>::new_(0.0F);
  std::atomic<int> woken{0};
  const auto wake = kivra::live::Wake::new_([&] { woken.fetch_add(1, std::memory_order_relaxed); });
  const auto subscription = live.source()->subscribe(wake);
  float v = 0.0F;
  const auto before = support::allocations::count();
  for (auto _ : state) {
    v += 1.0F;
    benchmark::DoNotOptimize(live.set(v));
    // The frame step clears pending, so every publication reaches the wake.
    wake->take_pending();
  }
  state.counters["allocs_per_publish"] =
      static_cast<double>(support::allocations::count() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LivePublish);

void BM_RelaxedStore(benchmark::State& state) {
  std::atomic<float> word{0.0F};
  float v = 0.0F;
  for (auto _ : state) {
    v += 1.0F;
    word.store(v, std::memory_order_relaxed);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RelaxedStore);

constexpr int kWindowNodes = 2'000;

struct IdleState {};

// A window of 2,000 nodes: a column of 1,999 text rows.
kivra::el::El large_window(IdleState&) {
  std::vector<kivra::el::El> rows;
  rows.reserve(kWindowNodes - 1);
  for (int i = 0; i < kWindowNodes - 1; ++i) rows.push_back(kivra::el::text("Row").key(std::to_string(i)));
  return kivra::el::group().column().children(std::move(rows));
}

// A 400 x 300 window.
kivra::runtime::Config window_config() {
  kivra::runtime::Config config;
  config.width = 400.0F;
  config.height = 300.0F;
  return config;
}

// Steps `runtime` with nothing queued after its first build, counting allocations per step.
template <class State>
void step_idle(benchmark::State& state, kivra::runtime::Runtime<State>& runtime) {
  runtime.advance(0.0, 1.0 / 120.0);  // the first build
  const auto before = support::allocations::count();
  const std::uint64_t paints_before = runtime.frame().paint_builds;
  for (auto _ : state) benchmark::DoNotOptimize(runtime.advance(0.0, 1.0 / 120.0));
  state.counters["allocs_per_step"] =
      static_cast<double>(support::allocations::count() - before) / static_cast<double>(state.iterations());
  // Paint walks per step: a still window keeps its last paint.
  state.counters["paints_per_step"] =
      static_cast<double>(runtime.frame().paint_builds - paints_before) / static_cast<double>(state.iterations());
  state.counters["nodes"] = static_cast<double>(runtime.arena().nodes.size());
}

void BM_IdleFrameStep(benchmark::State& state) {
  // Nothing queued, nothing dirty: the step only keeps time and runs the frame pass.
  kivra::runtime::Runtime<IdleState> runtime(IdleState{}, window_config(), large_window);
  step_idle(state, runtime);
}
BENCHMARK(BM_IdleFrameStep);

struct LiveIdleState {
  std::vector<kivra::live::LiveText> texts;
};

// The window of `large_window` with its first 20 rows bound to live texts that keep their value.
kivra::el::El live_window(LiveIdleState& s) {
  std::vector<kivra::el::El> rows;
  rows.reserve(kWindowNodes - 1);
  for (int i = 0; i < kWindowNodes - 1; ++i) {
    kivra::el::El row = kivra::el::text("Row").key(std::to_string(i));
    if (static_cast<std::size_t>(i) < s.texts.size()) row = std::move(row).live_text(s.texts[static_cast<std::size_t>(i)]);
    rows.push_back(std::move(row));
  }
  return kivra::el::group().column().children(std::move(rows));
}

void BM_IdleFrameStepLive(benchmark::State& state) {
  LiveIdleState live;
  for (int i = 0; i < 20; ++i) live.texts.push_back(kivra::live::LiveText::new_("Row"));
  // The bound texts are still: the live refresh finds nothing to read.
  kivra::runtime::Runtime<LiveIdleState> runtime(std::move(live), window_config(), live_window);
  step_idle(state, runtime);
}
BENCHMARK(BM_IdleFrameStepLive);

void BM_WalkNodes(benchmark::State& state) {
  kivra::runtime::Config config;
  kivra::runtime::Runtime<IdleState> runtime(IdleState{}, std::move(config), large_window);
  runtime.advance(0.0, 1.0 / 120.0);
  for (auto _ : state) {
    float sum = 0.0F;
    for (const auto& node : runtime.arena().nodes) sum += node.box.y1;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_WalkNodes);

struct BoundState {
  std::vector<kivra::live::Live<float>> sources;
};

// 1,000 boxes, the first 64 with their opacity bound to a source of their own.
kivra::el::El bound_window(BoundState& s) {
  std::vector<kivra::el::El> rows;
  rows.reserve(1'000);
  for (std::size_t i = 0; i < 1'000; ++i) {
    kivra::el::El row = kivra::el::group().key(std::to_string(i)).size(10, 1);
    if (i < s.sources.size()) {
      row = std::move(row).bind_live(
          kivra::live::Bound{std::nullopt, s.sources[i].source(), std::nullopt, std::nullopt, kivra::live::Target::Opacity});
    }
    rows.push_back(std::move(row));
  }
  return kivra::el::group().column().children(std::move(rows));
}

// What every commit adds for live values: the sweep of an unchanged tree re-marks its
// subscriptions, which should cost no allocation and about a walk of the nodes' cold parts.
void BM_AttachUnchanged(benchmark::State& state) {
  BoundState bound;
  for (int i = 0; i < 64; ++i) bound.sources.push_back(kivra::live::Live<float>::new_(1.0F));
  kivra::runtime::Runtime<BoundState> runtime(std::move(bound), window_config(), bound_window);
  runtime.advance(0.0, 1.0 / 120.0);
  runtime.reset_live_wake([] {});
  runtime.attach_live_bindings();
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    const auto before = support::allocations::count();
    runtime.attach_live_bindings();
    allocated += support::allocations::count() - before;
  }
  state.counters["allocs_per_attach"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
  state.counters["subscriptions"] = static_cast<double>(runtime.live().live_subscriptions.size());
}
BENCHMARK(BM_AttachUnchanged);

// The yardstick of the sweep: one walk of the same arena touching each node's cold part.
void BM_WalkColdParts(benchmark::State& state) {
  BoundState bound;
  for (int i = 0; i < 64; ++i) bound.sources.push_back(kivra::live::Live<float>::new_(1.0F));
  kivra::runtime::Runtime<BoundState> runtime(std::move(bound), window_config(), bound_window);
  runtime.advance(0.0, 1.0 / 120.0);
  for (auto _ : state) {
    std::size_t bindings = 0;
    for (const auto& node : runtime.arena().nodes) {
      if (node.cold) bindings += node.cold->bindings.size();
    }
    benchmark::DoNotOptimize(bindings);
  }
}
BENCHMARK(BM_WalkColdParts);

constexpr int kFocusNodes = 5'000;

// A window of 5,000 nodes: a form of focusable rows under an open dialog of 100 buttons.
kivra::el::El dialog_window(IdleState&) {
  std::vector<kivra::el::El> rows;
  for (int i = 0; i < kFocusNodes - 103; ++i) rows.push_back(kivra::el::group().key(std::to_string(i)).h(1).focusable());
  std::vector<kivra::el::El> buttons;
  for (int i = 0; i < 100; ++i) buttons.push_back(kivra::el::group().key(std::to_string(i)).size(20, 2).focusable());
  const auto dismiss = kivra::el::handler_kinds::handler<void(kivra::states::States&, kivra::el::tx::Tx&)>(
      [](kivra::states::States&, kivra::el::tx::Tx&) {});
  return kivra::el::group()
      .child(kivra::el::group().key("form").column().children(std::move(rows)))
      .child(kivra::el::group().key("dialog").column().on_dismiss(dismiss).children(std::move(buttons)));
}

kivra::runtime::Config focus_config() {
  kivra::runtime::Config config;
  config.width = 400.0F;
  config.height = 6'000.0F;
  return config;
}

// The anchor: one plain pass over the dialog window's arena.
void BM_WalkFocusNodes(benchmark::State& state) {
  kivra::runtime::Runtime<IdleState> runtime(IdleState{}, focus_config(), dialog_window);
  runtime.advance(0.0, 1.0 / 120.0);
  for (auto _ : state) {
    float sum = 0.0F;
    for (const auto& node : runtime.arena().nodes) sum += node.box.y1;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["nodes"] = static_cast<double>(runtime.arena().nodes.size());
}
BENCHMARK(BM_WalkFocusNodes);

// One frame's focus work with the dialog open, by the argument's bits: 1 the scope and its mask,
// 2 the ring test for every node, 4 one Tab order; 7 is the whole frame.
void BM_FocusFrame(benchmark::State& state) {
  kivra::runtime::Runtime<IdleState> runtime(IdleState{}, focus_config(), dialog_window);
  runtime.advance(0.0, 1.0 / 120.0);
  runtime.set_focus("dialog/7", true);
  std::uint64_t ring_allocations = 0;
  const auto before = support::allocations::count();
  const auto part = state.range(0);
  for (auto _ : state) {
    if (part & 1) runtime.update_focus_scope();
    const auto rings_before = support::allocations::count();
    std::uint32_t rings = 0;
    if (part & 2) for (std::uint32_t i = 0; i < runtime.arena().nodes.size(); ++i) rings += runtime.focus_ring_on(i) ? 1 : 0;
    ring_allocations += support::allocations::count() - rings_before;
    benchmark::DoNotOptimize(rings);
    if (part & 4) benchmark::DoNotOptimize(runtime.tab_order());
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["allocs_per_frame"] = static_cast<double>(support::allocations::count() - before) / iterations;
  state.counters["ring_allocs"] = static_cast<double>(ring_allocations) / iterations;
  state.counters["nodes"] = static_cast<double>(runtime.arena().nodes.size());
}
BENCHMARK(BM_FocusFrame)->Arg(1)->Arg(2)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

constexpr int kScrollers = 20;

// The 2,000-node window as 20 scroll containers of 99 rows each under the root.
kivra::el::El scrolling_window(IdleState&) {
  std::vector<kivra::el::El> lists;
  for (int l = 0; l < kScrollers; ++l) {
    std::vector<kivra::el::El> rows;
    for (int i = 0; i < kWindowNodes / kScrollers - 1; ++i) rows.push_back(kivra::el::group().key(std::to_string(i)).h(20));
    lists.push_back(kivra::el::group().key("list" + std::to_string(l)).h(100).column().scroll_y().children(std::move(rows)));
  }
  return kivra::el::group().column().children(std::move(lists));
}

// A 400 x 300 window over `view`, after its first frame.
std::unique_ptr<kivra::runtime::Runtime<IdleState>> first_frame_of(kivra::el::El (*view)(IdleState&)) {
  kivra::runtime::Config config;
  config.width = 400.0F;
  config.height = 300.0F;
  auto runtime = std::make_unique<kivra::runtime::Runtime<IdleState>>(IdleState{}, std::move(config), view);
  runtime->advance(0.0, 1.0 / 120.0);
  return runtime;
}

// One scroll step over the window, its containers at rest (0) or gliding (1).
void BM_StepScrolling(benchmark::State& state) {
  const auto window = first_frame_of(scrolling_window);
  kivra::runtime::Runtime<IdleState>& runtime = *window;
  const bool gliding = state.range(0) != 0;
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    if (gliding) {
      // A glide that landed starts again toward the other end, so that every step glides.
      for (auto& [id, st] : test_access(runtime).scrolling().scrolls) {
        if (st.bottom_glide != 0) continue;
        st.bottom_glide = 1;
        st.bottom_target = st.y > 0.0 ? 0.0 : st.y_max;
      }
    }
    const auto before = support::allocations::count();
    benchmark::DoNotOptimize(runtime.step_scrolling(1.0F / 120.0F));
    allocated += support::allocations::count() - before;
  }
  state.counters["allocs_per_step"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
  state.counters["containers"] = static_cast<double>(runtime.scrolling().scrolls.size());
}
BENCHMARK(BM_StepScrolling)->Arg(0)->Arg(1);

// 50 growth lists of 20 rows in one scroll view, every row opening by 100 points.
kivra::el::El growth_lists_window(IdleState&) {
  std::vector<kivra::el::El> lists;
  for (int l = 0; l < 50; ++l) {
    std::vector<kivra::el::El> rows;
    for (int i = 0; i < 20; ++i) rows.push_back(kivra::el::group().key(std::to_string(i)).h(20));
    lists.push_back(kivra::el::group().key("list" + std::to_string(l)).column().growth(kivra::el::GrowthSpec{0, 0.3F, 0.0F, {}}).children(std::move(rows)));
  }
  return kivra::el::group().column().scroll_y().children(std::move(lists));
}

// The growth step after a 3 s stall: 240 sub-steps of every row; the counter is the time of one
// row's sub-step.
void BM_StepMotionTracks(benchmark::State& state) {
  const auto window = first_frame_of(growth_lists_window);
  kivra::runtime::Runtime<IdleState>& runtime = *window;
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& [row, track] : test_access(runtime).growth().row_tracks) {
      track = kivra::growth::GrowTrack::at(20.0F, 0.0F, false, false);
      track.retarget(120.0F);
    }
    state.ResumeTiming();
    const auto before = support::allocations::count();
    benchmark::DoNotOptimize(runtime.step_motion_tracks(3.0F));
    allocated += support::allocations::count() - before;
  }
  const auto rows = static_cast<double>(runtime.growth().row_tracks.size());
  state.counters["rows"] = rows;
  state.counters["per_row_substep"] = benchmark::Counter(rows * 240.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_step"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StepMotionTracks)->Unit(benchmark::kMillisecond);

// A 10,000-row list fed by a row source in a 600-point viewport, rows 20 and 44 points tall by
// index, scrolled one row a frame: through the remount, which builds the entering rows alone,
// and through the full view build that the remount replaces.
struct RemountFeed {};

kivra::el::El remount_feed(RemountFeed&) {
  auto source = std::make_shared<kivra::el::virtual_rows::RowSource>();
  source->count = 10'000;
  source->key = [](kivra::states::States&, std::uint64_t i) { return "row-" + std::to_string(i); };
  source->build = [](kivra::states::States&, std::uint64_t i) {
    kivra::el::El row = kivra::el::group().h(i % 2 == 0 ? 20.0F : 44.0F).bg({0, 0, 1, 1});
    row.style.set_flex_shrink(0.0F);
    return row;
  };
  kivra::el::El list = kivra::el::group().key("list").column().growth({}).virtual_rows(std::move(source), 24);
  list.style.set_flex_shrink(0.0F);
  return kivra::el::group().column().child(kivra::el::group().key("viewport").h(600).column().scroll_y().child(std::move(list)));
}

void remount_scroll(benchmark::State& state, bool remount) {
  kivra::runtime::Config config;
  config.width = 300.0F;
  config.height = 600.0F;
  kivra::runtime::Runtime<RemountFeed> runtime(RemountFeed{}, config, remount_feed);
  runtime.advance(0.0, 1.0 / 120.0);
  test_access(runtime).virtual_rows().virtual_lists.at(0).second.wide_margin = true;
  const auto viewport = runtime.find_path("viewport");
  kivra::runtime::types::ScrollState* scroll = nullptr;
  if (viewport) scroll = &test_access(runtime).scrolling().scrolls.at(test_access(runtime).arena().nodes[*viewport].id);
  if (scroll == nullptr) {
    state.SkipWithError("no viewport");
    return;
  }
  // The scroll turns back before either end of the list's 320,000 points, so that every frame,
  // however many a run takes, moves one row.
  constexpr double kTop = 3000.0;
  constexpr double kBottom = 310'000.0;
  double y = kTop;
  double step = 32.0;  // one row of each height every two frames
  const std::uint64_t built_before = runtime.virtual_rows().rows_built;
  const auto before = support::allocations::count();
  for (auto _ : state) {
    if (y + step > kBottom || y + step < kTop) step = -step;
    y += step;
    scroll->y = y;
    test_access(runtime).frame().relayout_only = remount;
    runtime.rebuild(kivra::el::tx::Tx{});
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["allocs_per_frame"] = static_cast<double>(support::allocations::count() - before) / frames;
  state.counters["rows_built_per_frame"] = static_cast<double>(runtime.virtual_rows().rows_built - built_before) / frames;
  state.counters["remounts"] = static_cast<double>(runtime.virtual_rows().remounts);
}

void BM_RemountScroll(benchmark::State& state) { remount_scroll(state, true); }
BENCHMARK(BM_RemountScroll)->Unit(benchmark::kMicrosecond);

void BM_RemountFullBuild(benchmark::State& state) { remount_scroll(state, false); }
BENCHMARK(BM_RemountFullBuild)->Unit(benchmark::kMicrosecond);

constexpr int kCommitNodes = 5'000;

struct CommitState {};

// A 5,000-node view: a column of 4,999 keyed rows with a background each.
kivra::el::El commit_window(CommitState&) {
  std::vector<kivra::el::El> rows;
  rows.reserve(kCommitNodes - 1);
  for (int i = 0; i < kCommitNodes - 1; ++i) {
    rows.push_back(kivra::el::group().key(std::to_string(i)).h(4).bg({0.5F, 0.5F, 0.5F, 1}));
  }
  return kivra::el::group().column().children(std::move(rows));
}

// Builds `view` again every turn in a 400 x 300 window, where the tree it builds is the one
// already committed, and counts the allocations per turn: their mean, and the median turn's,
// which leaves out the first turns that fill the runtime's reuse shelves (the mean spreads
// those over however many turns the run makes).
void rebuild_unchanged(benchmark::State& state, kivra::runtime::Runtime<CommitState>& runtime) {
  runtime.advance(0.0, 1.0 / 120.0);
  std::uint64_t allocated = 0;
  std::vector<std::uint64_t> turns;
  turns.reserve(static_cast<std::size_t>(std::min<benchmark::IterationCount>(state.max_iterations, 1 << 20)));
  for (auto _ : state) {
    runtime.request_rebuild();
    const auto before = support::allocations::count();
    benchmark::DoNotOptimize(runtime.advance(0.0, 1.0 / 120.0));
    const std::uint64_t turn = support::allocations::count() - before;
    allocated += turn;
    if (turns.size() < turns.capacity()) turns.push_back(turn);
  }
  state.counters["allocs_per_turn"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
  if (!turns.empty()) {
    const auto middle = turns.begin() + static_cast<std::ptrdiff_t>(turns.size() / 2);
    std::nth_element(turns.begin(), middle, turns.end());
    state.counters["allocs_median_turn"] = static_cast<double>(*middle);
  }
}

void BM_CommitAndPaintUnchanged(benchmark::State& state) {
  kivra::runtime::Runtime<CommitState> runtime(CommitState{}, window_config(), commit_window);
  rebuild_unchanged(state, runtime);
  state.counters["draws"] = static_cast<double>(runtime.draw_list().size());
  state.counters["kept_builds"] = static_cast<double>(runtime.commit().kept_builds);
  state.counters["paints_held"] = static_cast<double>(runtime.paint().paints_held);
}
BENCHMARK(BM_CommitAndPaintUnchanged)->Unit(benchmark::kMillisecond);

// The same turns with every build committed, even one that made the committed tree over again:
// what a commit and paint of the unchanged view cost where the build is not kept out.
void BM_CommitAndPaintUnchangedCommitted(benchmark::State& state) {
  kivra::runtime::Runtime<CommitState> runtime(CommitState{}, window_config(), commit_window);
  test_access(runtime).commit().keep_unchanged_builds = false;
  rebuild_unchanged(state, runtime);
  state.counters["draws"] = static_cast<double>(runtime.draw_list().size());
}
BENCHMARK(BM_CommitAndPaintUnchangedCommitted)->Unit(benchmark::kMillisecond);

// The view of `commit_window` with every row pressable and every tenth with a help text, the
// column in a scroll container that fades its edges: paint records a hit region for each row and
// a help candidate for every tenth.
kivra::el::El regions_window(CommitState&) {
  std::vector<kivra::el::El> rows;
  rows.reserve(kCommitNodes - 2);
  const auto press = kivra::el::handler_kinds::handler<void(kivra::states::States&, kivra::el::tx::Tx&)>(
      [](kivra::states::States&, kivra::el::tx::Tx&) {});
  for (int i = 0; i < kCommitNodes - 2; ++i) {
    kivra::el::El row = kivra::el::group().key(std::to_string(i)).h(4).bg({0.5F, 0.5F, 0.5F, 1}).on_press(press);
    if (i % 10 == 0) row = std::move(row).help("Row " + std::to_string(i));
    row.style.set_flex_shrink(0.0F);
    rows.push_back(std::move(row));
  }
  return kivra::el::group().column().child(
      kivra::el::group().key("list").column().w_full().h(300).scroll_y().clip_fade(0, 16, 0, 16).children(std::move(rows)));
}

void BM_PaintRegions(benchmark::State& state) {
  kivra::runtime::Runtime<CommitState> runtime(CommitState{}, window_config(), regions_window);
  rebuild_unchanged(state, runtime);
  state.counters["hits"] = static_cast<double>(runtime.paint().display.hits.size());
  state.counters["help"] = static_cast<double>(runtime.paint().display.help.size());
}
BENCHMARK(BM_PaintRegions)->Unit(benchmark::kMillisecond);

constexpr int kCachedCards = 20;
constexpr int kCardChildren = 99;

struct CachedState {
  bool cached = true;
};

// 2,000 painted boxes: 20 cards of 99 children each, every card a cached root unless caching is off.
kivra::el::El cached_window(CachedState& s) {
  std::vector<kivra::el::El> cards;
  cards.reserve(kCachedCards);
  for (int c = 0; c < kCachedCards; ++c) {
    std::vector<kivra::el::El> children;
    children.reserve(kCardChildren);
    for (int i = 0; i < kCardChildren; ++i) {
      children.push_back(kivra::el::group().key(std::to_string(i)).size(8, 2).bg({0.2F, 0.3F, 0.4F, 1}));
    }
    kivra::el::El card =
        kivra::el::group().key("card" + std::to_string(c)).bg({1, 1, 1, 1}).column().children(std::move(children));
    card.visual.cached_root = s.cached;
    cards.push_back(std::move(card));
  }
  return kivra::el::group().row().children(std::move(cards));
}

// Paint alone over the cached frame, next to the same frame with caching off (the anchor).
void BM_PaintCachedLayers(benchmark::State& state) {
  kivra::runtime::Config config;
  config.width = 400.0F;
  config.height = 300.0F;
  kivra::runtime::Runtime<CachedState> runtime(CachedState{state.range(0) != 0}, std::move(config), cached_window);
  runtime.advance(0.0, 1.0 / 120.0);
  // As the renderer reports after a prepare: it keeps every keyed layer.
  auto& caches = test_access(runtime).paint().paint_scratch.caches;
  for (const auto& [id, entry] : caches.entries) caches.retained[id] = entry.hash;
  // Inside the frame pass, paint reads whether nodes are exiting from the frame's exit mask.
  runtime.build_exit_mask();
  runtime.build_paint();
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    const auto before = support::allocations::count();
    runtime.build_paint();
    allocated += support::allocations::count() - before;
    benchmark::DoNotOptimize(runtime.draw_list().data());
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
  state.counters["draws"] = static_cast<double>(runtime.draw_list().size());
}
BENCHMARK(BM_PaintCachedLayers)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole post-layout frame pass over a still 5,000-node arena, next to its paint alone (the anchor).
void BM_AdvanceFrameStill(benchmark::State& state) {
  kivra::runtime::Config config;
  config.width = 400.0F;
  config.height = 300.0F;
  kivra::runtime::Runtime<CommitState> runtime(CommitState{}, std::move(config), commit_window);
  runtime.advance(0.0, 1.0 / 120.0);
  const bool pass = state.range(0) != 0;
  for (int warm = 0; warm < 3; ++warm) runtime.advance_frame(0, 1.0 / 120.0);
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    const auto before = support::allocations::count();
    if (pass) {
      benchmark::DoNotOptimize(runtime.advance_frame(0, 1.0 / 120.0));
    } else {
      runtime.build_paint();
    }
    allocated += support::allocations::count() - before;
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AdvanceFrameStill)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DeepCopyElementTree(benchmark::State& state) {
  CommitState s;
  const kivra::el::El tree = commit_window(s);
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    const auto before = support::allocations::count();
    kivra::el::El copy = tree;
    benchmark::DoNotOptimize(copy);
    allocated += support::allocations::count() - before;
  }
  state.counters["allocs_per_copy"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DeepCopyElementTree)->Unit(benchmark::kMillisecond);

constexpr int kMemoRows = 500;

// 500 memoised rows of three nodes each, as a memo scope hands them back, one of which is
// built anew each turn.
struct MemoState {
  std::vector<kivra::el::El> rows;
  std::uint64_t turn = 0;
};

kivra::el::El memo_row(int i, std::uint64_t turn) {
  auto shared = std::make_shared<kivra::memo::Shared>();
  shared->children.push_back(kivra::el::group().h(4).bg({0.5F, 0.5F, 0.5F, 1}));
  shared->children.push_back(kivra::el::group().h(2).bg({static_cast<float>(turn % 3) / 3.0F, 0, 0, 1}));
  kivra::el::El row = kivra::el::group().column();
  row.key_text = std::to_string(i);
  row.memo_shared = shared;
  auto built = std::make_shared<kivra::memo::Built>();
  built->record = true;
  // The key names the memo's inputs: a row built anew has a new one.
  built->key = (static_cast<std::uint64_t>(turn) << 32) + static_cast<std::uint64_t>(i) + 1;
  built->turn = turn;
  built->element = std::make_shared<const kivra::el::El>(row);
  row.memo_built = built;
  return row;
}

kivra::el::El memo_window(MemoState& s) {
  return kivra::el::group().column().children(std::vector<kivra::el::El>(s.rows));
}

// The window of memoised rows, with memo reuse on or off, after its first commit.
std::unique_ptr<kivra::runtime::Runtime<MemoState>> memo_runtime(bool reuse) {
  MemoState initial;
  for (int i = 0; i < kMemoRows; ++i) initial.rows.push_back(memo_row(i, 0));
  kivra::runtime::Config config;
  config.width = 400.0F;
  config.height = 300.0F;
  auto runtime = std::make_unique<kivra::runtime::Runtime<MemoState>>(std::move(initial), std::move(config), memo_window);
  test_access(*runtime).commit().memo_reuse_enabled = reuse;
  runtime->advance(0.0, 1.0 / 120.0);
  return runtime;
}

// Turn `turn`'s commit: one row, a different one each turn, built anew.
void commit_memo_turn(kivra::runtime::Runtime<MemoState>& runtime, std::uint64_t turn) {
  runtime.run_with_tx([turn](kivra::states::States& s, kivra::el::tx::Tx&) {
    MemoState& m = s.get<MemoState>();
    const int changed = static_cast<int>(turn % kMemoRows);
    m.rows[changed] = memo_row(changed, turn);
    return true;
  });
  benchmark::DoNotOptimize(runtime.advance(0.0, 1.0 / 120.0));
}

// A commit in which one memoised row changed, with memo reuse on (argument 1) and off (the
// anchor): the time per commit and the nodes flattened from elements.
void BM_CommitOneMemoRowChanged(benchmark::State& state) {
  const auto runtime = memo_runtime(state.range(0) != 0);
  std::uint64_t turn = 0;
  for (auto _ : state) commit_memo_turn(*runtime, ++turn);
  state.counters["nodes_flattened"] = static_cast<double>(runtime->commit().retained_tree.flattened);
  state.counters["nodes_painted_over"] = static_cast<double>(runtime->paint().subtrees.taken_nodes);
  state.counters["rows_taken_on_marks"] = static_cast<double>(runtime->paint().subtrees.taken_marked);
  // Each row built anew starts its fill's colour transition, and a row a track moves is painted
  // again until the track ends: these nodes are most of what the commit with reuse still paints.
  const std::vector<std::uint32_t>& moving = runtime->paint().subtrees.moving;
  if (runtime->commit().memo_reuse_enabled && !moving.empty()) state.counters["nodes_moving"] = static_cast<double>(moving.back());
  state.SetLabel(runtime->commit().memo_reuse_enabled ? "reuse" : "no reuse");
}
BENCHMARK(BM_CommitOneMemoRowChanged)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first listing after a commit in which one of the 500 memoised rows changed, the commit
// untimed: what the listing notes again of a window whose other rows a memo handed back.
void BM_ElementListingAfterMemoCommit(benchmark::State& state) {
  const auto runtime = memo_runtime(true);
  (void)runtime->elements();
  std::uint64_t turn = 0;
  std::uint64_t allocated = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    commit_memo_turn(*runtime, ++turn);
    state.ResumeTiming();
    const auto before = support::allocations::count();
    auto listing = runtime->elements();
    allocated += support::allocations::count() - before;
    entries += listing.size();
    benchmark::DoNotOptimize(listing.data());
  }
  state.counters["nodes"] = static_cast<double>(runtime->arena().nodes.size());
  state.counters["allocs_per_entry"] = entries > 0 ? static_cast<double>(allocated) / static_cast<double>(entries) : 0.0;
}
BENCHMARK(BM_ElementListingAfterMemoCommit)->Unit(benchmark::kMillisecond);

constexpr int kFitNotes = 300;

struct FitState {};

// A page for a window that follows its content: a title and 300 notes, each a row of words that
// wrap and a mark; 902 nodes, 301 of them texts.
kivra::el::El fit_window(FitState&) {
  kivra::el::El page = kivra::el::group().key("page").column();
  std::move(page).child(kivra::el::text("Notes").key("title"));
  for (int i = 0; i < kFitNotes; ++i) {
    std::move(page).child(kivra::el::group()
                              .key("note-" + std::to_string(i))
                              .row()
                              .child(kivra::el::text("The words of note " + std::to_string(i) +
                                                     ", long enough to wrap at the window's width once or twice")
                                         .wrap()
                                         .key("words"))
                              .child(kivra::el::group().key("mark").size(10, 10)));
  }
  return kivra::el::group().column().child(std::move(page));
}

// A content-fit window's first commit, after the host measured its content without a height and
// gave the window that height: taking over the measure's layout (argument 1) or with the
// measure's layout dropped, laying everything out again (0, the commit as it was). Only the
// commit is timed; the texts measured by it are counted.
void BM_ContentFitFirstCommit(benchmark::State& state) {
  const bool take = state.range(0) != 0;
  std::uint64_t measured = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto runtime = std::make_unique<kivra::runtime::Runtime<FitState>>(FitState{}, window_config(), fit_window);
    runtime->set_content_fit(true);
    const float content = runtime->content_height();
    runtime->lock_height(content);
    (void)kivra::runtime::resize_from_window(*runtime, 400.0F, content, 1.0F, true);
    if (!take) test_access(*runtime).layout().measured_layouts.reset();
    const std::uint64_t before = runtime->layout().leaves_measured;
    state.ResumeTiming();
    benchmark::DoNotOptimize(runtime->advance(0.0, 1.0 / 120.0));
    state.PauseTiming();
    measured += runtime->layout().leaves_measured - before;
    runtime.reset();
    state.ResumeTiming();
  }
  state.counters["texts_measured"] = static_cast<double>(measured) / static_cast<double>(state.iterations());
  state.SetLabel(take ? "measure taken over" : "measure dropped");
}
BENCHMARK(BM_ContentFitFirstCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// A 5,000-node arena with 2,000 keyed rows under their lists; the queries name rows spread over
// the arena, scoped by their list as views name them.
struct KeyedArena {
  std::vector<kivra::runtime::types::Node> nodes;
  std::vector<std::string> queries;
  KeyedArena() {
    nodes.resize(5'000);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const bool keyed = i % 5 < 2;
      const std::string key = "row" + std::to_string(i);
      nodes[i].path = std::make_shared<const std::string>("list" + std::to_string(i / 500) + "/#" + std::to_string(i) +
                                                         (keyed ? "/" + key : ""));
      if (keyed) nodes[i].key = key;
    }
    for (int i = 0; i < 100; ++i) {
      const std::size_t at = (static_cast<std::size_t>(i) * 2'477 + 1'000) % 5'000 / 5 * 5;
      queries.push_back("list" + std::to_string(at / 500) + "/row" + std::to_string(at));
    }
  }
};

void BM_KeyIndexFillAndNine(benchmark::State& state) {
  const KeyedArena arena;
  kivra::runtime::key_index::KeyIndex index;
  std::uint64_t generation = 0;
  for (auto _ : state) {
    index.prepare(arena.nodes, ++generation, 9);
    for (int i = 0; i < 9; ++i) benchmark::DoNotOptimize(index.first(arena.nodes, arena.queries[i]));
  }
}
BENCHMARK(BM_KeyIndexFillAndNine)->Unit(benchmark::kMicrosecond);

void BM_KeyScanNine(benchmark::State& state) {
  const KeyedArena arena;
  for (auto _ : state) {
    for (int i = 0; i < 9; ++i) benchmark::DoNotOptimize(kivra::runtime::key_index::scan_first(arena.nodes, arena.queries[i]));
  }
}
BENCHMARK(BM_KeyScanNine)->Unit(benchmark::kMicrosecond);

void BM_KeyIndexFilledHundred(benchmark::State& state) {
  const KeyedArena arena;
  const auto index = kivra::runtime::key_index::KeyIndex::of(arena.nodes);
  for (auto _ : state) {
    for (const std::string& query : arena.queries) benchmark::DoNotOptimize(index->first(arena.nodes, query));
  }
}
BENCHMARK(BM_KeyIndexFilledHundred)->Unit(benchmark::kMicrosecond);

void BM_KeyScanHundred(benchmark::State& state) {
  const KeyedArena arena;
  for (auto _ : state) {
    for (const std::string& query : arena.queries) {
      benchmark::DoNotOptimize(kivra::runtime::key_index::scan_first(arena.nodes, query));
    }
  }
}
BENCHMARK(BM_KeyScanHundred)->Unit(benchmark::kMicrosecond);

struct PointerState {};

// The 5,000-node view with every row taking presses and hearing hover changes.
kivra::el::El pointer_window(PointerState&) {
  const auto press = kivra::el::handler_kinds::handler<void(kivra::states::States&, kivra::el::tx::Tx&)>(
      [](kivra::states::States&, kivra::el::tx::Tx&) {});
  const auto hover = kivra::el::handler_kinds::handler<void(kivra::states::States&, bool, kivra::el::tx::Tx&)>(
      [](kivra::states::States&, bool, kivra::el::tx::Tx&) {});
  std::vector<kivra::el::El> rows;
  rows.reserve(kCommitNodes - 1);
  for (int i = 0; i < kCommitNodes - 1; ++i) {
    rows.push_back(kivra::el::group().key(std::to_string(i)).h(4).bg({0.5F, 0.5F, 0.5F, 1}).on_press(press).on_hover_change(hover));
  }
  return kivra::el::group().column().children(std::move(rows));
}

struct PointerWindow {
  PointerWindow() : runtime(PointerState{}, config(), pointer_window) { runtime.advance(0.0, 1.0 / 120.0); }
  static kivra::runtime::Config config() {
    kivra::runtime::Config c;
    c.width = 400.0F;
    c.height = 300.0F;
    return c;
  }
  kivra::runtime::Runtime<PointerState> runtime;
};

void BM_PointerMove(benchmark::State& state) {
  PointerWindow w;
  // Room for the hover changes the moves queue, so that the queue's growth is not counted.
  std::vector<kivra::runtime::action::Queued> room;
  room.reserve(64);
  test_access(w.runtime).frame().actions.store(std::move(room));
  std::uint64_t allocated = 0;
  int row = 0;
  for (auto _ : state) {
    const float y = 2.0F + 4.0F * static_cast<float>(row);
    row = (row + 1) % 70;
    const auto before = support::allocations::count();
    w.runtime.pointer_move(true, 100.0F, y);
    allocated += support::allocations::count() - before;
    // The queue is emptied in place, as the frame step would take it.
    std::vector<kivra::runtime::action::Queued> taken = test_access(w.runtime).frame().actions.take();
    taken.clear();
    test_access(w.runtime).frame().actions.store(std::move(taken));
  }
  state.counters["allocs_per_move"] = static_cast<double>(allocated) / static_cast<double>(state.iterations());
  state.counters["hits"] = static_cast<double>(w.runtime.paint().display.hits.size());
}
BENCHMARK(BM_PointerMove)->Unit(benchmark::kMicrosecond);

void BM_HitListScan(benchmark::State& state) {
  PointerWindow w;
  int row = 0;
  for (auto _ : state) {
    const float y = 2.0F + 4.0F * static_cast<float>(row);
    row = (row + 1) % 70;
    const kivra::runtime::paint::Region* found = nullptr;
    for (const auto& region : w.runtime.paint().display.hits) {
      if (region.rect.x0 <= 100.0F && 100.0F < region.rect.x1 && region.rect.y0 <= y && y < region.rect.y1) found = &region;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_HitListScan)->Unit(benchmark::kMicrosecond);

// --- Keys.

kivra::el::El keyed_groups() {
  std::vector<kivra::el::El> groups;
  for (int g = 0; g < 100; ++g) {
    std::vector<kivra::el::El> rows;
    for (int i = 0; i < 100; ++i) rows.push_back(kivra::el::group().key("row-" + std::to_string(i)));
    groups.push_back(kivra::el::group().key("group-" + std::to_string(g)).children(std::move(rows)));
  }
  return kivra::el::group().children(std::move(groups));
}

void BM_KeyCheckUnchangedTree(benchmark::State& state) {
  const kivra::el::El root = keyed_groups();
  benchmark::DoNotOptimize(kivra::input::key_diagnostics::clean(root));  // the first turn sizes the scratch list
  const auto before = support::allocations::count();
  for (auto _ : state) benchmark::DoNotOptimize(kivra::input::key_diagnostics::clean(root));
  state.counters["allocs_per_turn"] =
      static_cast<double>(support::allocations::count() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KeyCheckUnchangedTree)->Unit(benchmark::kMicrosecond);

std::uint64_t hash_keys(const kivra::el::El& e) {
  std::uint64_t sum = 0;
  if (e.key_text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : *e.key_text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    sum += h;
  }
  for (const kivra::el::El& kid : e.kids) sum += hash_keys(kid);
  return sum;
}

void BM_HashEveryKey(benchmark::State& state) {
  const kivra::el::El root = keyed_groups();
  for (auto _ : state) benchmark::DoNotOptimize(hash_keys(root));
}
BENCHMARK(BM_HashEveryKey)->Unit(benchmark::kMicrosecond);

// 5,000 nodes: 500 rows of a button and nine plain groups.
kivra::el::El buttons_window(IdleState&) {
  const auto press = kivra::el::handler_kinds::handler<void(kivra::states::States&, kivra::el::tx::Tx&)>([](auto&, auto&) {});
  std::vector<kivra::el::El> rows;
  for (int r = 0; r < 500; ++r) {
    kivra::el::El row = kivra::el::group().key("r" + std::to_string(r)).row().h(4);
    row = std::move(row).child(kivra::el::group().key("b").size(4, 4).focusable().on_press(press));
    for (int i = 0; i < 8; ++i) row = std::move(row).child(kivra::el::group().size(1, 4));
    rows.push_back(std::move(row));
  }
  return kivra::el::group().column().children(std::move(rows));
}

struct TabWindow {
  kivra::runtime::Runtime<IdleState> runtime;
  TabWindow() : runtime(IdleState{}, config(), buttons_window) { runtime.advance(0.0, 1.0 / 120.0); }
  static kivra::runtime::Config config() {
    kivra::runtime::Config c;
    c.width = 400.0F;
    c.height = 2000.0F;
    return c;
  }
};

void BM_TabPress(benchmark::State& state) {
  TabWindow w;
  kivra::edit::keys::KeyEvent tab;
  tab.named = true;
  tab.value.kind = kivra::edit::keys::Key::Kind::tab;
  for (auto _ : state) {
    kivra::el::tx::Tx tx = w.runtime.new_tx();
    benchmark::DoNotOptimize(w.runtime.route_key(tab, false, tx));
    benchmark::DoNotOptimize(tx.reveals.data());
  }
  state.counters["nodes"] = static_cast<double>(w.runtime.arena().nodes.size());
}
BENCHMARK(BM_TabPress)->Unit(benchmark::kMicrosecond);

void BM_TabOrder(benchmark::State& state) {
  TabWindow w;
  for (auto _ : state) benchmark::DoNotOptimize(w.runtime.tab_order());
}
BENCHMARK(BM_TabOrder)->Unit(benchmark::kMicrosecond);

constexpr std::uint64_t kCopyRows = 10'000;

struct CopyRows {
  // The most heap in use seen while rows were built, sampled at every build.
  std::size_t peak = 0;
};

kivra::el::El copy_row(std::uint64_t i) {
  return kivra::el::group()
      .key("r" + std::to_string(i))
      .row()
      .child(kivra::el::text_owned("row " + std::to_string(i) + " of the transcript").key("a").selectable())
      .child(kivra::el::text_owned("cell " + std::to_string(i)).key("b").selectable());
}

kivra::el::El copy_window(CopyRows&) {
  kivra::el::El root = kivra::el::group()
                           .key("root")
                           .column()
                           .child(kivra::el::text("head").key("head").selectable())
                           .child(kivra::el::group().key("list").column())
                           .child(kivra::el::text("tail").key("tail").selectable());
  root.selection_root = true;
  // The top element's key is no segment of its children's paths: the root sits one level down, so
  // that the list's path is "root/list".
  return kivra::el::group().key("page").column().child(std::move(root));
}

std::shared_ptr<kivra::el::virtual_rows::RowSource> copy_source() {
  auto source = std::make_shared<kivra::el::virtual_rows::RowSource>();
  source->count = kCopyRows;
  source->build = [](kivra::states::States& s, std::uint64_t i) {
    CopyRows& rows = s.get<CopyRows>();
    rows.peak = std::max(rows.peak, mallinfo2().uordblks);
    return copy_row(i);
  };
  return source;
}

void BM_CopyUnmountedRows(benchmark::State& state) {
  kivra::runtime::Config config;
  config.width = 400.0F;
  config.height = 300.0F;
  kivra::runtime::Runtime<CopyRows> runtime(CopyRows{}, std::move(config), copy_window);
  kivra::el::virtual_list::VirtualList list;
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; i < kCopyRows; ++i) keys.push_back("r" + std::to_string(i));
  list.set_keys(std::move(keys), 1, false, 0.0F);
  list.selection_root = "root";
  list.source = copy_source();
  test_access(runtime).virtual_rows().virtual_lists.emplace_back("root/list", std::move(list));
  runtime.advance(0.0, 1.0 / 120.0);
  if (!runtime.select_all()) state.SkipWithError("nothing selected");
  std::size_t bytes = 0;
  double peak_over_text = 0.0;
  for (auto _ : state) {
    const std::size_t base = mallinfo2().uordblks;
    runtime.state().peak = base;
    const std::optional<std::string> text = runtime.selected_text();
    bytes = text ? text->size() : 0;
    const std::size_t peak = std::max(runtime.state().peak, mallinfo2().uordblks);
    peak_over_text = std::max(peak_over_text, static_cast<double>(peak - base) - static_cast<double>(bytes));
    benchmark::DoNotOptimize(text);
  }
  // Each row copies more than a byte: less means the walk never reached the rows.
  if (bytes < kCopyRows) state.SkipWithError("the copy did not reach the list's rows");
  state.counters["copied_bytes"] = static_cast<double>(bytes);
  state.counters["peak_over_text_bytes"] = peak_over_text;
}
BENCHMARK(BM_CopyUnmountedRows)->Unit(benchmark::kMillisecond);

void BM_BuildRowsAlone(benchmark::State& state) {
  CopyRows rows;
  kivra::states::States states(rows);
  const auto source = copy_source();
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < kCopyRows; ++i) {
      kivra::el::El row = source->build(states, i);
      benchmark::DoNotOptimize(row);
    }
  }
}
BENCHMARK(BM_BuildRowsAlone)->Unit(benchmark::kMillisecond);

// The element listing over a 5,000-node arena: 2,000 keyed boxes, 500 texts and their groups.
// Its anchor is a walk that only copies each node's path; the goal is within 3 times it.
// `turn` changes the first text's words, so that a rebuild changes one node.
struct ListedArena {
  int turn = 0;
};

std::unique_ptr<kivra::runtime::Runtime<ListedArena>> listed_arena() {
  auto r = std::make_unique<kivra::runtime::Runtime<ListedArena>>(ListedArena{}, kivra::runtime::Config{}, [](ListedArena& s) {
    std::vector<kivra::el::El> groups;
    for (int g = 0; g < 500; ++g) {
      std::vector<kivra::el::El> cells;
      for (int k = 0; k < 4; ++k) cells.push_back(kivra::el::group().key("cell-" + std::to_string(g * 4 + k)).size(10, 10));
      cells.push_back(kivra::el::text(g == 0 ? "Text " + std::to_string(s.turn % 2) : std::string("Text")).size(40, 10));
      for (int p = 0; p < 4; ++p) cells.push_back(kivra::el::group().size(4, 4));
      groups.push_back(kivra::el::group().children(std::move(cells)));
    }
    return kivra::el::group().column().children(std::move(groups));
  });
  (void)r->advance(0, 0);
  return r;
}

void BM_ElementListing(benchmark::State& state) {
  const auto r = listed_arena();
  std::uint64_t allocated = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    const auto before = support::allocations::count();
    auto listing = r->elements();
    allocated += support::allocations::count() - before;
    entries += listing.size();
    benchmark::DoNotOptimize(listing.data());
  }
  state.counters["nodes"] = static_cast<double>(r->arena().nodes.size());
  state.counters["allocs_per_entry"] = entries > 0 ? static_cast<double>(allocated) / static_cast<double>(entries) : 0.0;
}
BENCHMARK(BM_ElementListing)->Unit(benchmark::kMillisecond);

// The same listing walked afresh every time, as after any change to the window: what the listing
// costs without the kept one. With `renoted`, the noted facts are dropped first, so that every
// element's facts and texts are noted from nothing, as for a window's first listing; after a
// commit the rows of the elements it found unchanged are kept (`AfterCommitNoted`).
void list_afresh(benchmark::State& state, bool renoted) {
  const auto r = listed_arena();
  std::uint64_t allocated = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    if (renoted) r->listing().listed_facts.reset();
    const auto before = support::allocations::count();
    auto listing = r->listed_afresh();
    allocated += support::allocations::count() - before;
    entries += listing.size();
    benchmark::DoNotOptimize(listing.data());
  }
  state.counters["nodes"] = static_cast<double>(r->arena().nodes.size());
  state.counters["allocs_per_entry"] = entries > 0 ? static_cast<double>(allocated) / static_cast<double>(entries) : 0.0;
}
void BM_ElementListingAfresh(benchmark::State& state) { list_afresh(state, false); }
BENCHMARK(BM_ElementListingAfresh)->Unit(benchmark::kMillisecond);
void BM_ElementListingAfterCommit(benchmark::State& state) { list_afresh(state, true); }
BENCHMARK(BM_ElementListingAfterCommit)->Unit(benchmark::kMillisecond);

// The fresh walk over noted facts without each node's noted intent, which only a window listed
// again at rest reads: the walk a window first listed after a change takes, less the noting.
void BM_ElementListingAfreshWalkingUp(benchmark::State& state) {
  const auto r = listed_arena();
  (void)r->listed_afresh();
  std::uint64_t allocated = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    r->listing().listed_facts->intents_noted = false;
    r->listing().listed_facts->walked = false;
    const auto before = support::allocations::count();
    auto listing = r->listed_afresh();
    allocated += support::allocations::count() - before;
    entries += listing.size();
    benchmark::DoNotOptimize(listing.data());
  }
  state.counters["allocs_per_entry"] = entries > 0 ? static_cast<double>(allocated) / static_cast<double>(entries) : 0.0;
}
BENCHMARK(BM_ElementListingAfreshWalkingUp)->Unit(benchmark::kMillisecond);

// A real change: the view built again with one text's words changed and committed, or, with
// `listed`, the first listing after it alone, the rebuild untimed. The listing's share of a
// change is the second against the first. With `noted` too, the facts and the records' index
// are noted while the timing is paused: what is left is the walk over the tables the rebuild
// left behind.
void rebuild_one_text(benchmark::State& state, bool listed, bool noted = false) {
  const auto r = listed_arena();
  (void)r->elements();
  std::uint64_t allocated = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    if (listed) state.PauseTiming();
    ++r->state().turn;
    r->request_rebuild();
    benchmark::DoNotOptimize(r->advance(0.0, 1.0 / 120.0));
    if (noted) {
      r->note_listed_facts();
      r->index_listed_records();
    }
    if (listed) {
      state.ResumeTiming();
      const auto before = support::allocations::count();
      auto listing = r->elements();
      allocated += support::allocations::count() - before;
      entries += listing.size();
      benchmark::DoNotOptimize(listing.data());
    }
  }
  if (listed) state.counters["allocs_per_entry"] = entries > 0 ? static_cast<double>(allocated) / static_cast<double>(entries) : 0.0;
}
void BM_ElementListingRebuildOneText(benchmark::State& state) { rebuild_one_text(state, false); }
BENCHMARK(BM_ElementListingRebuildOneText)->Unit(benchmark::kMillisecond);
void BM_ElementListingAfterRebuild(benchmark::State& state) { rebuild_one_text(state, true); }
BENCHMARK(BM_ElementListingAfterRebuild)->Unit(benchmark::kMillisecond);
void BM_ElementListingWalkAfterRebuild(benchmark::State& state) { rebuild_one_text(state, true, true); }
BENCHMARK(BM_ElementListingWalkAfterRebuild)->Unit(benchmark::kMillisecond);

// The anchor: every node's path copied, and nothing else.
std::vector<std::string> copied_paths(const kivra::runtime::RuntimeCore& r) {
  std::vector<std::string> paths;
  paths.reserve(r.arena().nodes.size());
  for (const auto& node : r.arena().nodes) paths.push_back(node.path ? *node.path : std::string());
  return paths;
}

void BM_ElementListingAnchorPathCopies(benchmark::State& state) {
  const auto r = listed_arena();
  for (auto _ : state) {
    auto paths = copied_paths(*r);
    benchmark::DoNotOptimize(paths.data());
  }
}
BENCHMARK(BM_ElementListingAnchorPathCopies)->Unit(benchmark::kMillisecond);

// The anchor walked where the listing after a rebuild is: right after the same untimed rebuild,
// the nodes' paths as cold in the caches as the listing finds them.
void BM_ElementListingAnchorAfterRebuild(benchmark::State& state) {
  const auto r = listed_arena();
  (void)r->elements();
  for (auto _ : state) {
    state.PauseTiming();
    ++r->state().turn;
    r->request_rebuild();
    benchmark::DoNotOptimize(r->advance(0.0, 1.0 / 120.0));
    state.ResumeTiming();
    auto paths = copied_paths(*r);
    benchmark::DoNotOptimize(paths.data());
  }
}
BENCHMARK(BM_ElementListingAnchorAfterRebuild)->Unit(benchmark::kMillisecond);

// The first listing after a commit that changed one text, with all the listing's own work timed:
// the commit is told no listing read the last facts, so it leaves their noting to the listing,
// which takes over the rows of the elements the commit found unchanged and notes the rest.
void BM_ElementListingAfterCommitNoted(benchmark::State& state) {
  const auto r = listed_arena();
  (void)r->elements();
  std::uint64_t allocated = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r->listing().listed_facts->listed = false;
    ++r->state().turn;
    r->request_rebuild();
    benchmark::DoNotOptimize(r->advance(0.0, 1.0 / 120.0));
    state.ResumeTiming();
    const auto before = support::allocations::count();
    auto listing = r->elements();
    allocated += support::allocations::count() - before;
    entries += listing.size();
    benchmark::DoNotOptimize(listing.data());
  }
  state.counters["allocs_per_entry"] = entries > 0 ? static_cast<double>(allocated) / static_cast<double>(entries) : 0.0;
}
BENCHMARK(BM_ElementListingAfterCommitNoted)->Unit(benchmark::kMillisecond);

// The listing and its anchor timed in turn on one arena, so that both meet the same machine and
// the same caches: `ratio` is the listing's time over the anchor's. Argument 0 walks the listing
// afresh over a window at rest, its caches warm; 1 lists for the first time after a rebuild that
// changed one text, in a window listed after every change, and the anchor walks after a rebuild
// of its own, as cold. Each pair runs in the other order the next time, so that neither always
// finds the other's leavings.
void BM_ElementListingPairedWithAnchor(benchmark::State& state) {
  const bool rebuilt = state.range(0) != 0;
  const auto r = listed_arena();
  (void)r->elements();
  using Clock = std::chrono::steady_clock;
  const auto rebuild = [&] {
    ++r->state().turn;
    r->request_rebuild();
    benchmark::DoNotOptimize(r->advance(0.0, 1.0 / 120.0));
  };
  const auto timed = [](const auto& walk) {
    const auto start = Clock::now();
    walk();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  const auto list = [&] {
    auto listing = rebuilt ? r->elements() : r->listed_afresh();
    benchmark::DoNotOptimize(listing.data());
  };
  const auto anchor = [&] {
    auto paths = copied_paths(*r);
    benchmark::DoNotOptimize(paths.data());
  };
  double listing = 0.0;
  double anchored = 0.0;
  bool listing_first = true;
  for (auto _ : state) {
    double spent = 0.0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool listing_turn = (turn == 0) == listing_first;
      if (rebuilt) rebuild();
      const double seconds = listing_turn ? timed(list) : timed(anchor);
      (listing_turn ? listing : anchored) += seconds;
      spent += seconds;
      // The window is listed after every change, as the first listing after a rebuild finds it.
      if (rebuilt && !listing_turn) list();
    }
    listing_first = !listing_first;
    state.SetIterationTime(spent);
  }
  state.counters["listing_ms"] = benchmark::Counter(listing * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["anchor_ms"] = benchmark::Counter(anchored * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = anchored > 0.0 ? listing / anchored : 0.0;
}
BENCHMARK(BM_ElementListingPairedWithAnchor)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first listing after a commit in which one of the 500 memoised rows changed, and its anchor
// (every node's path copied) after a commit of its own, timed in turn on the same window, each
// pair in the other order the next time: `ratio` is the listing's time over the anchor's.
void BM_ElementListingAfterMemoCommitPaired(benchmark::State& state) {
  const auto runtime = memo_runtime(true);
  (void)runtime->elements();
  using Clock = std::chrono::steady_clock;
  std::uint64_t turn = 0;
  double listing = 0.0;
  double anchored = 0.0;
  bool listing_first = true;
  for (auto _ : state) {
    double spent = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
      const bool listing_turn = (pass == 0) == listing_first;
      commit_memo_turn(*runtime, ++turn);
      const auto start = Clock::now();
      if (listing_turn) {
        auto entries = runtime->elements();
        benchmark::DoNotOptimize(entries.data());
      } else {
        auto paths = copied_paths(*runtime);
        benchmark::DoNotOptimize(paths.data());
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      (listing_turn ? listing : anchored) += seconds;
      spent += seconds;
      // The window is listed after every change, as the first listing after a commit finds it.
      if (!listing_turn) (void)runtime->elements();
    }
    listing_first = !listing_first;
    state.SetIterationTime(spent);
  }
  state.counters["listing_ms"] = benchmark::Counter(listing * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["anchor_ms"] = benchmark::Counter(anchored * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = anchored > 0.0 ? listing / anchored : 0.0;
}
BENCHMARK(BM_ElementListingAfterMemoCommitPaired)->UseManualTime()->Unit(benchmark::kMillisecond);

// The anchor of the listing after a memo commit timed apart, as `BM_ElementListingAfterMemoCommit`
// times the listing: every node's path copied after an untimed commit in which one of the 500
// memoised rows changed, the window listed after every change.
void BM_ElementListingAnchorAfterMemoCommit(benchmark::State& state) {
  const auto runtime = memo_runtime(true);
  (void)runtime->elements();
  std::uint64_t turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The change before is listed first, as a window listed after every change finds it.
    (void)runtime->elements();
    commit_memo_turn(*runtime, ++turn);
    state.ResumeTiming();
    auto paths = copied_paths(*runtime);
    benchmark::DoNotOptimize(paths.data());
  }
}
BENCHMARK(BM_ElementListingAnchorAfterMemoCommit)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
