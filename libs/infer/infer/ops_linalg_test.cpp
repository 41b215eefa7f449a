#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "infer/kernel_check.hpp"

namespace infer {
namespace {

using testing::check_op;
using testing::OpCase;
using testing::random_tensor;
using I = std::vector<std::int64_t>;

// Batched matrix product by the definition, with NumPy's rules for vectors and batches.
Tensor naive_matmul(const Tensor& a, const Tensor& b) {
  Shape sa = a.shape(), sb = b.shape();
  bool va = sa.size() == 1, vb = sb.size() == 1;
  if (va) sa.insert(sa.begin(), 1);
  if (vb) sb.push_back(1);
  std::int64_t m = sa[sa.size() - 2], k = sa.back(), n = sb.back();
  std::size_t rank = std::max(sa.size(), sb.size());
  Shape batch(rank - 2, 1);
  auto batch_dim = [&](const Shape& s, std::size_t i) {
    std::size_t offset = rank - s.size();
    return i >= offset ? s[i - offset] : 1;
  };
  for (std::size_t i = 0; i < rank - 2; ++i) batch[i] = std::max(batch_dim(sa, i), batch_dim(sb, i));
  Shape shape = batch;
  if (!va) shape.push_back(m);
  if (!vb) shape.push_back(n);
  Tensor out(DType::f32, shape);
  std::int64_t batches = element_count(batch);
  for (std::int64_t t = 0; t < batches; ++t) {
    std::int64_t oa = 0, ob = 0, rest = t;
    std::int64_t stride_a = 1, stride_b = 1;
    for (std::size_t i = rank - 2; i-- > 0;) {
      std::int64_t idx = rest % batch[i];
      rest /= batch[i];
      std::int64_t da = batch_dim(sa, i), db = batch_dim(sb, i);
      oa += (da == 1 ? 0 : idx) * stride_a;
      ob += (db == 1 ? 0 : idx) * stride_b;
      stride_a *= da;
      stride_b *= db;
    }
    for (std::int64_t i = 0; i < m; ++i) {
      for (std::int64_t j = 0; j < n; ++j) {
        double s = 0;
        for (std::int64_t p = 0; p < k; ++p) s += a.values<float>()[oa * m * k + i * k + p] * b.values<float>()[ob * k * n + p * n + j];
        out.values<float>()[(t * m + i) * n + j] = static_cast<float>(s);
      }
    }
  }
  return out;
}

TEST(LinalgOps, MatMulMatchesTheDefinition) {
  std::vector<std::pair<Shape, Shape>> shapes = {
      {{5, 7}, {7, 3}}, {{37, 70}, {70, 45}}, {{2, 5, 7}, {7, 3}}, {{2, 1, 4, 5}, {3, 5, 6}}, {{7}, {7, 4}}, {{3, 7}, {7}}, {{1, 300}, {300, 20}},
      {{13, 600}, {600, 50}},  // several depth passes, with partial tiles at the bottom and right
  };
  unsigned seed = 40;
  for (const auto& [sa, sb] : shapes) {
    Tensor a = random_tensor(sa, -1, 1, seed++), b = random_tensor(sb, -1, 1, seed++);
    check_op({"MatMul " + shape_text(sa) + " " + shape_text(sb), "MatMul", {a, b}, {}, {naive_matmul(a, b)}, 15, 1e-4f});
  }
}

TEST(LinalgOps, GemmWithTransposesScalesAndBias) {
  unsigned seed = 60;
  for (bool ta : {false, true}) {
    for (bool tb : {false, true}) {
      Tensor a = random_tensor(ta ? Shape{6, 9} : Shape{9, 6}, -1, 1, seed++);
      Tensor b = random_tensor(tb ? Shape{20, 6} : Shape{6, 20}, -1, 1, seed++);
      Tensor c = random_tensor({20}, -1, 1, seed++);
      Tensor expected(DType::f32, {9, 20});
      for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 20; ++j) {
          double s = 0;
          for (int p = 0; p < 6; ++p) {
            float x = ta ? a.values<float>()[p * 9 + i] : a.values<float>()[i * 6 + p];
            float y = tb ? b.values<float>()[j * 6 + p] : b.values<float>()[p * 20 + j];
            s += x * y;
          }
          expected.values<float>()[i * 20 + j] = static_cast<float>(0.5 * s + 2.0 * c.values<float>()[j]);
        }
      }
      check_op({"Gemm transA " + std::to_string(ta) + " transB " + std::to_string(tb), "Gemm", {a, b, c},
                {{"transA", std::int64_t{ta}}, {"transB", std::int64_t{tb}}, {"alpha", 0.5f}, {"beta", 2.0f}}, {expected}, 15, 1e-4f});
    }
  }
}

