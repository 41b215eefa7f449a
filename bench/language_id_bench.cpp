// Spoken-language identification speed: a model shaped like a language identifier (a strided
// convolution over the raw samples, a stack of convolutions, mean pooling over time and 107
// scores) scored on 2, 4 and 8 s clips, single-threaded and on the identifier's pool. The real
// model is downloaded at run time and cannot be had here, so the figures are the engine's on a
// stand-in of about 0.4 GFLOP per 8 s clip.

#include <benchmark/benchmark.h>

#include <random>
#include <thread>
#include <vector>

#include "infer/test_graph.hpp"
#include "support/temp_dir.hpp"
#include "transcription/language_id/model.hpp"

namespace {

using infer::DType;
using infer::Tensor;
namespace model = tavrin::transcription::language_id::model;

constexpr std::int64_t kChannels = 128;
constexpr int kLayers = 4;

Tensor random_tensor(infer::Shape shape, float scale, std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0F, scale);
  std::vector<float> values(static_cast<std::size_t>(infer::element_count(shape)));
  for (float& v : values) v = normal(rng);
  return Tensor::from<float>(std::move(shape), values);
}

std::string identifier_shaped_model() {
  std::mt19937 rng(7);
  infer::testing::GraphBuilder g;
  g.input("audio", DType::f32, {1, infer::Dim::symbol("samples")});
  g.input("length", DType::i64, {1});
  g.output("scores", DType::f32);
  g.initializer("channel_axis", Tensor::from<std::int64_t>({1}, {1}));
  g.node("Unsqueeze", {"audio", "channel_axis"}, {"wave"});
  g.initializer("front", random_tensor({kChannels, 1, 400}, 0.05F, rng));
  auto& front = g.node("Conv", {"wave", "front"}, {"framed"});
  infer::testing::set_attr(front, "strides", std::vector<std::int64_t>{160});
  g.node("Relu", {"framed"}, {"x0"});
  for (int i = 0; i < kLayers; ++i) {
    const std::string w = "w" + std::to_string(i);
    g.initializer(w, random_tensor({kChannels, kChannels, 3}, 0.05F, rng));
    auto& conv = g.node("Conv", {"x" + std::to_string(i), w}, {"c" + std::to_string(i)});
    infer::testing::set_attr(conv, "pads", std::vector<std::int64_t>{1, 1});
    g.node("Relu", {"c" + std::to_string(i)}, {"x" + std::to_string(i + 1)});
  }
  auto& pool = g.node("ReduceMean", {"x" + std::to_string(kLayers)}, {"pooled"});
  infer::testing::set_attr(pool, "axes", std::vector<std::int64_t>{2});
  infer::testing::set_attr(pool, "keepdims", std::int64_t{0});
  g.initializer("head", random_tensor({kChannels, static_cast<std::int64_t>(model::LANGUAGE_COUNT)}, 0.1F, rng));
  g.node("Gemm", {"pooled", "head"}, {"logits"});
  infer::testing::set_attr(g.node("Cast", {"length"}, {"length_f"}), "to", std::int64_t{1});
  g.initializer("length_weight", Tensor(DType::f32, {static_cast<std::int64_t>(model::LANGUAGE_COUNT)}));
  g.node("Mul", {"length_f", "length_weight"}, {"length_term"});
  g.node("Add", {"logits", "length_term"}, {"scores"});
  return g.bytes();
}

void BM_IdentifyClip(benchmark::State& state) {
  support::TempDir dir;
  support::write_file(dir / "ambernet.onnx", identifier_shaped_model());
  const auto cores = state.range(1) ? std::thread::hardware_concurrency() : 1;
  auto detector = model::LanguageDetector::load(dir / "ambernet.onnx", cores);
  if (!detector) {
    state.SkipWithError(detector.error().alternate().c_str());
    return;
  }
  detector->wait_for_shorter_plans();
  std::vector<float> clip(static_cast<std::size_t>(state.range(0)));
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uniform(-0.5F, 0.5F);
  for (float& s : clip) s = uniform(rng);
  for (auto _ : state) {
    auto scores = detector->scores(clip);
    if (!scores) {
      state.SkipWithError(scores.error().alternate().c_str());
      return;
    }
    benchmark::DoNotOptimize(scores->front());
  }
  state.counters["threads"] = static_cast<double>(detector->threads());
  // Seconds of audio identified per second.
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(clip.size()) / 16'000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IdentifyClip)
    ->ArgNames({"samples", "pool"})
    ->ArgsProduct({{32'000, 64'000, 128'000}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
