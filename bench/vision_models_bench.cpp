// One inference of each vision network at the shape the frame analyzer gives it, on the full-size
// generated models (tools/vision_models, `Size::published`: bodies of random weights shaped like
// the published networks' layers): YuNet at 640 × 640, the PaddleOCR detector at 320 × 128 and a
// recognizer at 48 × 384. Each runs on the calling thread alone and on the analyzer's pool of
// four workers (the caller joins them, so run it on five processors: `taskset -c 0-4`).
// Anchors, per inference on one thread, of a mature ONNX runtime on the published files:
// YuNet 5.0–5.6 ms, the detector 3.0–3.7 ms, the recognizer 14–15 ms (counter "anchor_ms", the
// upper figure; no such runtime is installed here, so it is not measured beside). Counter
// "before_ms": this engine on the same generated model and workers before its packed kernels,
// depthwise rows and fused convolutions (January 2027, five free cores of a 15-core machine).
// The generated models carry the published networks' heaviest layers but not all of their
// operators: on the published files the engine took 42–48, 18–20 and 56–59 ms on one thread, on
// these 46, 4.3 and 12.7 ms.
// Goal: within twice the anchors on one thread, and the pool faster than one thread on each.
// Measured on an AMD EPYC (Zen 5, AVX-512 at full width, with other work beside: a load of 6 to
// 9 on 15 cores), one thread: YuNet 8.9–9.8 ms (the goal, 11.2 ms, met; 12.6–13.9 ms the same hour
// before each 1×1 convolution and 2×2 max pool read its convolution's result band by band in the
// cache and the 3×3 depthwise maps got rows of their own; at a load of 10 to 12, 10.4–11.6 ms
// against 14.8–15.1 before), the detector 1.8 ms and the recognizer 4.0–4.2 ms (2.0 and 4.1–4.5
// before); on the pool YuNet 4.1–6.9 ms (6.4–10.3 before), the other two within the noise of
// before, 1.2–1.6 and 2.4–2.5 ms.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "infer/model.hpp"
#include "vision_models/vision_graphs.hpp"

namespace {

using infer::DType;
using infer::Tensor;

struct Network {
  std::string bytes;
  infer::Shape input;
  double anchor_ms;
  double before_ms[2];  // one thread, the pool
};

const Network& network(int which) {
  using namespace vision_models;
  static const Network networks[] = {
      {face_detector(12, Size::published), {1, 3, 640, 640}, 5.6, {46.2, 23.1}},
      {text_detector(Size::published), {1, 3, 128, 320}, 3.7, {4.32, 5.98}},
      {latin_recognizer(Size::published), {1, 3, 48, 384}, 15.0, {12.7, 10.2}},
  };
  return networks[which];
}

Tensor image(const infer::Shape& shape) {
  Tensor t(DType::f32, shape);
  std::uint32_t state = 11;
  for (auto& v : t.values<float>()) {
    state = state * 1664525U + 1013904223U;
    v = static_cast<float>(state >> 8) / static_cast<float>(1U << 24) - 0.5f;
  }
  return t;
}

void run_network(benchmark::State& state, int which, std::size_t workers) {
  const Network& net = network(which);
  auto model = infer::Model::from_bytes(net.bytes);
  if (!model) {
    state.SkipWithError(model.error().alternate().c_str());
    return;
  }
  auto plan = model->plan();
  if (!plan) {
    state.SkipWithError(plan.error().alternate().c_str());
    return;
  }
  auto executor = infer::Executor::pool("vision-bench", workers);
  if (!executor) {
    state.SkipWithError(executor.error().alternate().c_str());
    return;
  }
  infer::RunState run(*plan);
  const std::vector<Tensor> inputs{image(net.input)};
  for (auto _ : state) {
    auto out = run.run(inputs, *executor);
    if (!out) {
      state.SkipWithError(out.error().alternate().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["anchor_ms"] = net.anchor_ms;
  state.counters["before_ms"] = net.before_ms[workers == 0 ? 0 : 1];
}

void BM_YuNet640(benchmark::State& state) { run_network(state, 0, static_cast<std::size_t>(state.range(0))); }
void BM_TextDetector320x128(benchmark::State& state) { run_network(state, 1, static_cast<std::size_t>(state.range(0))); }
void BM_TextRecognizer48x384(benchmark::State& state) { run_network(state, 2, static_cast<std::size_t>(state.range(0))); }

}  // namespace

// The argument is the pool's workers: 0 runs on the caller alone.
BENCHMARK(BM_YuNet640)->ArgName("workers")->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TextDetector320x128)->ArgName("workers")->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TextRecognizer48x384)->ArgName("workers")->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