struct ConvCase {
  Shape x, w;
  I strides, pads, dilations;
  std::int64_t group;
  bool bias;
};

// Convolution by the definition: every output is a sum over its window, zeros outside.
Tensor naive_conv(const Tensor& x, const Tensor& w, const Tensor* b, const ConvCase& c) {
  bool two = x.rank() == 4;
  std::int64_t n = x.shape()[0], ch = x.shape()[1], ih = two ? x.shape()[2] : 1, iw = x.shape().back();
  std::int64_t m = w.shape()[0], cg = w.shape()[1], kh = two ? w.shape()[2] : 1, kw = w.shape().back();
  std::size_t s = c.strides.size();
  std::int64_t sh = two ? c.strides[0] : 1, sw = c.strides.back(), dh = two ? c.dilations[0] : 1, dw = c.dilations.back();
  std::int64_t ph = two ? c.pads[0] : 0, pw = c.pads[s - 1], ph2 = two ? c.pads[2] : 0, pw2 = c.pads.back();
  std::int64_t oh = (ih + ph + ph2 - (kh - 1) * dh - 1) / sh + 1, ow = (iw + pw + pw2 - (kw - 1) * dw - 1) / sw + 1;
  Shape shape{n, m};
  if (two) shape.push_back(oh);
  shape.push_back(ow);
  Tensor out(DType::f32, shape);
  std::int64_t mg = m / c.group;
  (void)ch;
  for (std::int64_t b0 = 0; b0 < n; ++b0) {
    for (std::int64_t o = 0; o < m; ++o) {
      std::int64_t g = o / mg;
      for (std::int64_t y = 0; y < oh; ++y) {
        for (std::int64_t xx = 0; xx < ow; ++xx) {
          double sum = b ? b->values<float>()[o] : 0;
          for (std::int64_t cc = 0; cc < cg; ++cc) {
            for (std::int64_t i = 0; i < kh; ++i) {
              for (std::int64_t j = 0; j < kw; ++j) {
                std::int64_t yy = y * sh - ph + i * dh, xi = xx * sw - pw + j * dw;
                if (yy < 0 || yy >= ih || xi < 0 || xi >= iw) continue;
                std::int64_t channel = g * cg + cc;
                sum += x.values<float>()[((b0 * ch + channel) * ih + yy) * iw + xi] * w.values<float>()[((o * cg + cc) * kh + i) * kw + j];
              }
            }
          }
          out.values<float>()[((b0 * m + o) * oh + y) * ow + xx] = static_cast<float>(sum);
        }
      }
    }
  }
  return out;
}

