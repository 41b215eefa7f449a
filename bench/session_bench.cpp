// The recording session's stop over scripted streams: `stop` should return in microseconds even
// while a stopper hangs, and the finish of several sources whose detach each takes 20 ms should
// take about as long as one, since the sources are detached and finished in parallel.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "capture_core/session.hpp"
#include "capture_core/session_test_support.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace session = capture_core::session;
using namespace std::chrono_literals;

struct Bench {
  support::TempDir dir;
  std::shared_ptr<session::testing::CallLog> log = std::make_shared<session::testing::CallLog>();
  std::shared_ptr<session::testing::Gate> gate = std::make_shared<session::testing::Gate>();

  ~Bench() { gate->release(); }

  std::unique_ptr<session::Active> active(std::size_t sources, session::testing::Script script) {
    capture_core::manifest::FileNames files;
    auto state = std::make_unique<session::Active>(dir.path(), files, session::HostTime::now());
    for (std::size_t i = 0; i < sources; ++i) {
      session::testing::Source source;
      source.source = capture_core::Display{static_cast<std::uint32_t>(i + 1)};
      source.file = "video" + std::to_string(i) + ".mp4";
      source.script = script;
      source.start = state->anchor;
      state->files.videos.push_back(source.file);
      support::write_file(dir.path() / source.file, "video");
      state->sources.push_back(session::testing::scripted_run(dir.path(), std::move(source), log, gate));
    }
    state->stream_stop_timeout = 20ms;
    state->hold = [](const std::filesystem::path&, std::int64_t value, std::int32_t timescale)
        -> capture_core::final_frame_hold::HoldResult<capture_core::final_frame_hold::FinalFrameHold> {
      return capture_core::final_frame_hold::AlreadyLongEnough{{value, timescale}};
    };
    return state;
  }
};

session::testing::Script finishes() {
  session::testing::Script script;
  script.after_detach = {{session::RecordingEvent::Kind::Finished, {}}};
  script.duration = session::MediaDuration{1000, 1000};
  return script;
}

void BM_StopWhileAStopperHangs(benchmark::State& state) {
  Bench bench;
  auto script = finishes();
  script.stop = session::testing::Script::Stop::Blocks;
  for (auto _ : state) {
    state.PauseTiming();
    session::Recording recording(bench.active(1, script));
    state.ResumeTiming();
    auto finishing = recording.stop();
    state.PauseTiming();
    benchmark::DoNotOptimize(std::move(finishing).wait());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StopWhileAStopperHangs)->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_FinishSourcesWithSlowDetach(benchmark::State& state) {
  Bench bench;
  auto script = finishes();
  script.detach_takes = 20ms;
  const auto sources = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto active = bench.active(sources, script);
    state.ResumeTiming();
    benchmark::DoNotOptimize(session::Active::finish(std::move(active), session::HostTime::now(), false));
  }
}
BENCHMARK(BM_FinishSourcesWithSlowDetach)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
