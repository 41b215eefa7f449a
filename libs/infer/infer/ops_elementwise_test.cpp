#include <gtest/gtest.h>

#include <functional>

#include "infer/kernel_check.hpp"

namespace infer {
namespace {

using testing::check_op;
using testing::element;
using testing::OpCase;
using testing::random_tensor;

// NumPy broadcasting by index arithmetic, independent of the engine's row walk.
Tensor reference(std::vector<const Tensor*> ins, DType type, const std::function<double(const std::vector<double>&)>& f) {
  std::size_t rank = 0;
  for (auto* t : ins) rank = std::max(rank, t->rank());
  Shape shape(rank, 1);
  for (auto* t : ins) {
    for (std::size_t i = 0; i < t->rank(); ++i) {
      auto& d = shape[rank - t->rank() + i];
      d = std::max(d, t->shape()[i]);
    }
  }
  Tensor out(type, shape);
  for (std::size_t e = 0; e < out.size(); ++e) {
    std::vector<std::int64_t> index(rank);
    std::size_t rest = e;
    for (std::size_t d = rank; d-- > 0;) {
      index[d] = static_cast<std::int64_t>(rest % shape[d]);
      rest /= shape[d];
    }
    std::vector<double> args;
    for (auto* t : ins) {
      std::size_t offset = 0;
      for (std::size_t i = 0; i < t->rank(); ++i) {
        std::int64_t dim = t->shape()[i];
        offset = offset * dim + (dim == 1 ? 0 : index[rank - t->rank() + i]);
      }
      args.push_back(element(*t, offset));
    }
    double v = f(args);
    switch (type) {
      case DType::f32: out.values<float>()[e] = static_cast<float>(v); break;
      case DType::i64: out.values<std::int64_t>()[e] = static_cast<std::int64_t>(v); break;
      case DType::boolean: out.values<bool>()[e] = v != 0; break;
    }
  }
  return out;
}

const std::vector<std::pair<Shape, Shape>> kBroadcasts = {
    {{2, 3, 4}, {2, 3, 4}}, {{2, 3, 4}, {4}}, {{2, 1, 4}, {3, 1}}, {{1}, {2, 3}}, {{}, {5}}, {{3, 1}, {1, 3}},
};

TEST(ElementwiseOps, FloatArithmeticBroadcastsLikeNumPy) {
  struct Op {
    const char* name;
    std::function<double(const std::vector<double>&)> f;
    float lo;
  };
  std::vector<Op> ops = {
      {"Add", [](auto& a) { return a[0] + a[1]; }, -2},
      {"Sub", [](auto& a) { return a[0] - a[1]; }, -2},
      {"Mul", [](auto& a) { return a[0] * a[1]; }, -2},
      {"Div", [](auto& a) { return a[0] / a[1]; }, 0.5f},
      {"Pow", [](auto& a) { return std::pow(a[0], a[1]); }, 0.1f},
      {"Max", [](auto& a) { return std::max(a[0], a[1]); }, -2},
      {"Min", [](auto& a) { return std::min(a[0], a[1]); }, -2},
  };
  unsigned seed = 1;
  for (const Op& op : ops) {
    for (const auto& [sa, sb] : kBroadcasts) {
      Tensor a = random_tensor(sa, op.lo, 2, seed++), b = random_tensor(sb, op.lo, 2, seed++);
      check_op({std::string(op.name) + " " + shape_text(sa) + " " + shape_text(sb), op.name, {a, b}, {},
                {reference({&a, &b}, DType::f32, op.f)}});
    }
  }
}

TEST(ElementwiseOps, VariadicMaxAndIntegerArithmetic) {
  Tensor a = random_tensor({2, 3}, -1, 1, 3), b = random_tensor({3}, -1, 1, 4), c = random_tensor({2, 1}, -1, 1, 5);
  check_op({"Max of three", "Max", {a, b, c}, {}, {reference({&a, &b, &c}, DType::f32, [](auto& v) {
              return std::max({v[0], v[1], v[2]});
            })}});
  Tensor x = Tensor::from<std::int64_t>({2, 3}, {7, -7, 9, 100, -3, 0});
  Tensor y = Tensor::from<std::int64_t>({3}, {2, 2, -4});
  check_op({"int64 Add", "Add", {x, y}, {}, {Tensor::from<std::int64_t>({2, 3}, {9, -5, 5, 102, -1, -4})}});
  check_op({"int64 Mul", "Mul", {x, y}, {}, {Tensor::from<std::int64_t>({2, 3}, {14, -14, -36, 200, -6, 0})}});
  // Integer division truncates toward zero, as C and the ONNX runtimes do.
  check_op({"int64 Div", "Div", {x, y}, {}, {Tensor::from<std::int64_t>({2, 3}, {3, -3, -2, 50, -1, 0})}});
}

TEST(ElementwiseOps, IntegerDivisionByZeroIsAnError) {
  testing::GraphBuilder g;
  g.input("a", DType::i64, {2});
  g.input("b", DType::i64, {2});
  g.node("Div", {"a", "b"}, {"y"});
  g.output("y", DType::i64);
  auto plan = Model::from_bytes(g.bytes())->plan();
  ASSERT_TRUE(plan);
  std::vector<Tensor> inputs{Tensor::from<std::int64_t>({2}, {1, 2}), Tensor::from<std::int64_t>({2}, {1, 0})};
  auto out = plan->run(inputs);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().alternate().find("integer division by zero"), std::string::npos);
}

TEST(ElementwiseOps, ComparisonsAndSelection) {
  Tensor a = random_tensor({2, 3, 4}, -1, 1, 11), b = random_tensor({3, 1}, -1, 1, 12);
  check_op({"Less", "Less", {a, b}, {}, {reference({&a, &b}, DType::boolean, [](auto& v) { return v[0] < v[1]; })}});
  check_op({"Greater", "Greater", {a, b}, {}, {reference({&a, &b}, DType::boolean, [](auto& v) { return v[0] > v[1]; })}});
  Tensor x = Tensor::from<std::int64_t>({2, 2}, {1, 2, 3, 4});
  Tensor y = Tensor::from<std::int64_t>({2}, {1, 4});
  check_op({"int64 Equal", "Equal", {x, y}, {}, {Tensor::from<bool>({2, 2}, {true, false, false, true})}});
  check_op({"LessOrEqual", "LessOrEqual", {a, b}, {}, {reference({&a, &b}, DType::boolean, [](auto& v) { return v[0] <= v[1]; })}});
  check_op({"GreaterOrEqual", "GreaterOrEqual", {a, b}, {},
            {reference({&a, &b}, DType::boolean, [](auto& v) { return v[0] >= v[1]; })}});
  // Ties count as equal: each element against itself.
  check_op({"LessOrEqual ties", "LessOrEqual", {b, b}, {}, {Tensor::from<bool>({3, 1}, {true, true, true})}});
  Tensor mask = reference({&a, &b}, DType::boolean, [](auto& v) { return v[0] < v[1]; });
  Tensor row = Tensor::from<bool>({4}, {true, false, true, false});
  check_op({"And", "And", {mask, row}, {}, {reference({&mask, &row}, DType::boolean, [](auto& v) { return v[0] != 0 && v[1] != 0; })}});
  check_op({"Or", "Or", {mask, row}, {}, {reference({&mask, &row}, DType::boolean, [](auto& v) { return v[0] != 0 || v[1] != 0; })}});
  check_op({"Xor", "Xor", {mask, row}, {}, {reference({&mask, &row}, DType::boolean, [](auto& v) { return (v[0] != 0) != (v[1] != 0); })}});
  check_op({"Not", "Not", {mask}, {}, {reference({&mask}, DType::boolean, [](auto& v) { return v[0] == 0; })}});
  Tensor other = random_tensor({4}, -1, 1, 13);
  Tensor scalar = Tensor::scalar(5.0f);
  check_op({"Where", "Where", {mask, other, scalar}, {}, {reference({&mask, &other, &scalar}, DType::f32, [](auto& v) {
              return v[0] != 0 ? v[1] : v[2];
            })}});
}

TEST(ElementwiseOps, UnaryFunctionsMatchTheirDefinitions) {
  Tensor x = random_tensor({3, 5}, -4, 4, 21);
  Tensor positive = random_tensor({3, 5}, 0.01f, 9, 22);
  struct Op {
    const char* name;
    const Tensor* input;
    std::function<double(double)> f;
    std::vector<std::pair<std::string, testing::AttrValue>> attributes;
  };
  std::vector<Op> ops = {
      {"Sqrt", &positive, [](double v) { return std::sqrt(v); }, {}},
      {"Log", &positive, [](double v) { return std::log(v); }, {}},
      {"Exp", &x, [](double v) { return std::exp(v); }, {}},
      {"Abs", &x, [](double v) { return std::fabs(v); }, {}},
      {"Neg", &x, [](double v) { return -v; }, {}},
      {"Relu", &x, [](double v) { return v > 0 ? v : 0; }, {}},
      {"Sigmoid", &x, [](double v) { return 1 / (1 + std::exp(-v)); }, {}},
      {"Tanh", &x, [](double v) { return std::tanh(v); }, {}},
      {"LeakyRelu", &x, [](double v) { return v < 0 ? 0.2 * v : v; }, {{"alpha", 0.2f}}},
      {"LeakyRelu", &x, [](double v) { return v < 0 ? 0.01 * v : v; }, {}},
      {"Reciprocal", &positive, [](double v) { return 1 / v; }, {}},
      {"Erf", &x, [](double v) { return std::erf(v); }, {}},
      {"Softplus", &x, [](double v) { return std::log1p(std::exp(v)); }, {}},
      {"Floor", &x, [](double v) { return std::floor(v); }, {}},
      {"Ceil", &x, [](double v) { return std::ceil(v); }, {}},
  };
  for (const Op& op : ops) {
    check_op({op.name, op.name, {*op.input}, op.attributes,
              {reference({op.input}, DType::f32, [&](auto& v) { return op.f(v[0]); })}});
  }
  Tensor lo = Tensor::scalar(-1.5f), hi = Tensor::scalar(2.0f);
  check_op({"Clip", "Clip", {x, lo, hi}, {}, {reference({&x}, DType::f32, [](auto& v) { return std::clamp(v[0], -1.5, 2.0); })}});
  check_op({"Clip above only", "Clip", {x, std::nullopt, hi}, {}, {reference({&x}, DType::f32, [](auto& v) { return std::min(v[0], 2.0); })}});
  // Sigmoid stays finite and exact at the ends, where exp overflows.
  check_op({"Sigmoid extremes", "Sigmoid", {Tensor::from<float>({2}, {-200, 200})}, {}, {Tensor::from<float>({2}, {0, 1})}});
}

}  // namespace
}  // namespace infer
