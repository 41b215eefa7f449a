// MatMul and LSTM kernels of the inference engine, in GFLOP/s next to a naive loop; and one-layer
// graphs shaped like the vision models' heaviest layers, on two threads, whose ONNX files are
// written to $INFER_BENCH_GRAPHS when it is set, for bench/infer_opencv.py to time OpenCV's DNN
// module on the same graphs (goal: at most twice OpenCV's time per layer).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "infer/model.hpp"
#include "infer/test_graph.hpp"

namespace {

using infer::DType;
using infer::Dim;
using infer::Tensor;

Tensor random_tensor(infer::Shape shape, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1, 1);
  Tensor t(DType::f32, std::move(shape));
  for (auto& v : t.values<float>()) v = dist(rng);
  return t;
}

void report_flops(benchmark::State& state, double flops_per_iteration) {
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops_per_iteration * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void naive_matmul(benchmark::State& state) {
  auto n = state.range(0);
  Tensor a = random_tensor({n, n}, 1), b = random_tensor({n, n}, 2);
  std::vector<float> c(static_cast<std::size_t>(n * n));
  const float* pa = a.values<float>().data();
  const float* pb = b.values<float>().data();
  for (auto _ : state) {
    for (std::int64_t i = 0; i < n; ++i) {
      for (std::int64_t j = 0; j < n; ++j) {
        float s = 0;
        for (std::int64_t k = 0; k < n; ++k) s += pa[i * n + k] * pb[k * n + j];
        c[i * n + j] = s;
      }
    }
    benchmark::DoNotOptimize(c.data());
  }
  report_flops(state, 2.0 * n * n * n);
}

infer::Plan matmul_plan(std::int64_t n) {
  infer::testing::GraphBuilder g;
  g.input("a", DType::f32, {n, n});
  g.input("b", DType::f32, {n, n});
  g.node("MatMul", {"a", "b"}, {"c"});
  g.output("c", DType::f32);
  return *infer::Model::from_bytes(g.bytes())->plan();
}

void engine_matmul(benchmark::State& state, infer::Executor executor) {
  auto n = state.range(0);
  infer::RunState run(matmul_plan(n));
  std::vector<Tensor> inputs{random_tensor({n, n}, 1), random_tensor({n, n}, 2)};
  for (auto _ : state) {
    auto out = run.run(inputs, executor);
    if (!out) state.SkipWithError(out.error().alternate().c_str());
    benchmark::DoNotOptimize(out);
  }
  report_flops(state, 2.0 * n * n * n);
}

void matmul_one_thread(benchmark::State& state) { engine_matmul(state, {}); }
void matmul_four_threads(benchmark::State& state) { engine_matmul(state, *infer::Executor::pool("infer-bench", 3)); }

// One LSTM layer over `steps` steps of batch 1, hidden 128 and input 128: the recurrent
// decoder's shape.
constexpr std::int64_t kHidden = 128;

void naive_lstm(benchmark::State& state) {
  auto steps = state.range(0);
  Tensor x = random_tensor({steps, 1, kHidden}, 3), w = random_tensor({4 * kHidden, kHidden}, 4),
         r = random_tensor({4 * kHidden, kHidden}, 5);
  std::vector<float> h(kHidden), c(kHidden), g(4 * kHidden);
  for (auto _ : state) {
    std::fill(h.begin(), h.end(), 0.0f);
    std::fill(c.begin(), c.end(), 0.0f);
    for (std::int64_t t = 0; t < steps; ++t) {
      const float* xt = x.values<float>().data() + t * kHidden;
      for (std::int64_t row = 0; row < 4 * kHidden; ++row) {
        float s = 0;
        for (std::int64_t p = 0; p < kHidden; ++p) s += w.values<float>()[row * kHidden + p] * xt[p] + r.values<float>()[row * kHidden + p] * h[p];
        g[row] = s;
      }
      for (std::int64_t j = 0; j < kHidden; ++j) {
        auto sig = [](float v) { return 1 / (1 + std::exp(-v)); };
        c[j] = sig(g[2 * kHidden + j]) * c[j] + sig(g[j]) * std::tanh(g[3 * kHidden + j]);
        h[j] = sig(g[kHidden + j]) * std::tanh(c[j]);
      }
    }
    benchmark::DoNotOptimize(h.data());
  }
  report_flops(state, 2.0 * steps * 8 * kHidden * kHidden);
}

void engine_lstm(benchmark::State& state) {
  auto steps = state.range(0);
  infer::testing::GraphBuilder g;
  g.input("x", DType::f32, {Dim::symbol("time"), 1, kHidden});
  g.initializer("w", random_tensor({1, 4 * kHidden, kHidden}, 4));
  g.initializer("r", random_tensor({1, 4 * kHidden, kHidden}, 5));
  infer::testing::set_attr(g.node("LSTM", {"x", "w", "r"}, {"y"}), "hidden_size", kHidden);
  g.output("y", DType::f32);
  infer::RunState run(*infer::Model::from_bytes(g.bytes())->plan());
  std::vector<Tensor> inputs{random_tensor({steps, 1, kHidden}, 3)};
  for (auto _ : state) {
    auto out = run.run(inputs);
    if (!out) state.SkipWithError(out.error().alternate().c_str());
    benchmark::DoNotOptimize(out);
  }
  report_flops(state, 2.0 * steps * 8 * kHidden * kHidden);
}

// The layers: the stem convolutions on each model's input (3×3, stride 2, 16 maps, like the
// first layers of YuNet, SFace and the PaddleOCR networks) and two matrix products (the text
// recognizer's attention projection at width 640 and a face embedding head).
struct VisionLayer {
  const char* name;
  infer::Shape input, weight;
};
const VisionLayer kVisionLayers[] = {
    {"conv_yunet_640x640", {1, 3, 640, 640}, {16, 3, 3, 3}},
    {"conv_sface_112x112", {1, 3, 112, 112}, {64, 3, 3, 3}},
    {"conv_ocr_det_128x320", {1, 3, 128, 320}, {16, 3, 3, 3}},
    {"conv_ocr_rec_48x640", {1, 3, 48, 640}, {16, 3, 3, 3}},
    {"matmul_ocr_rec_80x120x360", {80, 120}, {120, 360}},
    {"matmul_sface_1x25088x128", {1, 25088}, {25088, 128}},
};

std::string vision_graph(const VisionLayer& layer, double& flops) {
  infer::testing::GraphBuilder g(14);
  g.input("x", DType::f32, {layer.input.begin(), layer.input.end()});
  g.initializer("w", random_tensor(layer.weight, 7));
  if (layer.input.size() == 4) {
    auto& conv = g.node("Conv", {"x", "w"}, {"y"});
    infer::testing::set_attr(conv, "strides", std::vector<std::int64_t>{2, 2});
    infer::testing::set_attr(conv, "pads", std::vector<std::int64_t>{1, 1, 1, 1});
    infer::testing::set_attr(conv, "kernel_shape", std::vector<std::int64_t>{3, 3});
    double outputs = static_cast<double>(layer.weight[0]) * (layer.input[2] / 2) * (layer.input[3] / 2);
    flops = 2.0 * outputs * 27;
    g.output("y", DType::f32, {1, layer.weight[0], layer.input[2] / 2, layer.input[3] / 2});
  } else {
    g.node("MatMul", {"x", "w"}, {"y"});
    flops = 2.0 * layer.input[0] * layer.input[1] * layer.weight[1];
    g.output("y", DType::f32, {layer.input[0], layer.weight[1]});
  }
  return g.bytes();
}

void vision_layer(benchmark::State& state, const VisionLayer& layer) {
  double flops = 0;
  std::string bytes = vision_graph(layer, flops);
  if (const char* dir = std::getenv("INFER_BENCH_GRAPHS")) {
    std::filesystem::create_directories(dir);
    std::ofstream(std::filesystem::path(dir) / (std::string(layer.name) + ".onnx"), std::ios::binary) << bytes;
  }
  static const infer::Executor pool = *infer::Executor::pool("infer-bench", 1);  // with the caller: two threads
  infer::RunState run(*infer::Model::from_bytes(bytes)->plan());
  std::vector<Tensor> inputs{random_tensor(layer.input, 8)};
  for (auto _ : state) {
    auto out = run.run(inputs, pool);
    if (!out) state.SkipWithError(out.error().alternate().c_str());
    benchmark::DoNotOptimize(out);
  }
  report_flops(state, flops);
}

[[maybe_unused]] const bool kVisionRegistered = [] {
  for (const VisionLayer& layer : kVisionLayers) {
    benchmark::RegisterBenchmark((std::string("vision_") + layer.name).c_str(), vision_layer, layer)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

BENCHMARK(naive_matmul)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(matmul_one_thread)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(matmul_four_threads)->Arg(256)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(naive_lstm)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(engine_lstm)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
