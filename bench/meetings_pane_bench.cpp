// One turn of the Meetings pane over 1,000 listed meetings with 20 preview lines each: the search
// filter on a one-word query (which the view runs every turn; compare it with
// `grep -F -i -c` over the haystack file that BM_MeetingsHaystack writes), the update step with
// nothing new from the feed, the whole view of the main window, and that turn committed by the
// window's runtime, which builds only the list's rows near its view; and the turn that first
// shows the page over the listed meetings, next to the same turn over none (the first click on
// Meetings less its frames' drawing, which bench/window_input_bench.cpp measures in the window).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/meetings/pane.hpp"
#include "kivra_ui/window_state.hpp"

namespace {

using tavrin::kivra_ui::DesktopWindowState;
using tavrin::kivra_ui::meetings_host::MeetingListItem;

constexpr int kMeetings = 1000;
constexpr int kLines = 20;

std::vector<MeetingListItem> meetings() {
  std::vector<MeetingListItem> list;
  for (int i = 0; i < kMeetings; ++i) {
    MeetingListItem item;
    item.id = "m" + std::to_string(i);
    item.title = "Weekly sync number " + std::to_string(i);
    item.app = i % 2 ? "Zoom" : "Google Meet";
    item.day = "Day " + std::to_string(i / 10);
    item.clock = "10:00";
    item.status = 3;
    std::vector<tavrin::kivra_ui::meetings_host::PreviewLine> preview;
    for (int n = 0; n < kLines; ++n) {
      preview.push_back({"We talked about the roadmap, the budget and line " + std::to_string(n) + " of the plan.",
                         std::string(n % 2 ? "Riina" : "Mart")});
    }
    item.preview = std::move(preview);
    list.push_back(std::move(item));
  }
  return list;
}

DesktopWindowState window(const char* query) {
  auto state = DesktopWindowState::preview();
  state.preview_meetings = true;
  state.section = static_cast<std::uint8_t>(tavrin::kivra_ui::Pane::meetings);
  state.meetings.meetings = meetings();
  state.meetings.search = kivra::edit::TextEdit(query);
  return state;
}

void BM_MeetingsSearch(benchmark::State& bench) {
  const auto state = window("budget");
  for (auto _ : bench) benchmark::DoNotOptimize(tavrin::kivra_ui::meetings::filtered_meetings(state.meetings));
}
BENCHMARK(BM_MeetingsSearch)->Unit(benchmark::kMillisecond);

// A word no meeting holds: every text is searched to its end (`grep -F -i -c quarterly`).
void BM_MeetingsSearchMiss(benchmark::State& bench) {
  const auto state = window("quarterly");
  for (auto _ : bench) benchmark::DoNotOptimize(tavrin::kivra_ui::meetings::filtered_meetings(state.meetings));
}
BENCHMARK(BM_MeetingsSearchMiss)->Unit(benchmark::kMillisecond);

// Writes the haystacks, one meeting a line, to "meetings-haystack.txt" for the grep comparison.
void BM_MeetingsHaystack(benchmark::State& bench) {
  const auto state = window("");
  for (auto _ : bench) {
    std::ofstream out("meetings-haystack.txt");
    for (const auto& item : state.meetings.meetings) {
      out << item.title << ' ' << item.app.value_or("") << ' ';
      for (const auto& line : *item.preview_lines()) out << ' ' << line.speaker.value_or("") << ' ' << line.text;
      out << '\n';
    }
  }
}
BENCHMARK(BM_MeetingsHaystack)->Iterations(1);

void BM_MeetingsTurn(benchmark::State& bench) {
  auto state = window("budget");
  const auto& kit = kivra_theme_rozodedu::kit(false);
  double clock = 1.0;
  for (auto _ : bench) {
    kivra::el::tx::Tx tx;
    benchmark::DoNotOptimize(state.update(tx, clock += 1.0 / 60));
    benchmark::DoNotOptimize(tavrin::kivra_ui::main_window_view(tavrin::kivra_ui::ViewContext{kit, 1.0F}, state));
  }
}
BENCHMARK(BM_MeetingsTurn)->Unit(benchmark::kMillisecond);

// The same turn as the window's runtime takes it when something changed: the update step, the
// view, the commit of what it declares (the rows a virtual list builds among them), layout and
// paint, in a headless 980 x 760 window.
void BM_MeetingsCommittedTurn(benchmark::State& bench) {
  const auto& kit = kivra_theme_rozodedu::kit(false);
  kivra::runtime::Config config;
  config.width = 980;
  config.height = 760;
  kivra::runtime::Runtime<DesktopWindowState> runtime(window("budget"), std::move(config), [&kit](DesktopWindowState& state) {
    return tavrin::kivra_ui::main_window_view(tavrin::kivra_ui::ViewContext{kit, 1.0F}, state);
  });
  double clock = 1.0;
  runtime.set_tick_hook([&clock](double, kivra::states::States& states, kivra::el::tx::Tx& tx) {
    (void)states.get<DesktopWindowState>().update(tx, clock += 1.0 / 60);
    return true;
  });
  runtime.advance(0.0, 1.0 / 60);
  const std::uint64_t built = runtime.virtual_rows().rows_built;
  for (auto _ : bench) {
    (void)runtime.run_with_tx([](kivra::states::States&, kivra::el::tx::Tx&) { return true; });
    benchmark::DoNotOptimize(runtime.advance(0.0, 1.0 / 60));
  }
  bench.counters["rows_built"] =
      benchmark::Counter(static_cast<double>(runtime.virtual_rows().rows_built - built), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MeetingsCommittedTurn)->Unit(benchmark::kMillisecond);

// The turn that opens the Meetings page over `range(0)` listed meetings, as the first click on
// Meetings takes it once the feed has read the folder: the window on the Dictation page for a few
// frames first, then the section switched and one frame advanced (update, view, commit with the
// rows near the list's view built from nothing, layout and paint), and how many rows it built. A
// fresh runtime each time; none is the anchor.
void BM_MeetingsFirstShow(benchmark::State& bench) {
  const auto& kit = kivra_theme_rozodedu::kit(false);
  const auto list = bench.range(0) == 0 ? std::vector<MeetingListItem>{} : meetings();
  std::optional<kivra::runtime::Runtime<DesktopWindowState>> runtime;
  double clock = 1.0;
  std::uint64_t rows = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    runtime.reset();
    auto state = window("");
    state.section = static_cast<std::uint8_t>(tavrin::kivra_ui::Pane::dictation);
    state.meetings.meetings = list;
    state.meetings.listed = true;
    kivra::runtime::Config config;
    config.width = 980;
    config.height = 760;
    runtime.emplace(std::move(state), std::move(config), [&kit](DesktopWindowState& s) {
      return tavrin::kivra_ui::main_window_view(tavrin::kivra_ui::ViewContext{kit, 1.0F}, s);
    });
    runtime->set_tick_hook([&clock](double, kivra::states::States& states, kivra::el::tx::Tx& tx) {
      (void)states.get<DesktopWindowState>().update(tx, clock += 1.0 / 60);
      return true;
    });
    for (int frame = 0; frame < 3; ++frame) runtime->advance(0.0, 1.0 / 60);
    const std::uint64_t built = runtime->virtual_rows().rows_built;
    bench.ResumeTiming();
    (void)runtime->run_with_tx([](kivra::states::States& states, kivra::el::tx::Tx&) {
      states.get<DesktopWindowState>().section = static_cast<std::uint8_t>(tavrin::kivra_ui::Pane::meetings);
      return true;
    });
    benchmark::DoNotOptimize(runtime->advance(0.0, 1.0 / 60));
    rows += runtime->virtual_rows().rows_built - built;
  }
  bench.counters["rows_built"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MeetingsFirstShow)->ArgName("meetings")->Arg(0)->Arg(1000)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
