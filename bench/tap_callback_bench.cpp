// The global event tap's handling of one key event while nothing wants it (no capture, no
// picker, Labs › Screenshots off): the shortcut decision and the hand-over to the tap's queue
// alone, and the same with the screenshot keys asked and the capture-input check made first.
// The goal: at most 1.2 times the first, since both added steps must cost nothing when idle.

#include <benchmark/benchmark.h>

#include "base/channel.hpp"
#include "screenshots/keys.hpp"
#include "suppression/tap.hpp"

namespace {

using namespace tavrin::suppression;

struct Tap {
  tap::SwallowTable table;
  hotkey::ShortcutSnapshot snapshot{};
  std::pair<base::Sender<TapEvent>, base::Receiver<TapEvent>> queue = base::unbounded_channel<TapEvent>();

  bool shortcuts(std::uint16_t code, bool down) {
    const TapEvent event{TapKind::key, down, code, 0, 0, 0, 0, 0, 0};
    (void)queue.first.send(event);
    benchmark::DoNotOptimize(queue.second.try_recv());
    return tap::swallow_decision(table, event, true, snapshot, false, false);
  }
};

void BM_TapKeyShortcutsOnly(benchmark::State& state) {
  Tap t;
  t.snapshot[0].kind = 1;
  t.snapshot[0].key = 96;
  bool down = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.shortcuts(7, down));
    down = !down;
  }
}
BENCHMARK(BM_TapKeyShortcutsOnly);

void BM_TapKeyWithScreenshotKeysAndCaptureCheck(benchmark::State& state) {
  Tap t;
  t.snapshot[0].kind = 1;
  t.snapshot[0].key = 96;
  tavrin::screenshots::install_keys();
  bool down = true;
  for (auto _ : state) {
    std::uint8_t answer = 0;
    if (auto consumer = tap::key_consumer(); consumer && consumer->handle) answer = consumer->handle(7, down, false, 0);
    const bool swallow = answer == 1 || t.shortcuts(7, down) || answer == 2;
    // An unswallowed press would go to a capture that wants input.
    if (!swallow) benchmark::DoNotOptimize(tap::capture_input_wanted());
    benchmark::DoNotOptimize(swallow);
    down = !down;
  }
}
BENCHMARK(BM_TapKeyWithScreenshotKeysAndCaptureCheck);

}  // namespace

BENCHMARK_MAIN();