TEST(ConvOps, OneAndTwoDimensionsWithStridesPaddingDilationAndGroups) {
  std::vector<ConvCase> cases = {
      {{2, 1, 40}, {6, 1, 8}, {4}, {0, 0}, {1}, 1, true},               // a filter bank over raw samples
      {{1, 4, 17}, {8, 2, 3}, {2}, {1, 2}, {2}, 2, false},
      {{3, 6, 10}, {6, 1, 5}, {1}, {2, 2}, {1}, 6, true},               // depthwise
      {{1, 5, 9}, {7, 5, 1}, {1}, {0, 0}, {1}, 1, true},                // pointwise
      {{2, 3, 9, 8}, {4, 3, 3, 3}, {2, 1}, {1, 0, 1, 2}, {1, 2}, 1, true},
      {{1, 4, 7, 7}, {4, 2, 2, 3}, {1, 2}, {0, 1, 1, 0}, {2, 1}, 2, false},
      {{1, 4, 12, 11}, {8, 1, 3, 3}, {2, 2}, {1, 1, 1, 1}, {1, 1}, 4, true},   // depthwise, two maps a channel
      {{2, 3, 9, 13}, {3, 1, 5, 3}, {1, 3}, {2, 0, 1, 2}, {2, 1}, 3, false},  // depthwise, dilated
      {{1, 3, 5, 75}, {3, 1, 3, 3}, {2, 2}, {1, 1, 1, 1}, {1, 1}, 3, true},   // depthwise, rows wide enough for blocks
      {{1, 2, 4, 77}, {2, 1, 5, 5}, {1, 1}, {2, 2, 2, 2}, {1, 1}, 2, false},
      {{1, 32, 9, 11}, {13, 32, 3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}, 1, true}, // a product deeper than a pass
      // 3×3 depthwise maps at stride 1, which have rows of their own: blocks of 32 and a masked
      // tail; uneven padding and two maps a channel on rows narrower than a block; a kernel that
      // covers a single image row, or none (its outputs are the bias alone).
      {{1, 3, 7, 70}, {3, 1, 3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}, 3, true},
      {{2, 2, 5, 13}, {4, 1, 3, 3}, {1, 1}, {0, 2, 2, 0}, {1, 1}, 2, false},
      {{1, 1, 2, 5}, {1, 1, 3, 3}, {1, 1}, {3, 1, 3, 1}, {1, 1}, 1, true},
  };
  unsigned seed = 80;
  for (const ConvCase& c : cases) {
    Tensor x = random_tensor(c.x, -1, 1, seed++), w = random_tensor(c.w, -1, 1, seed++), b = random_tensor({c.w[0]}, -1, 1, seed++);
    std::vector<std::optional<Tensor>> inputs{x, w};
    if (c.bias) inputs.emplace_back(b);
    check_op({"Conv " + shape_text(c.x) + " " + shape_text(c.w) + " group " + std::to_string(c.group), "Conv", inputs,
              {{"strides", c.strides}, {"pads", c.pads}, {"dilations", c.dilations}, {"group", c.group}},
              {naive_conv(x, w, c.bias ? &b : nullptr, c)}, 15, 1e-4f});
  }
  // SAME_UPPER pads so that the output is ceil(input / stride).
  Tensor x = random_tensor({1, 2, 11}, -1, 1, 90), w = random_tensor({3, 2, 4}, -1, 1, 91);
  ConvCase same{{1, 2, 11}, {3, 2, 4}, {2}, {1, 2}, {1}, 1, false};
  check_op({"Conv SAME_UPPER", "Conv", {x, w}, {{"strides", I{2}}, {"auto_pad", std::string("SAME_UPPER")}},
            {naive_conv(x, w, nullptr, same)}, 15, 1e-4f});
}

