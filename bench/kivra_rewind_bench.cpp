// The rewind tape's cost per frame for 500 keyed elements, at rest and all moving, to set
// against a 60 Hz frame's 16.7 ms.

#include <benchmark/benchmark.h>

#include "kivra/rewind/tape.hpp"

namespace {

using kivra::rewind::tape::NodeId;
using kivra::rewind::tape::Tape;

constexpr int kElements = 500;

void frame(Tape& tape, double t, bool moving) {
  tape.begin(t, 800, 600);
  for (int e = 0; e < kElements; ++e) {
    const float shift = moving ? static_cast<float>(t * 100) : 0.0F;
    const std::array<float, 4> rect{static_cast<float>(e % 25) * 30 + shift, static_cast<float>(e / 25) * 30, 28, 28};
    tape.record(NodeId{static_cast<std::uint64_t>(e + 1)}, kivra::rewind::tape::quantize(rect, 1.0F),
                [e] { return "row-" + std::to_string(e); });
  }
  tape.end();
}

void BM_RewindFrame(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  Tape tape(5, 4 << 20);
  double t = 0;
  for (int i = 0; i < 600; ++i) frame(tape, t += 1.0 / 60, moving);  // a full window first
  for (auto _ : state) frame(tape, t += 1.0 / 60, moving);
  state.SetLabel(moving ? "500 elements moving" : "500 elements at rest");
}
BENCHMARK(BM_RewindFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
