#pragma once
// A stand-in for the spoken-language model whose answer the test's audio decides: loud audio
// (a peak above `LOUD_PEAK`) scores high for one language, anything quieter for another; so a
// test that runs the whole road picks the language by the level of its fixture, and what it
// checks is the wiring, not the model. Installed where the app looks for the real model, padded
// to the real model's size, since that size is what tells the app the model is in place.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "infer/test_graph.hpp"
#include "transcription/language_id.hpp"

namespace tavrin::transcription::language_id::testing {

inline constexpr float LOUD_PEAK = 0.3F;

inline std::size_t model_index(std::string_view code) {
  for (std::size_t i = 0; i < MODEL_LANGUAGES.size(); ++i)
    if (MODEL_LANGUAGES[i] == code) return i;
  ADD_FAILURE() << "the model does not know " << code;
  return 0;
}

// Scores: 100 × peak for `loud`, a constant 100 × LOUD_PEAK for `quiet`, 0 for the rest.
inline std::string level_model(std::string_view loud, std::string_view quiet) {
  using infer::DType;
  using infer::Tensor;
  constexpr auto n = static_cast<std::int64_t>(model::LANGUAGE_COUNT);
  std::vector<float> weight(model::LANGUAGE_COUNT, 0.0F);
  std::vector<float> bias(model::LANGUAGE_COUNT, 0.0F);
  weight[model_index(loud)] = 100.0F;
  bias[model_index(quiet)] = 100.0F * LOUD_PEAK;
  infer::testing::GraphBuilder g;
  g.input("audio", DType::f32, {1, infer::Dim::symbol("samples")});
  g.input("length", DType::i64, {1});
  g.output("scores", DType::f32);
  g.initializer("weight", Tensor::from<float>({n}, weight));
  g.initializer("bias", Tensor::from<float>({n}, bias));
  g.initializer("unused", Tensor::from<float>({n}, std::vector<float>(model::LANGUAGE_COUNT, 0.0F)));
  g.node("Abs", {"audio"}, {"level"});
  auto& peak = g.node("ReduceMax", {"level"}, {"peak"});
  infer::testing::set_attr(peak, "axes", std::vector<std::int64_t>{1});
  infer::testing::set_attr(peak, "keepdims", std::int64_t{0});
  // The length input is part of the model's interface; it counts for nothing here.
  infer::testing::set_attr(g.node("Cast", {"length"}, {"length_f"}), "to", std::int64_t{1});
  g.node("Mul", {"length_f", "unused"}, {"none"});
  g.node("Mul", {"peak", "weight"}, {"weighted"});
  g.node("Add", {"weighted", "bias"}, {"biased"});
  g.node("Add", {"biased", "none"}, {"scores"});
  return g.bytes();
}

// Writes `model` where `store` looks for the model file, with a document string of zeros after
// it that brings the file to the expected size (a sparse file: nothing of it is written).
inline void install_model(const ModelStore& store, const std::string& model) {
  auto target = store.source().target();
  ASSERT_TRUE(target.has_value());
  std::filesystem::create_directories(target->parent_path());
  const std::uint64_t size = store.source().file.size;
  // Field 6 of the model (its document string), length-delimited; the length takes 4 bytes.
  const std::uint64_t padding = size - model.size() - 5;
  ASSERT_GE(padding, 1ULL << 21);
  ASSERT_LT(padding, 1ULL << 28);
  std::string head = model;
  head.push_back(char(6 << 3 | 2));
  for (std::uint64_t rest = padding; rest != 0; rest >>= 7) head.push_back(char((rest & 0x7F) | (rest > 0x7F ? 0x80 : 0)));
  ASSERT_EQ(head.size(), model.size() + 5);
  {
    std::ofstream out(*target, std::ios::binary | std::ios::trunc);
    out.write(head.data(), std::streamsize(head.size()));
    ASSERT_TRUE(out.good());
  }
  std::filesystem::resize_file(*target, size);
  ASSERT_TRUE(store.in_place());
}

}  // namespace tavrin::transcription::language_id::testing
