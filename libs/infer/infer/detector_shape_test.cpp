// A voice-activity pair shaped like the one the app ships: an encoder with a convolutional
// Fourier front end over [batch, 576] windows, and a recurrent decoder carrying its state.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "infer/kernel_check.hpp"

namespace infer {
namespace {

using testing::GraphBuilder;
using testing::random_tensor;
using testing::set_attr;
using I = std::vector<std::int64_t>;

Tensor int_tensor(std::vector<std::int64_t> v) { return Tensor::from<std::int64_t>({static_cast<std::int64_t>(v.size())}, v); }

std::string encoder_bytes() {
  GraphBuilder g;
  g.input("input", DType::f32, {Dim::symbol("batch"), Dim::symbol("sequence")});
  // Real and imaginary parts of a 128-point DFT (65 bins), as convolution weights.
  Tensor basis(DType::f32, {130, 1, 128});
  for (int k = 0; k < 65; ++k) {
    for (int n = 0; n < 128; ++n) {
      double angle = 2 * std::numbers::pi * k * n / 128;
      basis.values<float>()[k * 128 + n] = static_cast<float>(std::cos(angle));
      basis.values<float>()[(65 + k) * 128 + n] = static_cast<float>(-std::sin(angle));
    }
  }
  g.initializer("basis", basis);
  g.initializer("axis1", int_tensor({1}));
  g.initializer("pads", int_tensor({0, 0, 32, 0, 0, 32}));
  g.initializer("re_start", int_tensor({0})).initializer("im_start", int_tensor({65})).initializer("im_end", int_tensor({130}));
  g.initializer("conv_w", random_tensor({128, 65, 3}, -0.1f, 0.1f, 7));
  g.initializer("conv_b", random_tensor({128}, -0.1f, 0.1f, 8));
  g.node("Unsqueeze", {"input", "axis1"}, {"x"});
  set_attr(g.node("Pad", {"x", "pads"}, {"padded"}), "mode", std::string("reflect"));
  set_attr(g.node("Conv", {"padded", "basis"}, {"spectrum"}), "strides", I{64});
  g.node("Slice", {"spectrum", "re_start", "im_start", "axis1"}, {"re"});
  g.node("Slice", {"spectrum", "im_start", "im_end", "axis1"}, {"im"});
  g.node("Mul", {"re", "re"}, {"re2"});
  g.node("Mul", {"im", "im"}, {"im2"});
  g.node("Add", {"re2", "im2"}, {"power"});
  g.node("Sqrt", {"power"}, {"magnitude"});
  auto& conv = g.node("Conv", {"magnitude", "conv_w", "conv_b"}, {"features"});
  set_attr(conv, "pads", I{1, 1});
  g.node("Relu", {"features"}, {"activated"});
  set_attr(g.node("ReduceMean", {"activated"}, {"/model/encoder/3/activation/Relu_output_0"}), "axes", I{2});
  g.output("/model/encoder/3/activation/Relu_output_0", DType::f32);
  return g.bytes();
}

std::string decoder_bytes() {
  GraphBuilder g;
  const std::string features = "/model/encoder/3/activation/Relu_output_0";
  g.input(features, DType::f32, {1, 128, 1});
  g.input("state", DType::f32, {2, 1, 128});
  g.input("sr", DType::i64, {});
  g.initializer("w", random_tensor({1, 512, 128}, -0.1f, 0.1f, 9));
  g.initializer("r", random_tensor({1, 512, 128}, -0.1f, 0.1f, 10));
  g.initializer("head", random_tensor({128, 1}, -0.5f, 0.5f, 11));
  g.initializer("out_shape", int_tensor({1, 1}));
  set_attr(g.node("Transpose", {features}, {"x"}), "perm", I{2, 0, 1});
  set_attr(g.node("Split", {"state"}, {"h0", "c0"}), "axis", std::int64_t{0});
  set_attr(g.node("LSTM", {"x", "w", "r", "", "", "h0", "c0"}, {"", "h", "c"}), "hidden_size", std::int64_t{128});
  set_attr(g.node("Concat", {"h", "c"}, {"stateN"}), "axis", std::int64_t{0});
  g.node("MatMul", {"h", "head"}, {"logit"});
  g.node("Sigmoid", {"logit"}, {"p"});
  g.node("Reshape", {"p", "out_shape"}, {"output"});
  g.output("output", DType::f32).output("stateN", DType::f32);
  return g.bytes();
}

TEST(DetectorShapedModels, OneEncoderPlanServesEveryBatchAndRowsStayIndependent) {
  auto model = Model::from_bytes(encoder_bytes());
  ASSERT_TRUE(model) << model.error().alternate();
  ASSERT_TRUE(model->set_input(0, {DType::f32, std::vector<Dim>{Dim::symbol("batch"), 576}}));
  auto plan = model->plan();
  ASSERT_TRUE(plan) << plan.error().alternate();
  EXPECT_EQ(plan->outputs()[0].fact.text(), "float32[batch,128,1]");

  Tensor three = random_tensor({3, 576}, -1, 1, 12);
  RunState state(*plan);
  auto all = state.run(std::span(&three, 1));
  ASSERT_TRUE(all) << all.error().alternate();
  ASSERT_EQ((*all)[0].shape(), (Shape{3, 128, 1}));
  for (std::int64_t row = 0; row < 3; ++row) {
    Tensor one = Tensor::from<float>({1, 576}, three.values<float>().subspan(row * 576, 576));
    auto single = state.run(std::span(&one, 1));
    ASSERT_TRUE(single);
    for (int j = 0; j < 128; ++j) {
      EXPECT_NEAR((*single)[0].values<float>()[j], (*all)[0].values<float>()[row * 128 + j], 1e-4f);
    }
  }
}

TEST(DetectorShapedModels, DecoderPlanRunsWithItsOwnStateFedBack) {
  auto model = Model::from_bytes(decoder_bytes());
  ASSERT_TRUE(model) << model.error().alternate();
  auto plan = model->plan();
  ASSERT_TRUE(plan) << plan.error().alternate();
  auto output = plan->output_index("output"), next = plan->output_index("stateN");
  ASSERT_TRUE(output && next);
  RunState state(*plan);
  Tensor recurrent(DType::f32, {2, 1, 128});
  Tensor sr = Tensor::scalar<std::int64_t>(16000);
  for (int window = 0; window < 4; ++window) {
    Tensor features = random_tensor({1, 128, 1}, 0, 1, 20 + window);
    std::vector<Tensor> inputs{features, recurrent, sr};
    auto out = state.run(inputs);
    ASSERT_TRUE(out) << out.error().alternate();
    float p = (*out)[*output].values<float>()[0];
    EXPECT_GT(p, 0.0f);
    EXPECT_LT(p, 1.0f);
    ASSERT_EQ((*out)[*next].shape(), (Shape{2, 1, 128}));
    EXPECT_NE((*out)[*next].values<float>()[0], recurrent.values<float>()[0]);
    recurrent = std::move((*out)[*next]);
  }
}

}  // namespace
}  // namespace infer
