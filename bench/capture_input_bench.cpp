// The capture-input thread's handling of one event (the pen rule, the capsule hit test and the
// hand-over to the running capture) next to a bare try_send and receive on a channel of 1024,
// the queue that carries every event to that thread.

#include <benchmark/benchmark.h>

#include "base/channel.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/input.hpp"
#include "capture_host/pen_and_ink.hpp"

namespace {

using namespace tavrin::capture_host;

void BM_ChannelHop(benchmark::State& state) {
  auto [tx, rx] = base::channel<InputEvent>(1024);
  InputEvent event;
  event.kind = 1;
  for (auto _ : state) {
    (void)tx.try_send(event);
    benchmark::DoNotOptimize(rx.try_recv());
  }
}
BENCHMARK(BM_ChannelHop);

// Stands for the recording's input: it takes the event and keeps nothing.
struct Discard final : engine::InputSink {
  void send(const engine::HostInput& input) override { benchmark::DoNotOptimize(input.t_ms); }
};

void BM_ForwardOneEvent(benchmark::State& state) {
  auto progress = std::make_shared<CaptureProgress>();
  progress->feed = std::make_shared<ProgressFeed>();
  InputState input;
  input.capture = std::filesystem::path("/captures/1.marvex");
  input.live = true;
  input.sink = std::make_shared<Discard>();
  note_own_window(0, 7);
  input.pen_and_ink = std::make_shared<PenAndInk>();
  input.pen_and_ink->capsule.set_area(CapsuleArea{0, 0, 100, 40});
  CapsuleHitTest capsule([](std::uint32_t) { return std::optional(WindowOrigin{0, 0}); });
  auto [tx, rx] = base::channel<InputEvent>(1024);
  InputEvent event;
  event.kind = 1;
  event.x = 500;
  event.y = 300;
  for (auto _ : state) {
    (void)tx.try_send(event);
    forward_input(*rx.try_recv(), input, capsule);
  }
  benchmark::DoNotOptimize(input.forwarded);
}
BENCHMARK(BM_ForwardOneEvent);

}  // namespace

BENCHMARK_MAIN();
