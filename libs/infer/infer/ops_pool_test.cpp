#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "infer/kernel_check.hpp"

namespace infer {
namespace pool_test {

using testing::check_op;
using testing::OpCase;
using testing::random_tensor;
using I = std::vector<std::int64_t>;

Tensor iota(Shape shape, float start = 1) {
  Tensor t(DType::f32, std::move(shape));
  float v = start;
  for (auto& x : t.values<float>()) x = v++;
  return t;
}

Tensor floats(Shape shape, std::vector<float> values) { return Tensor::from<float>(std::move(shape), values); }

// Activations, element by element from their formulas.
TEST(ActivationOps, MatchTheirFormulas) {
  Tensor x = random_tensor({2, 3, 4, 5}, -6, 6, 7);
  auto map = [&](const std::function<double(double)>& f) {
    Tensor out(DType::f32, x.shape());
    for (std::size_t i = 0; i < x.size(); ++i) out.values<float>()[i] = static_cast<float>(f(x.values<float>()[i]));
    return out;
  };
  auto relu6 = [](double v) { return std::min(6.0, std::max(0.0, v)); };
  check_op({"HardSigmoid default", "HardSigmoid", {x}, {}, {map([](double v) { return std::clamp(0.2 * v + 0.5, 0.0, 1.0); })}});
  check_op({"HardSigmoid paddle", "HardSigmoid", {x}, {{"alpha", 1.0f / 6}, {"beta", 0.5f}},
            {map([&](double v) { return relu6(v + 3) / 6; })}});
  check_op({"HardSwish", "HardSwish", {x}, {}, {map([&](double v) { return v * relu6(v + 3) / 6; })}, 14});

  // PRelu: one slope per channel (shape [C,1,1]), one for all, and one per element.
  Tensor per_channel = random_tensor({3, 1, 1}, 0, 1, 8);
  Tensor prelu_c(DType::f32, x.shape());
  for (std::size_t i = 0; i < x.size(); ++i) {
    float v = x.values<float>()[i];
    float s = per_channel.values<float>()[(i / 20) % 3];
    prelu_c.values<float>()[i] = v < 0 ? v * s : v;
  }
  check_op({"PRelu per channel", "PRelu", {x, per_channel}, {}, {prelu_c}});
  check_op({"PRelu scalar", "PRelu", {x, floats({1}, {0.25f})}, {}, {map([](double v) { return v < 0 ? v * 0.25 : v; })}});
}

// Pools by the definition: every window position over a copy of the input with its padding
// written out, pad cells marked absent.
struct PoolSpec {
  I kernel, strides, pads;
  I dilations{1, 1};
};
Tensor naive_pool(const Tensor& x, const PoolSpec& s, bool max, bool include_pad) {
  std::int64_t n = x.shape()[0], c = x.shape()[1], h = x.shape()[2], w = x.shape()[3];
  std::int64_t ph = h + s.pads[0] + s.pads[2], pw = w + s.pads[1] + s.pads[3];
  std::vector<std::optional<float>> padded(static_cast<std::size_t>(n * c * ph * pw));
  for (std::int64_t p = 0; p < n * c; ++p) {
    for (std::int64_t y = 0; y < h; ++y) {
      for (std::int64_t xx = 0; xx < w; ++xx) padded[(p * ph + y + s.pads[0]) * pw + xx + s.pads[1]] = x.values<float>()[(p * h + y) * w + xx];
    }
  }
  std::int64_t sh = (s.kernel[0] - 1) * s.dilations[0] + 1, sw = (s.kernel[1] - 1) * s.dilations[1] + 1;
  std::int64_t oh = (ph - sh) / s.strides[0] + 1, ow = (pw - sw) / s.strides[1] + 1;
  Tensor out(DType::f32, {n, c, oh, ow});
  for (std::int64_t p = 0; p < n * c; ++p) {
    for (std::int64_t i = 0; i < oh; ++i) {
      for (std::int64_t j = 0; j < ow; ++j) {
        double best = -INFINITY, sum = 0;
        int count = 0;
        for (std::int64_t a = 0; a < s.kernel[0]; ++a) {
          for (std::int64_t b = 0; b < s.kernel[1]; ++b) {
            auto v = padded[(p * ph + i * s.strides[0] + a * s.dilations[0]) * pw + j * s.strides[1] + b * s.dilations[1]];
            if (v) {
              best = std::max(best, double(*v));
              sum += *v;
              ++count;
            } else if (include_pad) {
              ++count;
            }
          }
        }
        out.values<float>()[(p * oh + i) * ow + j] = static_cast<float>(max ? best : sum / count);
      }
    }
  }
  return out;
}

TEST(PoolOps, MatchTheDefinition) {
  const std::vector<PoolSpec> specs = {
      {{2, 2}, {2, 2}, {0, 0, 0, 0}},
      {{3, 3}, {1, 1}, {1, 1, 1, 1}},
      {{3, 3}, {2, 2}, {1, 0, 1, 2}},
      {{3, 2}, {3, 2}, {0, 0, 0, 0}},
      {{2, 2}, {1, 1}, {0, 0, 0, 0}, {2, 2}},
  };
  unsigned seed = 20;
  for (const PoolSpec& s : specs) {
    Tensor x = random_tensor({2, 3, 9, 10}, -1, 1, seed++);
    std::string label = shape_text(s.kernel) + " stride " + shape_text(s.strides) + " pads " + shape_text(s.pads);
    std::vector<std::pair<std::string, testing::AttrValue>> attrs = {
        {"kernel_shape", s.kernel}, {"strides", s.strides}, {"pads", s.pads}, {"dilations", s.dilations}};
    check_op({"MaxPool " + label, "MaxPool", {x}, attrs, {naive_pool(x, s, true, false)}});
    if (s.dilations != I{1, 1}) continue;
    attrs.pop_back();
    check_op({"AveragePool " + label, "AveragePool", {x}, attrs, {naive_pool(x, s, false, false)}});
    attrs.emplace_back("count_include_pad", std::int64_t{1});
    check_op({"AveragePool with pads " + label, "AveragePool", {x}, attrs, {naive_pool(x, s, false, true)}});
  }
}

// The operator documentation's ceil_mode and auto_pad examples.
TEST(PoolOps, CeilModeAndSamePaddingGiveTheDocumentedValues) {
  Tensor x = iota({1, 1, 4, 4});
  std::vector<std::pair<std::string, testing::AttrValue>> ceil = {
      {"kernel_shape", I{3, 3}}, {"strides", I{2, 2}}, {"ceil_mode", std::int64_t{1}}};
  check_op({"MaxPool ceil", "MaxPool", {x}, ceil, {floats({1, 1, 2, 2}, {11, 12, 15, 16})}});
  check_op({"AveragePool ceil", "AveragePool", {x}, ceil, {floats({1, 1, 2, 2}, {6, 7.5f, 12, 13.5f})}});
  Tensor y = iota({1, 1, 5, 5});
  check_op({"MaxPool same upper", "MaxPool", {y}, {{"kernel_shape", I{3, 3}}, {"strides", I{2, 2}}, {"auto_pad", std::string("SAME_UPPER")}},
            {floats({1, 1, 3, 3}, {7, 9, 10, 17, 19, 20, 22, 24, 25})}});
  check_op({"AveragePool same lower", "AveragePool", {iota({1, 1, 2, 2})},
            {{"kernel_shape", I{2, 2}}, {"auto_pad", std::string("SAME_LOWER")}}, {floats({1, 1, 2, 2}, {1, 1.5f, 2, 2.5f})}});
}

TEST(PoolOps, GlobalAveragePoolIsThePlaneMean) {
  Tensor x = random_tensor({2, 5, 7, 9}, -1, 3, 30);
  Tensor want(DType::f32, {2, 5, 1, 1});
  for (std::size_t p = 0; p < 10; ++p) {
    double sum = 0;
    for (std::size_t i = 0; i < 63; ++i) sum += x.values<float>()[p * 63 + i];
    want.values<float>()[p] = static_cast<float>(sum / 63);
  }
  check_op({"GlobalAveragePool", "GlobalAveragePool", {x}, {}, {want}});
}

// Transposed convolution by its definition: every input value scatters the weighted kernel.
struct TransposeSpec {
  I strides, pads, output_padding, dilations;
  std::int64_t group = 1;
};
Tensor naive_conv_transpose(const Tensor& x, const Tensor& w, const Tensor* bias, const TransposeSpec& s) {
  std::int64_t n = x.shape()[0], c = x.shape()[1], ih = x.shape()[2], iw = x.shape()[3];
  std::int64_t mg = w.shape()[1], kh = w.shape()[2], kw = w.shape()[3], g = s.group, cg = c / g;
  std::int64_t oh = s.strides[0] * (ih - 1) + s.output_padding[0] + (kh - 1) * s.dilations[0] + 1 - s.pads[0] - s.pads[2];
  std::int64_t ow = s.strides[1] * (iw - 1) + s.output_padding[1] + (kw - 1) * s.dilations[1] + 1 - s.pads[1] - s.pads[3];
  std::vector<double> acc(static_cast<std::size_t>(n * mg * g * oh * ow), 0.0);
  for (std::int64_t b = 0; b < n; ++b) {
    for (std::int64_t ci = 0; ci < c; ++ci) {
      std::int64_t gi = ci / cg;
      for (std::int64_t y = 0; y < ih; ++y) {
        for (std::int64_t xx = 0; xx < iw; ++xx) {
          double v = x.values<float>()[((b * c + ci) * ih + y) * iw + xx];
          for (std::int64_t m = 0; m < mg; ++m) {
            for (std::int64_t i = 0; i < kh; ++i) {
              for (std::int64_t j = 0; j < kw; ++j) {
                std::int64_t oy = y * s.strides[0] + i * s.dilations[0] - s.pads[0];
                std::int64_t ox = xx * s.strides[1] + j * s.dilations[1] - s.pads[1];
                if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
                acc[((b * mg * g + gi * mg + m) * oh + oy) * ow + ox] += v * w.values<float>()[((ci * mg + m) * kh + i) * kw + j];
              }
            }
          }
        }
      }
    }
  }
  Tensor out(DType::f32, {n, mg * g, oh, ow});
  for (std::size_t i = 0; i < acc.size(); ++i) {
    double b = bias ? bias->values<float>()[(i / static_cast<std::size_t>(oh * ow)) % static_cast<std::size_t>(mg * g)] : 0;
    out.values<float>()[i] = static_cast<float>(acc[i] + b);
  }
  return out;
}

TEST(ConvTransposeOp, MatchesTheScatterDefinition) {
  const std::vector<TransposeSpec> specs = {
      {{2, 2}, {0, 0, 0, 0}, {0, 0}, {1, 1}},     // the DB head's 2x upsampling
      {{1, 1}, {1, 1, 1, 1}, {0, 0}, {1, 1}},
      {{3, 2}, {1, 0, 2, 1}, {1, 1}, {1, 1}},
      {{2, 2}, {0, 0, 0, 0}, {0, 0}, {2, 1}, 2},  // grouped and dilated
  };
  unsigned seed = 50;
  for (const TransposeSpec& s : specs) {
    Tensor x = random_tensor({2, 4, 5, 6}, -1, 1, seed++);
    Tensor w = random_tensor({4, 3, 2, 3}, -1, 1, seed++);
    Tensor bias = random_tensor({3 * s.group}, -1, 1, seed++);
    std::string label = "stride " + shape_text(s.strides) + " pads " + shape_text(s.pads) + " group " + std::to_string(s.group);
    check_op({"ConvTranspose " + label, "ConvTranspose", {x, w, bias},
              {{"strides", s.strides}, {"pads", s.pads}, {"output_padding", s.output_padding}, {"dilations", s.dilations}, {"group", s.group}},
              {naive_conv_transpose(x, w, &bias, s)}, 15, 1e-4f});
  }
  // output_shape fixes the padding: 2·(5-1)+2 = 10 less 1 asked away, taken from the end (SAME_UPPER).
  Tensor x = random_tensor({1, 4, 5, 5}, -1, 1, 60), w = random_tensor({4, 2, 2, 2}, -1, 1, 61);
  Tensor full = naive_conv_transpose(x, w, nullptr, {{2, 2}, {0, 0, 0, 0}, {0, 0}, {1, 1}});
  Tensor cut(DType::f32, {1, 2, 9, 9});
  for (std::int64_t m = 0; m < 2; ++m) {
    for (std::int64_t y = 0; y < 9; ++y) {
      for (std::int64_t xx = 0; xx < 9; ++xx) cut.values<float>()[(m * 9 + y) * 9 + xx] = full.values<float>()[(m * 10 + y) * 10 + xx];
    }
  }
  check_op({"ConvTranspose output_shape", "ConvTranspose", {x, w}, {{"strides", I{2, 2}}, {"output_shape", I{9, 9}}, {"auto_pad", std::string("SAME_UPPER")}},
            {cut}, 15, 1e-4f});
}

// Resize against the operator documentation's examples and, for integer scales, against a copy
// of each element into its block.
TEST(ResizeOp, GivesTheDocumentedValues) {
  Tensor empty(DType::f32, {0});
  Tensor x = floats({1, 1, 2, 2}, {1, 2, 3, 4});
  Tensor wide = floats({1, 1, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
  auto scales = [](std::vector<float> v) { return floats({4}, std::move(v)); };
  using A = std::vector<std::pair<std::string, testing::AttrValue>>;
  struct Case {
    std::string name;
    Tensor input;
    std::optional<Tensor> scale, size;
    A attrs;
    Tensor want;
  };
  std::vector<Case> cases;
  cases.push_back({"nearest up 2x3", x, scales({1, 1, 2, 3}), std::nullopt, {{"mode", std::string("nearest")}},
                   floats({1, 1, 4, 6}, {1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 3, 3, 3, 4, 4, 4})});
  cases.push_back({"nearest down 0.6", wide, scales({1, 1, 0.6f, 0.6f}), std::nullopt, {{"mode", std::string("nearest")}},
                   floats({1, 1, 1, 2}, {1, 3})});
  cases.push_back({"linear up 2", x, scales({1, 1, 2, 2}), std::nullopt, {{"mode", std::string("linear")}},
                   floats({1, 1, 4, 4}, {1, 1.25f, 1.75f, 2, 1.5f, 1.75f, 2.25f, 2.5f, 2.5f, 2.75f, 3.25f, 3.5f, 3, 3.25f, 3.75f, 4})});
  cases.push_back({"linear align corners", x, scales({1, 1, 2, 2}), std::nullopt,
                   {{"mode", std::string("linear")}, {"coordinate_transformation_mode", std::string("align_corners")}},
                   floats({1, 1, 4, 4}, {1, 4.f / 3, 5.f / 3, 2, 5.f / 3, 2, 7.f / 3, 8.f / 3, 7.f / 3, 8.f / 3, 3, 10.f / 3, 3, 10.f / 3, 11.f / 3, 4})});
  cases.push_back({"linear down 0.6", wide, scales({1, 1, 0.6f, 0.6f}), std::nullopt, {{"mode", std::string("linear")}},
                   floats({1, 1, 1, 2}, {2.6666665f, 4.3333331f})});
  cases.push_back({"nearest sizes asymmetric floor", wide, std::nullopt, Tensor::from<std::int64_t>({4}, {1, 1, 1, 3}),
                   {{"coordinate_transformation_mode", std::string("asymmetric")}, {"nearest_mode", std::string("floor")}},
                   floats({1, 1, 1, 3}, {1, 2, 3})});
  // Integer upsampling by nearest copies each element into its block.
  Tensor big = random_tensor({2, 3, 5, 7}, -1, 1, 70);
  Tensor blocks(DType::f32, {2, 3, 10, 21});
  for (std::int64_t p = 0; p < 6; ++p) {
    for (std::int64_t y = 0; y < 10; ++y) {
      for (std::int64_t xx = 0; xx < 21; ++xx) blocks.values<float>()[(p * 10 + y) * 21 + xx] = big.values<float>()[(p * 5 + y / 2) * 7 + xx / 3];
    }
  }
  cases.push_back({"nearest blocks", big, scales({1, 1, 2, 3}), std::nullopt,
                   {{"mode", std::string("nearest")}, {"coordinate_transformation_mode", std::string("asymmetric")}, {"nearest_mode", std::string("floor")}},
                   blocks});
  for (const Case& c : cases) {
    std::vector<std::optional<Tensor>> inputs = {c.input, empty, c.scale ? *c.scale : empty};
    if (c.size) inputs.push_back(*c.size);
    check_op({"Resize " + c.name, "Resize", inputs, c.attrs, {c.want}, 13, 1e-5f});
  }
}

// Resize before opset 11 and Upsample read (x, scales), map output to input as x / scale and
// round nearest down when enlarging and up when shrinking.
TEST(ResizeOp, OldFormsGiveTheirDocumentedValues) {
  Tensor x = floats({1, 1, 2, 2}, {1, 2, 3, 4});
  Tensor up23 = floats({4}, {1, 1, 2, 3}), up22 = floats({4}, {1, 1, 2, 2});
  Tensor blocks = floats({1, 1, 4, 6}, {1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 3, 3, 3, 4, 4, 4});
  Tensor linear = floats({1, 1, 4, 4}, {1, 1.5f, 2, 2, 2, 2.5f, 3, 3, 3, 3.5f, 4, 4, 3, 3.5f, 4, 4});
  Tensor down = floats({1, 1, 1, 2}, {1, 3});
  Tensor wide = floats({1, 1, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
  for (std::int64_t opset : {9, 10}) {
    std::string at = " at opset " + std::to_string(opset);
    const char* op = opset == 9 ? "Upsample" : "Resize";
    check_op({std::string(op) + " nearest" + at, op, {x, up23}, {}, {blocks}, opset});
    check_op({std::string(op) + " linear" + at, op, {x, up22}, {{"mode", std::string("linear")}}, {linear}, opset});
    check_op({std::string(op) + " shrinking" + at, op, {wide, floats({4}, {1, 1, 0.6f, 0.6f})}, {}, {down}, opset});
  }
  check_op({"Upsample bilinear", "Upsample", {x, up22}, {{"mode", std::string("bilinear")}}, {linear}, 9});
}

// What the engine cannot do is refused when the model loads, naming the node, its operator and
// the opset, never in the middle of a run.
TEST(ResizeOp, RefusesAtLoadWhatItCannotDo) {
  struct Case {
    std::int64_t opset;
    const char* op;
    std::vector<std::string> inputs;
    const char* mode;
    const char* expected;
  };
  const Case cases[] = {
      {13, "Resize", {"x", "roi", "scales"}, "cubic", "node `up` (Resize) at opset 13: Resize mode \"cubic\" is not supported"},
      {10, "Resize", {"x", "scales"}, "cubic", "node `up` (Resize) at opset 10: Resize mode \"cubic\" is not supported"},
      {9, "Upsample", {"x"}, "nearest", "node `up` (Upsample) at opset 9"},
  };
  for (const Case& c : cases) {
    testing::GraphBuilder g(c.opset);
    g.input("x", DType::f32, {1, 1, Dim::symbol("h"), 2});
    g.initializer("roi", Tensor(DType::f32, {0}));
    g.initializer("scales", Tensor::from<float>({4}, {1, 1, 2, 2}));
    auto& node = g.node(c.op, c.inputs, {"y"});
    node.set_name("up");
    testing::set_attr(node, "mode", std::string(c.mode));
    g.output("y", DType::f32);
    auto model = Model::from_bytes(g.bytes());
    ASSERT_FALSE(model) << c.expected;
    EXPECT_NE(model.error().alternate().find(c.expected), std::string::npos) << model.error().alternate();
  }
}

}  // namespace pool_test
}  // namespace infer

namespace infer {
namespace pool_test {

// Opsets 9 and 10 give Slice's, Pad's and Clip's parameters as attributes; int32 constants are
// read as int64.
TEST(OldOpsets, AttributeFormsGiveTheSameResults) {
  Tensor x = iota({2, 5});
  check_op({"Slice attributes", "Slice", {x}, {{"starts", I{0, 1}}, {"ends", I{1, 100}}, {"axes", I{0, 1}}},
            {floats({1, 4}, {2, 3, 4, 5})}, 9});
  check_op({"Pad attributes", "Pad", {floats({1, 2}, {1, 2})}, {{"pads", I{0, 1, 1, 0}}, {"value", 7.0f}},
            {floats({2, 3}, {7, 1, 2, 7, 7, 7})}, 10});
  check_op({"Clip attributes", "Clip", {floats({4}, {-2, 0.5f, 3, 9})}, {{"min", 0.0f}, {"max", 6.0f}},
            {floats({4}, {0, 0.5f, 3, 6})}, 9});

  testing::GraphBuilder g(9);
  g.input("x", DType::f32, {2});
  onnx::TensorProto index;
  index.set_name("index");
  index.set_data_type(onnx::TensorProto::INT32);
  index.add_dims(1);
  index.add_int32_data(1);
  *g.proto().mutable_graph()->add_initializer() = index;
  g.node("Gather", {"x", "index"}, {"y"});
  g.output("y", DType::f32);
  auto model = Model::from_bytes(g.bytes());
  ASSERT_TRUE(model) << model.error().alternate();
  auto plan = model->plan();
  ASSERT_TRUE(plan) << plan.error().alternate();
  Tensor in = floats({2}, {4, 5});
  auto out = plan->run(std::span<const Tensor>(&in, 1));
  ASSERT_TRUE(out) << out.error().alternate();
  EXPECT_EQ((*out)[0].values<float>()[0], 5.0f);
}

// The kernels split their work over a pool's threads; the result must not depend on it.
TEST(PoolOps, RunTheSameOnAPool) {
  auto pool = Executor::pool("infer-test", 3);
  ASSERT_TRUE(pool);
  testing::GraphBuilder g(14);
  g.input("x0", DType::f32, {1, 4, 33, 47});
  // A depthwise and a strided, padded convolution in front (their work is split by bands).
  g.initializer("dw", random_tensor({4, 1, 3, 3}, -1, 1, 88)).initializer("sw", random_tensor({4, 4, 3, 3}, -1, 1, 89));
  auto& dw = g.node("Conv", {"x0", "dw"}, {"x1"});
  testing::set_attr(dw, "group", std::int64_t{4});
  testing::set_attr(dw, "pads", I{1, 1, 1, 1});
  auto& st = g.node("Conv", {"x1", "sw"}, {"x2"});
  testing::set_attr(st, "strides", I{2, 2});
  testing::set_attr(st, "pads", I{1, 2, 0, 1});
  testing::set_attr(st, "dilations", I{1, 2});
  g.node("Relu", {"x2"}, {"x"});
  g.initializer("w", random_tensor({4, 3, 2, 2}, -1, 1, 90));
  auto& up = g.node("ConvTranspose", {"x", "w"}, {"up"});
  testing::set_attr(up, "strides", I{2, 2});
  auto& mp = g.node("MaxPool", {"up"}, {"mp"});
  testing::set_attr(mp, "kernel_shape", I{3, 3});
  testing::set_attr(mp, "pads", I{1, 1, 1, 1});
  auto& ap = g.node("AveragePool", {"mp"}, {"ap"});
  testing::set_attr(ap, "kernel_shape", I{2, 2});
  testing::set_attr(ap, "strides", I{2, 2});
  g.initializer("roi", Tensor(DType::f32, {0})).initializer("scales", Tensor::from<float>({4}, {1, 1, 1.5f, 2}));
  auto& rs = g.node("Resize", {"ap", "roi", "scales"}, {"rs"});
  testing::set_attr(rs, "mode", std::string("linear"));
  g.node("HardSwish", {"rs"}, {"y"});
  g.node("GlobalAveragePool", {"y"}, {"g"});
  g.output("y", DType::f32).output("g", DType::f32);
  auto model = Model::from_bytes(g.bytes());
  ASSERT_TRUE(model);
  auto plan = model->plan();
  ASSERT_TRUE(plan) << plan.error().alternate();
  Tensor x = random_tensor({1, 4, 33, 47}, -1, 1, 91);
  auto alone = plan->run(std::span<const Tensor>(&x, 1));
  auto pooled = plan->run(std::span<const Tensor>(&x, 1), *pool);
  ASSERT_TRUE(alone && pooled);
  for (std::size_t i = 0; i < alone->size(); ++i) testing::expect_close((*pooled)[i], (*alone)[i], 1e-6f);

  // A fully connected layer on one row is cut along its depth on a pool.
  testing::GraphBuilder fc(14);
  fc.input("v", DType::f32, {1, 3000});
  fc.initializer("m", random_tensor({3000, 40}, -1, 1, 92));
  fc.node("MatMul", {"v", "m"}, {"y"});
  fc.output("y", DType::f32);
  auto fc_plan = Model::from_bytes(fc.bytes())->plan();
  ASSERT_TRUE(fc_plan);
  Tensor v = random_tensor({1, 3000}, -1, 1, 93);
  auto one = fc_plan->run(std::span<const Tensor>(&v, 1));
  auto many = fc_plan->run(std::span<const Tensor>(&v, 1), *pool);
  ASSERT_TRUE(one && many);
  testing::expect_close((*many)[0], (*one)[0], 1e-5f);
}

}  // namespace pool_test
}  // namespace infer