// A convolution with a batch normalisation and an activation after it runs as one step, with the
// results of the three operators.
TEST(ConvOps, NormalisationAndActivationFoldIntoTheConvolution) {
  struct FusedCase {
    std::string op;
    std::vector<std::pair<std::string, testing::AttrValue>> attributes;
    std::vector<float> bounds;  // Clip's bound inputs
    std::int64_t opset = 15;
    float (*reference)(double);
  };
  const std::vector<FusedCase> activations = {
      {"Relu", {}, {}, 15, [](double v) { return static_cast<float>(std::max(v, 0.0)); }},
      {"LeakyRelu", {{"alpha", 0.1f}}, {}, 15, [](double v) { return static_cast<float>(v < 0 ? 0.1 * v : v); }},
      {"HardSigmoid", {{"alpha", 0.3f}, {"beta", 0.4f}}, {}, 15,
       [](double v) { return static_cast<float>(std::clamp(0.3 * v + 0.4, 0.0, 1.0)); }},
      {"HardSwish", {}, {}, 15, [](double v) { return static_cast<float>(v * std::clamp(v / 6 + 0.5, 0.0, 1.0)); }},
      {"Sigmoid", {}, {}, 15, [](double v) { return static_cast<float>(1 / (1 + std::exp(-v))); }},
      {"Clip", {}, {-0.5f, 0.75f}, 15, [](double v) { return static_cast<float>(std::clamp(v, -0.5, 0.75)); }},
      {"Clip", {{"min", -0.25f}, {"max", 0.5f}}, {}, 10, [](double v) { return static_cast<float>(std::clamp(v, -0.25, 0.5)); }},
  };
  unsigned seed = 300;
  for (const FusedCase& a : activations) {
    for (const std::int64_t group : {std::int64_t{1}, std::int64_t{4}}) {
      for (const bool norm : {false, true}) {
        SCOPED_TRACE(a.op + " opset " + std::to_string(a.opset) + " group " + std::to_string(group) + (norm ? " after a norm" : ""));
        const ConvCase c{{1, 4, 9, 10}, {8, 4 / group, 3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}, group, true};
        Tensor x = random_tensor(c.x, -1, 1, seed++), w = random_tensor(c.w, -1, 1, seed++), b = random_tensor({8}, -1, 1, seed++);
        Tensor scale = random_tensor({8}, 0.5f, 2, seed++), shift = random_tensor({8}, -1, 1, seed++),
               mean = random_tensor({8}, -1, 1, seed++), var = random_tensor({8}, 0.1f, 2, seed++);
        testing::GraphBuilder g(a.opset);
        g.input("x", DType::f32, {1, 4, 9, 10});
        g.initializer("w", w).initializer("b", b);
        auto& conv = g.node("Conv", {"x", "w", "b"}, {"conv"});
        testing::set_attr(conv, "pads", c.pads);
        testing::set_attr(conv, "group", group);
        std::string last = "conv";
        if (norm) {
          g.initializer("scale", scale).initializer("shift", shift).initializer("mean", mean).initializer("var", var);
          testing::set_attr(g.node("BatchNormalization", {"conv", "scale", "shift", "mean", "var"}, {"norm"}), "epsilon", 1e-3f);
          last = "norm";
        }
        std::vector<std::string> inputs{last};
        for (std::size_t i = 0; i < a.bounds.size(); ++i) {
          inputs.push_back("bound" + std::to_string(i));
          g.initializer(inputs.back(), Tensor::from<float>({}, {a.bounds[i]}));
        }
        auto& act = g.node(a.op, inputs, {"y"});
        for (const auto& [key, value] : a.attributes) testing::set_attr(act, key, value);
        g.output("y", DType::f32);

        Tensor expected = naive_conv(x, w, &b, c);
        auto values = expected.values<float>();
        for (std::size_t i = 0; i < values.size(); ++i) {
          const std::size_t m = i / 90;
          double v = values[i];
          if (norm) v = (v - mean.values<float>()[m]) / std::sqrt(var.values<float>()[m] + 1e-3) * scale.values<float>()[m] + shift.values<float>()[m];
          values[i] = a.reference(v);
        }
        auto model = Model::from_bytes(g.bytes());
        ASSERT_TRUE(model) << model.error().alternate();
        auto plan = model->plan();
        ASSERT_TRUE(plan) << plan.error().alternate();
        EXPECT_EQ(plan->step_count(), 1u);
        auto out = plan->run(std::vector<Tensor>{x});
        ASSERT_TRUE(out) << out.error().alternate();
        testing::expect_close((*out)[0], expected, 1e-4f);
      }
    }
  }
}

