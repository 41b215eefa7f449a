#include <gtest/gtest.h>

#include <limits>

#include "infer/kernel_check.hpp"

namespace infer {
namespace {

using testing::check_op;
using testing::OpCase;
using testing::random_tensor;
using I = std::vector<std::int64_t>;

Tensor iota(Shape shape) {
  Tensor t(DType::f32, shape);
  float v = 0;
  for (auto& x : t.values<float>()) x = v++;
  return t;
}
Tensor floats(Shape shape, std::vector<float> v) { return Tensor::from<float>(std::move(shape), v); }
Tensor ints(std::vector<std::int64_t> v) { return Tensor::from<std::int64_t>({static_cast<std::int64_t>(v.size())}, v); }

TEST(ShapeOps, MoveAndSelectElements) {
  Tensor x = iota({2, 3, 4});
  std::vector<OpCase> cases = {
      {"Reshape with 0 and -1", "Reshape", {x, ints({0, -1})}, {}, {iota({2, 12})}},
      {"Flatten", "Flatten", {x}, {{"axis", std::int64_t{2}}}, {iota({6, 4})}},
      {"Unsqueeze", "Unsqueeze", {iota({2, 3}), ints({0, -1})}, {}, {iota({1, 2, 3, 1})}},
      {"Squeeze", "Squeeze", {iota({1, 3, 1}), ints({2})}, {}, {iota({1, 3})}},
      {"Squeeze all", "Squeeze", {iota({1, 3, 1})}, {}, {iota({3})}},
      {"Unsqueeze opset 11", "Unsqueeze", {iota({3})}, {{"axes", I{1}}}, {iota({3, 1})}, 11},
      {"Transpose", "Transpose", {iota({2, 3})}, {{"perm", I{1, 0}}}, {floats({3, 2}, {0, 3, 1, 4, 2, 5})}},
      {"Transpose 3-D", "Transpose", {iota({2, 2, 2})}, {{"perm", I{2, 0, 1}}}, {floats({2, 2, 2}, {0, 2, 4, 6, 1, 3, 5, 7})}},
      {"Concat", "Concat", {iota({2, 1}), iota({2, 2})}, {{"axis", std::int64_t{1}}}, {floats({2, 3}, {0, 0, 1, 1, 2, 3})}},
      {"Split by sizes", "Split", {iota({5, 2}), ints({2, 3})}, {}, {iota({2, 2}), floats({3, 2}, {4, 5, 6, 7, 8, 9})}},
      {"Split evenly on axis 1", "Split", {iota({2, 4})}, {{"axis", std::int64_t{1}}},
       {floats({2, 2}, {0, 1, 4, 5}), floats({2, 2}, {2, 3, 6, 7})}},
      {"Split opset 11", "Split", {iota({3})}, {{"split", I{1, 2}}}, {floats({1}, {0}), floats({2}, {1, 2})}, 11},
      {"Slice", "Slice", {iota({3, 4}), ints({1, 0}), ints({3, 4}), ints({0, 1}), ints({1, 2})}, {}, {floats({2, 2}, {4, 6, 8, 10})}},
      {"Slice backwards past the end", "Slice", {iota({5}), ints({100}), ints({-100}), ints({0}), ints({-2})}, {}, {floats({3}, {4, 2, 0})}},
      {"Slice to nothing", "Slice", {iota({5}), ints({3}), ints({1})}, {}, {floats({0}, {})}},
      {"Gather", "Gather", {iota({2, 3}), Tensor::from<std::int64_t>({2, 2}, {0, -1, 2, 1})}, {{"axis", std::int64_t{1}}},
       {floats({2, 2, 2}, {0, 2, 2, 1, 3, 5, 5, 4})}},
      {"Gather a scalar", "Gather", {iota({3, 2}), Tensor::scalar<std::int64_t>(1)}, {}, {floats({2}, {2, 3})}},
      {"Pad constant", "Pad", {iota({2, 2}), ints({0, 1, 1, 0}), Tensor::scalar(9.0f)}, {},
       {floats({3, 3}, {9, 0, 1, 9, 2, 3, 9, 9, 9})}},
      {"Pad reflect", "Pad", {iota({1, 4}), ints({0, 2, 0, 2})}, {{"mode", std::string("reflect")}},
       {floats({1, 8}, {2, 1, 0, 1, 2, 3, 2, 1})}},
      {"Pad edge", "Pad", {iota({1, 3}), ints({0, 1, 0, 2})}, {{"mode", std::string("edge")}}, {floats({1, 6}, {0, 0, 1, 2, 2, 2})}},
      {"Pad crops with negative pads", "Pad", {iota({1, 4}), ints({0, -1, 0, -1})}, {}, {floats({1, 2}, {1, 2})}},
      {"Expand", "Expand", {floats({2, 1}, {1, 2}), ints({2, 1, 3})}, {}, {floats({2, 2, 3}, {1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2})}},
      {"Identity", "Identity", {x}, {}, {x}},
      {"Shape", "Shape", {x}, {}, {ints({2, 3, 4})}},
      {"Shape with start", "Shape", {x}, {{"start", std::int64_t{-2}}}, {ints({3, 4})}},
      {"ConstantOfShape", "ConstantOfShape", {ints({2, 2})}, {{"value", Tensor::from<std::int64_t>({1}, {3})}},
       {Tensor::from<std::int64_t>({2, 2}, {3, 3, 3, 3})}},
      {"ConstantOfShape default", "ConstantOfShape", {ints({3})}, {}, {floats({3}, {0, 0, 0})}},
      {"Constant", "Constant", {}, {{"value", iota({2})}}, {iota({2})}},
      {"Constant ints", "Constant", {}, {{"value_ints", I{4, 5}}}, {ints({4, 5})}},
      {"Range", "Range", {Tensor::scalar<std::int64_t>(1), Tensor::scalar<std::int64_t>(8), Tensor::scalar<std::int64_t>(3)}, {}, {ints({1, 4, 7})}},
  };
  for (const auto& c : cases) check_op(c);
}

TEST(ShapeOps, CastTruncatesAndSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  Tensor x = floats({6}, {1.9f, -1.9f, 0, 1e30f, -inf, std::nanf("")});
  constexpr auto top = std::numeric_limits<std::int64_t>::max(), bottom = std::numeric_limits<std::int64_t>::min();
  check_op({"to int64", "Cast", {x}, {{"to", std::int64_t{7}}}, {Tensor::from<std::int64_t>({6}, {1, -1, 0, top, bottom, 0})}});
  check_op({"to bool", "Cast", {x}, {{"to", std::int64_t{9}}}, {Tensor::from<bool>({6}, {true, true, false, true, true, true})}});
  check_op({"int64 to float", "Cast", {ints({-3, 5})}, {{"to", std::int64_t{1}}}, {floats({2}, {-3, 5})}});
}

TEST(ShapeOps, ErrorsAtRunTime) {
  struct Case {
    const char* name;
    const char* op;
    std::vector<Tensor> inputs;
    const char* expected;
  };
  std::vector<Case> cases = {
      {"gather out of range", "Gather", {iota({3}), ints({3})}, "index 3 is out of range"},
      {"reshape mismatch", "Reshape", {iota({6}), ints({4, -1})}, "cannot reshape [6] to [4,-1]"},
      {"concat mismatch", "Concat", {iota({2, 2}), iota({3, 3})}, "cannot concatenate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::GraphBuilder g;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      names.push_back("in" + std::to_string(i));
      g.input(names.back(), c.inputs[i].dtype(), {}, false);
    }
    auto& node = g.node(c.op, names, {"y"});
    if (std::string(c.op) == "Concat") testing::set_attr(node, "axis", std::int64_t{0});
    g.output("y", DType::f32);
    auto plan = Model::from_bytes(g.bytes())->plan();
    ASSERT_TRUE(plan) << plan.error().alternate();
    auto out = plan->run(c.inputs);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().alternate().find(c.expected), std::string::npos) << out.error().alternate();
  }
}

// Reductions, softmax and batch normalisation against loops over the same data.
TEST(ReduceOps, MatchLoops) {
  Tensor x = random_tensor({2, 3, 4}, -2, 2, 31);
  auto at = [&](std::int64_t i, std::int64_t j, std::int64_t k) { return x.values<float>()[(i * 3 + j) * 4 + k]; };
  Tensor mean1(DType::f32, {2, 1, 4}), sum02(DType::f32, {3}), max2(DType::f32, {2, 3, 1});
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 4; ++k) {
      float s = 0;
      for (int j = 0; j < 3; ++j) s += at(i, j, k);
      mean1.values<float>()[i * 4 + k] = s / 3;
    }
  }
  for (int j = 0; j < 3; ++j) {
    float s = 0;
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 4; ++k) s += at(i, j, k);
    }
    sum02.values<float>()[j] = s;
  }
  Tensor soft(DType::f32, {2, 3, 4}), soft1(DType::f32, {2, 3, 4});
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) {
      float m = -1e9f, s = 0;
      for (int k = 0; k < 4; ++k) m = std::max(m, at(i, j, k));
      max2.values<float>()[i * 3 + j] = m;
      for (int k = 0; k < 4; ++k) s += std::exp(at(i, j, k));
      for (int k = 0; k < 4; ++k) soft.values<float>()[(i * 3 + j) * 4 + k] = std::exp(at(i, j, k)) / s;
    }
    for (int k = 0; k < 4; ++k) {
      float s = 0;
      for (int j = 0; j < 3; ++j) s += std::exp(at(i, j, k));
      for (int j = 0; j < 3; ++j) soft1.values<float>()[(i * 3 + j) * 4 + k] = std::exp(at(i, j, k)) / s;
    }
  }
  Tensor min0(DType::f32, {3, 4}), prod1(DType::f32, {2, 4}), logsoft(DType::f32, {2, 3, 4});
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 4; ++k) min0.values<float>()[j * 4 + k] = std::min(at(0, j, k), at(1, j, k));
  }
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 4; ++k) prod1.values<float>()[i * 4 + k] = at(i, 0, k) * at(i, 1, k) * at(i, 2, k);
  }
  for (std::size_t e = 0; e < soft.size(); ++e) logsoft.values<float>()[e] = std::log(soft.values<float>()[e]);
  Tensor scale = random_tensor({3}, 0.5f, 2, 32), bias = random_tensor({3}, -1, 1, 33), mu = random_tensor({3}, -1, 1, 34),
         var = random_tensor({3}, 0.1f, 2, 35);
  Tensor norm(DType::f32, x.shape());
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 4; ++k) {
        norm.values<float>()[(i * 3 + j) * 4 + k] =
            (at(i, j, k) - mu.values<float>()[j]) / std::sqrt(var.values<float>()[j] + 1e-3f) * scale.values<float>()[j] +
            bias.values<float>()[j];
      }
    }
  }
  // Before opset 13 Softmax flattens to two dimensions at its axis (1 by default): one
  // distribution over the 12 values of each batch item.
  Tensor flat_soft(DType::f32, x.shape());
  for (int i = 0; i < 2; ++i) {
    double total = 0;
    for (int e = 0; e < 12; ++e) total += std::exp(static_cast<double>(x.values<float>()[i * 12 + e]));
    for (int e = 0; e < 12; ++e) {
      flat_soft.values<float>()[i * 12 + e] = static_cast<float>(std::exp(static_cast<double>(x.values<float>()[i * 12 + e])) / total);
    }
  }
  std::vector<OpCase> cases = {
      {"Softmax opset 11 flattens at axis 1", "Softmax", {x}, {}, {flat_soft}, 11},
      {"ReduceMean keepdims", "ReduceMean", {x}, {{"axes", I{1}}}, {mean1}},
      {"ReduceSum axes input", "ReduceSum", {x, ints({0, -1})}, {{"keepdims", std::int64_t{0}}}, {sum02}},
      {"ReduceSum everything", "ReduceSum", {iota({2, 2})}, {}, {floats({1, 1}, {6})}},
      {"ReduceSum no-op", "ReduceSum", {iota({2, 2}), Tensor(DType::i64, {0})}, {{"noop_with_empty_axes", std::int64_t{1}}}, {iota({2, 2})}},
      {"ReduceMax", "ReduceMax", {x}, {{"axes", I{2}}}, {max2}},
      {"ReduceSum opset 11", "ReduceSum", {x}, {{"axes", I{0, 2}}, {"keepdims", std::int64_t{0}}}, {sum02}, 11},
      {"ReduceMin", "ReduceMin", {x}, {{"axes", I{0}}, {"keepdims", std::int64_t{0}}}, {min0}},
      {"ReduceProd", "ReduceProd", {x}, {{"axes", I{1}}, {"keepdims", std::int64_t{0}}}, {prod1}},
      {"LogSoftmax last axis", "LogSoftmax", {x}, {}, {logsoft}},
      {"Dropout at inference", "Dropout", {x}, {}, {x}},
      {"Softmax last axis", "Softmax", {x}, {}, {soft}},
      {"Softmax axis 1", "Softmax", {x}, {{"axis", std::int64_t{1}}}, {soft1}},
      {"BatchNormalization", "BatchNormalization", {x, scale, bias, mu, var}, {{"epsilon", 1e-3f}}, {norm}},
  };
  for (const auto& c : cases) check_op(c);
}

}  // namespace
}  // namespace infer
