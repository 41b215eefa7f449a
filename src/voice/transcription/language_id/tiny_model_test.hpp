#pragma once
// A tiny stand-in for the spoken-language model with its inputs and outputs: audio float32
// [1, samples] and the real length int64 [1] in, `scores` out. Score 0 is the sum of the audio,
// score 1 the length input, score 2 the planned length, every score i also adds bias[i]; so a
// test reads from the scores what the model was given.

#include <string>
#include <vector>

#include "infer/test_graph.hpp"
#include "transcription/language_id/model.hpp"

namespace tavrin::transcription::language_id::testing {

inline std::string tiny_model(const std::vector<float>& bias = std::vector<float>(model::LANGUAGE_COUNT, 0.0F),
                              std::size_t outputs = model::LANGUAGE_COUNT) {
  using infer::DType;
  using infer::Tensor;
  infer::testing::GraphBuilder g;
  g.input("audio", DType::f32, {1, infer::Dim::symbol("samples")});
  g.input("length", DType::i64, {1});
  g.output("scores", DType::f32);
  auto unit = [&](std::size_t at) {
    std::vector<float> v(outputs, 0.0F);
    if (at < outputs) v[at] = 1.0F;
    return Tensor::from<float>({static_cast<std::int64_t>(outputs)}, v);
  };
  g.initializer("w_sum", unit(0));
  g.initializer("w_length", unit(1));
  g.initializer("w_planned", unit(2));
  std::vector<float> b(bias.begin(), bias.end());
  b.resize(outputs, 0.0F);
  g.initializer("bias", Tensor::from<float>({static_cast<std::int64_t>(outputs)}, b));
  g.initializer("axes", Tensor::from<std::int64_t>({1}, {1}));
  g.initializer("second", Tensor::scalar<std::int64_t>(1));
  infer::testing::set_attr(g.node("ReduceSum", {"audio", "axes"}, {"sum"}), "keepdims", std::int64_t{0});
  infer::testing::set_attr(g.node("Cast", {"length"}, {"length_f"}), "to", std::int64_t{1});
  g.node("Shape", {"audio"}, {"shape"});
  g.node("Gather", {"shape", "second"}, {"planned"});
  infer::testing::set_attr(g.node("Cast", {"planned"}, {"planned_f"}), "to", std::int64_t{1});
  g.node("Mul", {"sum", "w_sum"}, {"a"});
  g.node("Mul", {"length_f", "w_length"}, {"b"});
  g.node("Mul", {"planned_f", "w_planned"}, {"c"});
  g.node("Add", {"a", "b"}, {"ab"});
  g.node("Add", {"ab", "c"}, {"abc"});
  g.node("Add", {"abc", "bias"}, {"scores"});
  return g.bytes();
}

}  // namespace tavrin::transcription::language_id::testing