// A convolution whose result is read elsewhere as well keeps it: nothing is folded.
TEST(ConvOps, AConvolutionReadTwiceKeepsItsOwnResult) {
  ConvCase c{{1, 2, 6, 6}, {3, 2, 3, 3}, {1, 1}, {0, 0, 0, 0}, {1, 1}, 1, false};
  Tensor x = random_tensor(c.x, -1, 1, 400), w = random_tensor(c.w, -1, 1, 401);
  testing::GraphBuilder g;
  g.input("x", DType::f32, {1, 2, 6, 6});
  g.initializer("w", w);
  g.node("Conv", {"x", "w"}, {"conv"});
  g.node("Relu", {"conv"}, {"y"});
  g.output("conv", DType::f32).output("y", DType::f32);
  auto plan = Model::from_bytes(g.bytes())->plan();
  ASSERT_TRUE(plan) << plan.error().alternate();
  EXPECT_EQ(plan->step_count(), 2u);
  auto out = plan->run(std::vector<Tensor>{x});
  ASSERT_TRUE(out) << out.error().alternate();
  Tensor conv = naive_conv(x, w, nullptr, c), relu = conv;
  for (auto& v : relu.values<float>()) v = std::max(v, 0.0f);
  testing::expect_close((*out)[0], conv, 1e-4f);
  testing::expect_close((*out)[1], relu, 1e-4f);
}

// A 2×2 max pool of stride 2 by the definition, where NaN wins.
Tensor naive_max_pool(const Tensor& x) {
  const std::int64_t planes = x.shape()[0] * x.shape()[1], ih = x.shape()[2], iw = x.shape()[3];
  Tensor out(DType::f32, {x.shape()[0], x.shape()[1], ih / 2, iw / 2});
  auto to = out.values<float>();
  auto from = x.values<float>();
  for (std::int64_t p = 0; p < planes; ++p) {
    for (std::int64_t y = 0; y < ih / 2; ++y) {
      for (std::int64_t xx = 0; xx < iw / 2; ++xx) {
        float v = -INFINITY;
        for (std::int64_t i = 0; i < 4; ++i) {
          const float w = from[static_cast<std::size_t>((p * ih + 2 * y + i / 2) * iw + 2 * xx + i % 2)];
          v = w > v || std::isnan(w) ? w : v;
        }
        to[static_cast<std::size_t>((p * (ih / 2) + y) * (iw / 2) + xx)] = v;
      }
    }
  }
  return out;
}

