// MatMul and LSTM kernels of the inference engine, in GFLOP/s next to a naive loop.

#include <benchmark/benchmark.h>

#include <random>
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

BENCHMARK(naive_matmul)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(matmul_one_thread)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(matmul_four_threads)->Arg(256)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(naive_lstm)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(engine_lstm)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