// A 1×1 convolution or a 2×2 max pool that alone reads a convolution is merged into it and reads
// it band by band: the merged step gives what the two steps give when the first's result is kept
// (read as an output as well, it cannot be merged), and what the definition gives, on one thread
// and on a pool. The shapes reach several bands with a short last one (rows of 161 and 97
// floats), odd sizes (a pool leaves the last row and column out), stride 2, groups, the unfolded
// and the depthwise forms of the first, a batch of two, and layers too small to share out in bands.
TEST(ConvOps, AMergedConvolutionOrPoolGivesThePlainResults) {
  struct MergedCase {
    std::string name;
    ConvCase first;
    std::int64_t maps;             // of the 1×1 convolution; 0: a 2×2 max pool of stride 2
    const char* first_activation;  // after each convolution, or none
    const char* activation;
    bool bias;
  };
  const std::vector<MergedCase> cases = {
      {"depthwise 3×3", {{1, 64, 37, 161}, {64, 1, 3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}, 64, true}, 48, "Relu", "Relu", true},
      {"depthwise 3×3 stride 2", {{2, 16, 39, 97}, {16, 1, 3, 3}, {2, 2}, {1, 1, 1, 1}, {1, 1}, 16, false}, 24, "HardSwish", nullptr, false},
      {"depthwise 5×5 two maps a channel", {{1, 8, 21, 33}, {16, 1, 5, 5}, {1, 1}, {2, 2, 2, 2}, {1, 1}, 8, true}, 7, nullptr, "Relu", true},
      {"stem 3×3 stride 2", {{1, 3, 65, 161}, {16, 3, 3, 3}, {2, 2}, {1, 1, 1, 1}, {1, 1}, 1, true}, 16, "Relu", "Sigmoid", true},
      {"grouped 3×3", {{1, 8, 19, 45}, {12, 4, 3, 3}, {1, 2}, {0, 1, 1, 0}, {1, 1}, 2, false}, 9, "Relu", nullptr, true},
      {"1×1 into 1×1", {{1, 5, 17, 23}, {6, 5, 1, 1}, {1, 1}, {0, 0, 0, 0}, {1, 1}, 1, true}, 3, nullptr, nullptr, false},
      // Too few rows to give every thread of the pool bands of its own: the steps run in turn.
      {"depthwise 5×5, few rows", {{1, 32, 3, 45}, {32, 1, 5, 5}, {1, 1}, {2, 2, 2, 2}, {1, 1}, 32, true}, 64, "Relu", "Sigmoid", true},
      {"depthwise 3×3, few rows, pool", {{1, 16, 5, 31}, {16, 1, 3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}, 16, true}, 0, "Relu", nullptr, false},
      {"depthwise 3×3, pool", {{1, 64, 37, 161}, {64, 1, 3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}, 64, true}, 0, "Relu", nullptr, false},
      {"stem 3×3 stride 2, pool", {{2, 3, 41, 63}, {16, 3, 3, 3}, {2, 2}, {1, 1, 1, 1}, {1, 1}, 1, true}, 0, "HardSwish", nullptr, false},
      {"grouped 3×3, pool", {{1, 8, 20, 46}, {12, 4, 3, 3}, {1, 1}, {1, 1, 1, 1}, {1, 1}, 2, false}, 0, nullptr, nullptr, false},
  };
  const auto activate = [](const char* op, Tensor t) {
    if (!op) return t;
    for (auto& v : t.values<float>()) {
      const double x = v;
      if (std::string_view(op) == "Relu") v = static_cast<float>(std::max(x, 0.0));
      if (std::string_view(op) == "HardSwish") v = static_cast<float>(x * std::clamp(x / 6 + 0.5, 0.0, 1.0));
      if (std::string_view(op) == "Sigmoid") v = static_cast<float>(1 / (1 + std::exp(-x)));
    }
    return t;
  };
  const auto pool = Executor::pool("merged-test", 3);
  ASSERT_TRUE(pool) << pool.error().alternate();
  unsigned seed = 500;
  for (const MergedCase& m : cases) {
    SCOPED_TRACE(m.name);
    const ConvCase& c = m.first;
    Tensor x = random_tensor(c.x, -1, 1, seed++), w = random_tensor(c.w, -1, 1, seed++), b = random_tensor({c.w[0]}, -1, 1, seed++);
    // A NaN in the image spreads to its windows, which a pool keeps.
    if (m.maps == 0) x.values<float>()[x.size() / 3] = NAN;
    Tensor v = random_tensor({std::max<std::int64_t>(m.maps, 1), c.w[0], 1, 1}, -1, 1, seed++),
           vb = random_tensor({std::max<std::int64_t>(m.maps, 1)}, -1, 1, seed++);
    // The graph, with the first's result also an output (`keep`) or not.
    const auto plan = [&](bool keep) {
      testing::GraphBuilder g;
      g.input("x", DType::f32, {c.x.begin(), c.x.end()});
      g.initializer("w", w).initializer("b", b).initializer("v", v).initializer("vb", vb);
      auto& first = g.node("Conv", {"x", "w", "b"}, {"first"});
      testing::set_attr(first, "strides", c.strides);
      testing::set_attr(first, "pads", c.pads);
      testing::set_attr(first, "group", c.group);
      std::string last = "first";
      if (m.first_activation) g.node(m.first_activation, {"first"}, {last = "first_activated"});
      if (m.maps == 0) {
        auto& pool = g.node("MaxPool", {last}, {"merged"});
        testing::set_attr(pool, "kernel_shape", I{2, 2});
        testing::set_attr(pool, "strides", I{2, 2});
      } else {
        g.node("Conv", m.bias ? std::vector<std::string>{last, "v", "vb"} : std::vector<std::string>{last, "v"}, {"merged"});
      }
      g.node(m.activation ? m.activation : "Identity", {"merged"}, {"y"});
      g.output("y", DType::f32);
      if (keep) g.output(last, DType::f32);
      auto model = Model::from_bytes(g.bytes());
      EXPECT_TRUE(model) << model.error().alternate();
      auto built = model->plan();
      EXPECT_TRUE(built) << built.error().alternate();
      return *built;
    };
    const Plan merged = plan(false), plain = plan(true);
    EXPECT_EQ(merged.step_count(), 1u);
    EXPECT_EQ(plain.step_count(), 2u);

    Tensor between = activate(m.first_activation, naive_conv(x, w, &b, c));
    const ConvCase one{between.shape(), {m.maps, c.w[0], 1, 1}, {1, 1}, {0, 0, 0, 0}, {1, 1}, 1, m.bias};
    Tensor expected = activate(m.activation, m.maps == 0 ? naive_max_pool(between) : naive_conv(between, v, m.bias ? &vb : nullptr, one));
    auto want = plain.run(std::vector<Tensor>{x});
    ASSERT_TRUE(want) << want.error().alternate();
    testing::expect_close((*want)[0], expected, 1e-4f);
    for (const Executor* executor : {static_cast<const Executor*>(nullptr), &*pool}) {
      SCOPED_TRACE(executor ? "on a pool" : "on one thread");
      auto got = executor ? merged.run(std::vector<Tensor>{x}, *executor) : merged.run(std::vector<Tensor>{x});
      ASSERT_TRUE(got) << got.error().alternate();
      testing::expect_close((*got)[0], (*want)[0], 1e-6f);
    }
  }
}

// LSTM by the equations, one step at a time, with gates in ONNX order (input, output, forget,
// cell).
struct LstmResult {
  Tensor y, h, c;
};
LstmResult naive_lstm(const Tensor& x, const Tensor& w, const Tensor& r, const Tensor& b, const Tensor& h0, const Tensor& c0) {
  std::int64_t steps = x.shape()[0], batch = x.shape()[1], in = x.shape()[2], hidden = r.shape()[2];
  std::vector<double> h(h0.values<float>().begin(), h0.values<float>().end());
  std::vector<double> c(c0.values<float>().begin(), c0.values<float>().end());
  Tensor y(DType::f32, {steps, 1, batch, hidden});
  auto sig = [](double v) { return 1 / (1 + std::exp(-v)); };
  for (std::int64_t t = 0; t < steps; ++t) {
    std::vector<double> next_h(h.size()), next_c(c.size());
    for (std::int64_t n = 0; n < batch; ++n) {
      for (std::int64_t j = 0; j < hidden; ++j) {
        double g[4];
        for (int q = 0; q < 4; ++q) {
          std::int64_t row = q * hidden + j;
          double s = b.values<float>()[row] + b.values<float>()[4 * hidden + row];
          for (std::int64_t p = 0; p < in; ++p) s += w.values<float>()[row * in + p] * x.values<float>()[(t * batch + n) * in + p];
          for (std::int64_t p = 0; p < hidden; ++p) s += r.values<float>()[row * hidden + p] * h[n * hidden + p];
          g[q] = s;
        }
        double cell = sig(g[2]) * c[n * hidden + j] + sig(g[0]) * std::tanh(g[3]);
        next_c[n * hidden + j] = cell;
        next_h[n * hidden + j] = sig(g[1]) * std::tanh(cell);
      }
    }
    h = next_h;
    c = next_c;
    for (std::size_t i = 0; i < h.size(); ++i) y.values<float>()[t * batch * hidden + i] = static_cast<float>(h[i]);
  }
  LstmResult result{y, Tensor(DType::f32, {1, batch, hidden}), Tensor(DType::f32, {1, batch, hidden})};
  for (std::size_t i = 0; i < h.size(); ++i) {
    result.h.values<float>()[i] = static_cast<float>(h[i]);
    result.c.values<float>()[i] = static_cast<float>(c[i]);
  }
  return result;
}

TEST(LstmOps, MatchesTheEquations) {
  for (std::int64_t batch : {1, 3}) {
    std::int64_t steps = 5, in = 6, hidden = 8;
    Tensor x = random_tensor({steps, batch, in}, -1, 1, 100), w = random_tensor({1, 4 * hidden, in}, -0.5f, 0.5f, 101),
           r = random_tensor({1, 4 * hidden, hidden}, -0.5f, 0.5f, 102), b = random_tensor({1, 8 * hidden}, -0.5f, 0.5f, 103),
           h0 = random_tensor({1, batch, hidden}, -1, 1, 104), c0 = random_tensor({1, batch, hidden}, -1, 1, 105);
    LstmResult want = naive_lstm(x, w, r, b, h0, c0);
    check_op({"LSTM batch " + std::to_string(batch), "LSTM", {x, w, r, b, std::nullopt, h0, c0}, {{"hidden_size", hidden}},
              {want.y, want.h, want.c}, 15, 1e-4f});
  }
}

// A recurrent model fed its own state one step per call must give what one long run gives.
TEST(LstmOps, StateCarriedAcrossCallsEqualsOneLongRun) {
  std::int64_t steps = 12, in = 4, hidden = 16;
  Tensor w = random_tensor({1, 4 * hidden, in}, -0.5f, 0.5f, 110), r = random_tensor({1, 4 * hidden, hidden}, -0.5f, 0.5f, 111),
         b = random_tensor({1, 8 * hidden}, -0.5f, 0.5f, 112);
  auto plan_for = [&](Dim length) {
    testing::GraphBuilder g;
    g.input("x", DType::f32, {length, 1, in});
    g.input("h", DType::f32, {1, 1, hidden});
    g.input("c", DType::f32, {1, 1, hidden});
    g.initializer("w", w).initializer("r", r).initializer("b", b);
    testing::set_attr(g.node("LSTM", {"x", "w", "r", "b", "", "h", "c"}, {"y", "yh", "yc"}), "hidden_size", hidden);
    g.output("y", DType::f32).output("yh", DType::f32).output("yc", DType::f32);
    auto model = Model::from_bytes(g.bytes());
    EXPECT_TRUE(model);
    auto plan = model->plan();
    EXPECT_TRUE(plan) << plan.error().alternate();
    return *plan;
  };
  Tensor x = random_tensor({steps, 1, in}, -1, 1, 113);
  Tensor zeros(DType::f32, {1, 1, hidden});
  std::vector<Tensor> long_inputs{x, zeros, zeros};
  auto whole = plan_for(Dim::symbol("time")).run(long_inputs);
  ASSERT_TRUE(whole);

  RunState step(plan_for(1));
  Tensor h = zeros, c = zeros;
  for (std::int64_t t = 0; t < steps; ++t) {
    Tensor xt = Tensor::from<float>({1, 1, in}, x.values<float>().subspan(t * in, in));
    std::vector<Tensor> inputs{xt, h, c};
    auto out = step.run(inputs);
    ASSERT_TRUE(out);
    for (std::int64_t j = 0; j < hidden; ++j) {
      EXPECT_NEAR((*out)[0].values<float>()[j], (*whole)[0].values<float>()[t * hidden + j], 1e-5f);
    }
    h = std::move((*out)[1]);
    c = std::move((*out)[2]);
  }
  testing::expect_close(h, (*whole)[1], 1e-5f);
  testing::expect_close(c, (*whole)[2], 1e-5f);
}

}  // namespace
}  // namespace infer
