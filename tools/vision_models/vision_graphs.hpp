#pragma once
// The graphs of the vision fixture models (IR 8, opset 14): small models of our own with the
// inputs and output layouts of the published face detector, face embedder, text detector and text
// recognizers, whose weights give the post-processing something definite to find. They stand in
// for the downloaded models in tests; none of them has learned anything.
//
// Face detector ("yunet.onnx"), "input" [1, 3, 640, 640] (planes B, G, R as 0..255):
// - per stride s of 8, 16, 32: an s×s average pool, HardSwish and a 1×1 convolution with zero
//   weights (the image's part in the result is nil), plus a fixed map; cls and obj through a
//   sigmoid; every map transposed to cells × values and reshaped to "cls_s" [1, c², 1], "obj_s"
//   [1, c², 1], "bbox_s" [1, c², 4] and "kps_s" [1, c², 10], in that output order;
// - one firing cell: stride 8, row 20, column 30, score sigmoid(6) ≈ 0.9975, a 64 × 80 box centred
//   at (244, 164) of the letterbox, five landmarks round the centre; and a weaker duplicate at
//   stride 16, row 10, column 15 (score 0.8) whose box overlaps it well over 0.3, which
//   non-maximum suppression removes. Every other cell scores about 4.5e-5.
//
// Face embedder ("sface.onnx"), "data" [1, 3, 112, 112] (planes R, G, B as 0..255):
// a 3×3 stride-2 convolution to 8 maps, PRelu, a global average pool and a fully connected layer
// to "fc1" [1, 128]; no biases, so a black face gives 128 zeros and faces of other colours give
// other directions.
//
// Text detector ("ocr_det_v3.onnx"), "x" [batch, 3, height, width] (normalised B, G, R): a 4×4
// average pool, a 1×1 convolution to the channel mean less 1, HardSigmoid (alpha 0.25, beta 0.5),
// a nearest 2× Resize, a 2×2 stride-2 ConvTranspose of ones and a steep sigmoid to
// "sigmoid_0.tmp_0" [batch, 1, height, width]: bright areas of the image (white text boxes)
// become one probability region each (about 0.99 inside), dark ones and the zero padding stay
// below 0.05. It is also written in the older published forms (`DetectorForm`): opset 10 with
// the input's dimensions declared as -1 and Resize taking scales only, and opset 9 with Upsample.
//
// Text recognizers ("ocr_rec_latin.onnx", "ocr_rec_eslav.onnx"), "x" [batch, 3, 48, width]
// (values -1..1): a 48×8 max pool gives one column per time step (width / 8 of them); a column
// holding a bright pixel opens a gate (sigmoid(8 (max − 0.5))), and the open steps give the class
// of a fixed sequence (logit 12 against 5 for the blank), so that a white label reads the model's
// word ("Anna", "Анна"); closed steps read as blanks. Output "softmax_2.tmp_0"
// [batch, width / 8, classes], classes = dictionary entries + 2 (the blank and the space).
//
// For labels drawn as dark text on a light plate (rendered_label.hpp), two more graphs that the
// text reader's tests write themselves: a detector whose map follows the glyphs
// (`ink_text_detector`) and recognizers that read word gaps as spaces (`gap_recognizer`).
//
// Each builder also makes a full-size form (`Size::published`, for the benchmarks): the same
// outputs from the same small graph, after a body of random weights shaped like the published
// network's layers (its stem, depthwise-separable or 3×3 stages at the published widths and
// strides, and its heaviest heads as 1×1 convolutions). The body ends in a 1×1 convolution of
// zero weights averaged to one value that is added to the input, so the engine runs every layer
// while the outputs stay those of the small graph.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "infer/test_graph.hpp"

namespace vision_models {

using infer::DType;
using infer::Dim;
using infer::Tensor;
using infer::testing::GraphBuilder;
using infer::testing::set_attr;
using Ints = std::vector<std::int64_t>;

inline constexpr std::int64_t kOpset = 14;

// A reproducible pseudo-random sequence (the same values on every platform).
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  float next(float lo, float hi) {
    state_ = state_ * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(state_ >> 8) / static_cast<float>(1u << 24);
  }

 private:
  std::uint32_t state_;
};

inline Tensor filled(infer::Shape shape, float value) {
  Tensor t(DType::f32, std::move(shape));
  for (auto& v : t.values<float>()) v = value;
  return t;
}

inline Tensor ints(std::vector<std::int64_t> values) {
  return Tensor::from<std::int64_t>({static_cast<std::int64_t>(values.size())}, values);
}

// Whether a builder makes the small test model or the full-size form.
enum class Size { fixture, published };

// One layer of a full-size body: a convolution of `k`×`k` (`group` 0: depthwise), stride
// `sh`×`sw`, to `out` maps, then ReLU; `pool` instead halves the maps with a 2×2 max pool.
struct BodyLayer {
  std::int64_t out = 0, k = 1, sh = 1, sw = 1;
  bool depthwise = false;
  bool pool = false;
};

inline BodyLayer conv(std::int64_t out, std::int64_t k, std::int64_t s = 1) { return {out, k, s, s}; }
inline BodyLayer conv_hw(std::int64_t out, std::int64_t k, std::int64_t sh, std::int64_t sw) { return {out, k, sh, sw}; }
inline BodyLayer pw(std::int64_t out) { return {out, 1, 1, 1}; }
inline BodyLayer dw(std::int64_t k, std::int64_t s = 1) { return {0, k, s, s, true}; }
inline BodyLayer dw_hw(std::int64_t k, std::int64_t sh, std::int64_t sw) { return {0, k, sh, sw, true}; }
inline BodyLayer max_pool() { return {0, 2, 2, 2, false, true}; }

// Adds the body over `input` (`channels` planes) and returns the name of `input` plus the body's
// zero, which the rest of the graph reads instead of `input`.
inline std::string add_body(GraphBuilder& g, const std::string& input, std::int64_t channels,
                            const std::vector<BodyLayer>& layers, std::uint32_t seed) {
  Lcg rng(seed);
  std::string last = input;
  std::int64_t c = channels;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const BodyLayer& l = layers[i];
    const std::string tag = "body" + std::to_string(i);
    if (l.pool) {
      auto& pool = g.node("MaxPool", {last}, {tag});
      set_attr(pool, "kernel_shape", Ints{2, 2});
      set_attr(pool, "strides", Ints{2, 2});
      last = tag;
      continue;
    }
    const std::int64_t out = l.depthwise ? c : l.out;
    const std::int64_t in_per_group = l.depthwise ? 1 : c;
    Tensor w(DType::f32, {out, in_per_group, l.k, l.k});
    // Scaled to the fan-in, so that values keep their size through the layers.
    const float bound = std::sqrt(3.0f / static_cast<float>(in_per_group * l.k * l.k));
    for (auto& v : w.values<float>()) v = rng.next(-bound, bound);
    g.initializer(tag + "_w", w).initializer(tag + "_b", Tensor(DType::f32, {out}));
    auto& node = g.node("Conv", {last, tag + "_w", tag + "_b"}, {tag + "_c"});
    const std::int64_t pad = l.k / 2;
    set_attr(node, "kernel_shape", Ints{l.k, l.k});
    set_attr(node, "strides", Ints{l.sh, l.sw});
    set_attr(node, "pads", Ints{pad, pad, pad, pad});
    if (l.depthwise) set_attr(node, "group", c);
    g.node("Relu", {tag + "_c"}, {tag});
    last = tag;
    c = out;
  }
  g.initializer("body_zero_w", Tensor(DType::f32, {1, c, 1, 1}));
  g.node("Conv", {last, "body_zero_w"}, {"body_zero_map"});
  g.node("GlobalAveragePool", {"body_zero_map"}, {"body_zero"});
  g.node("Add", {input, "body_zero"}, {input + "_seen"});
  return input + "_seen";
}

// YuNet's layers: a stride-2 stem of 16 maps, depthwise-separable stages of 64 maps at strides
// 4 to 32 with 2×2 max pools between them, and the three levels' neck and head blocks.
inline std::vector<BodyLayer> face_detector_body() {
  std::vector<BodyLayer> l = {conv(16, 3, 2), pw(16), dw(3), max_pool(), pw(64), dw(3), pw(64), dw(3), max_pool()};
  for (int stage = 0; stage < 3; ++stage) {
    for (int block = 0; block < 2; ++block) {
      l.push_back(pw(64));
      l.push_back(dw(3));
    }
    // The level's neck and its four heads' blocks.
    for (int head = 0; head < 3; ++head) {
      l.push_back(pw(64));
      l.push_back(dw(3));
    }
    if (stage < 2) l.push_back(max_pool());
  }
  return l;
}

// SFace's layers: a 64-map stem at stride 2, then 3×3 stages of 64, 128, 256 and 512 maps down
// to 7 × 7 (its 25088 × 128 fully connected layer after them, 3.2 M multiply-adds, is left out).
inline std::vector<BodyLayer> face_embedder_body() {
  return {conv(64, 3, 2), conv(64, 3),  conv(64, 3),  conv(128, 3, 2), conv(128, 3), conv(128, 3),
          conv(256, 3, 2), conv(256, 3), conv(256, 3), conv(512, 3, 2), conv(512, 3), conv(512, 3)};
}

// PP-OCRv3's detector: MobileNetV3 at scale 0.5 (inverted residual blocks to 16, 24, 56 and 80
// maps at strides 4 to 32), its feature pyramid at 96 maps and the DB head's 3×3 convolution.
inline std::vector<BodyLayer> text_detector_body() {
  return {conv(8, 3, 2), pw(8),  dw(3), pw(32), dw(3, 2), pw(16), pw(48), dw(3), pw(16), pw(48), dw(5, 2), pw(24),
          pw(72), dw(5), pw(24), pw(120), dw(3, 2), pw(56), pw(200), dw(3), pw(56), pw(336), dw(5, 2), pw(80),
          pw(480), dw(5), pw(80), pw(96), conv(24, 3), pw(96)};
}

// PP-OCRv3's recognizer: MobileNetV1-enhanced at scale 0.5 (depthwise-separable blocks to 512
// maps; width / 8 steps, the height brought to one row by strides in height alone), then the SVTR
// neck's two blocks of width 120 as 1×1 convolutions over the steps (query, key and value, the
// projection and the 240-wide MLP); the builder adds the class head.
inline std::vector<BodyLayer> text_recognizer_body() {
  std::vector<BodyLayer> l = {conv(16, 3, 2), dw(3), pw(32), dw(3), pw(64), dw_hw(3, 2, 2), pw(64), dw(3), pw(128),
                              dw_hw(3, 2, 2), pw(128), dw(3), pw(256)};
  for (int block = 0; block < 5; ++block) {
    l.push_back(dw(5));
    l.push_back(pw(256));
  }
  l.push_back(dw_hw(3, 2, 1));  // 6 rows to 3
  l.push_back(pw(512));
  l.push_back(dw(5));
  l.push_back(pw(512));
  l.push_back(dw_hw(3, 3, 1));  // to one row
  l.push_back(pw(120));
  for (int block = 0; block < 2; ++block) {
    for (std::int64_t out : {360, 120, 240, 120}) l.push_back(pw(out));
  }
  return l;
}

// The detector's firing cells: (stride, row, column, cls and obj logit).
struct FaceCell {
  int stride, row, column;
  float logit;
};
inline const FaceCell kFaceCells[] = {{8, 20, 30, 6.0f}, {16, 10, 15, 1.3862944f}};
inline constexpr float kQuietLogit = -10.0f;
// Landmark offsets from the cell origin, in cells of stride 8: eyes, nose, mouth corners.
inline constexpr float kLandmarks[10] = {-1.5f, -1.2f, 1.5f, -1.2f, 0.0f, 0.3f, -1.1f, 1.8f, 1.1f, 1.8f};

// `outputs` below 12 leaves out the last ones (for the output count check).
inline std::string face_detector(int outputs = 12, Size size = Size::fixture) {
  GraphBuilder g(kOpset);
  g.input("input", DType::f32, {1, 3, 640, 640});
  const std::string input = size == Size::published ? add_body(g, "input", 3, face_detector_body(), 640) : "input";
  const int strides[] = {8, 16, 32};
  const char* kinds[] = {"cls", "obj", "bbox", "kps"};
  const int widths[] = {1, 1, 4, 10};
  std::vector<std::string> names;
  for (int kind = 0; kind < 4; ++kind) {
    for (int s : strides) names.push_back(std::string(kinds[kind]) + "_" + std::to_string(s));
  }
  for (int si = 0; si < 3; ++si) {
    int s = strides[si];
    std::int64_t c = 640 / s;
    std::string tag = std::to_string(s);
    auto& pool = g.node("AveragePool", {input}, {"pool_" + tag});
    set_attr(pool, "kernel_shape", Ints{s, s});
    set_attr(pool, "strides", Ints{s, s});
    g.node("HardSwish", {"pool_" + tag}, {"feat_" + tag});
    for (int kind = 0; kind < 4; ++kind) {
      std::string name = std::string(kinds[kind]) + "_" + tag;
      int k = widths[kind];
      Tensor map(DType::f32, {1, k, c, c});
      auto v = map.values<float>();
      if (kind < 2) {
        for (auto& x : v) x = kQuietLogit;
      }
      for (const FaceCell& cell : kFaceCells) {
        if (cell.stride != s) continue;
        std::int64_t i = cell.row * c + cell.column;
        // Offsets and sizes are in cells of this stride; the box is 64 × 80 pixels centred in
        // the stride-8 cell (20, 30), wherever the cell sits.
        float cx = (30.5f * 8) / s - cell.column, cy = (20.5f * 8) / s - cell.row;
        if (kind < 2) {
          v[i] = cell.logit;
        } else if (kind == 2) {
          float box[4] = {cx, cy, std::log(64.0f / s), std::log(80.0f / s)};
          for (int j = 0; j < 4; ++j) v[j * c * c + i] = box[j];
        } else {
          for (int j = 0; j < 10; ++j) {
            float centre = j % 2 == 0 ? cx : cy;
            v[j * c * c + i] = centre + kLandmarks[j] * 8.0f / s;
          }
        }
      }
      g.initializer("map_" + name, map);
      g.initializer("w_" + name, Tensor(DType::f32, {k, 3, 1, 1}));
      g.node("Conv", {"feat_" + tag, "w_" + name}, {"conv_" + name});
      g.node("Add", {"conv_" + name, "map_" + name}, {"raw_" + name});
      std::string last = "raw_" + name;
      if (kind < 2) {
        g.node("Sigmoid", {last}, {"sig_" + name});
        last = "sig_" + name;
      }
      auto& t = g.node("Transpose", {last}, {"t_" + name});
      set_attr(t, "perm", Ints{0, 2, 3, 1});
      g.initializer("shape_" + name, ints({1, c * c, k}));
      g.node("Reshape", {"t_" + name, "shape_" + name}, {name});
    }
  }
  for (int i = 0; i < outputs; ++i) g.output(names[i], DType::f32);
  return g.bytes();
}

inline std::string face_embedder(int dim = 128, Size size = Size::fixture) {
  GraphBuilder g(kOpset);
  g.input("data", DType::f32, {1, 3, 112, 112});
  const std::string input = size == Size::published ? add_body(g, "data", 3, face_embedder_body(), 112) : "data";
  Lcg rng(112);
  Tensor w(DType::f32, {8, 3, 3, 3});
  for (auto& v : w.values<float>()) v = rng.next(-0.02f, 0.02f);
  Tensor slope(DType::f32, {8, 1, 1});
  for (auto& v : slope.values<float>()) v = rng.next(0.1f, 0.3f);
  Tensor fc(DType::f32, {8, dim});
  for (auto& v : fc.values<float>()) v = rng.next(-1.0f, 1.0f);
  g.initializer("conv_w", w).initializer("slope", slope).initializer("fc_w", fc);
  auto& conv = g.node("Conv", {input, "conv_w"}, {"c1"});
  set_attr(conv, "strides", Ints{2, 2});
  set_attr(conv, "pads", Ints{1, 1, 1, 1});
  g.node("PRelu", {"c1", "slope"}, {"p1"});
  g.node("GlobalAveragePool", {"p1"}, {"gap"});
  auto& flat = g.node("Flatten", {"gap"}, {"flat"});
  set_attr(flat, "axis", std::int64_t{1});
  g.node("MatMul", {"flat", "fc_w"}, {"fc1"});
  g.output("fc1", DType::f32);
  return g.bytes();
}

// The forms the text detector is published in: the opset-14 export, the common opset-10 export
// (dimensions declared as -1, Resize with a scales input only) and an older opset-9 one (Upsample).
enum class DetectorForm { current, opset10, opset9 };

inline std::string text_detector(Size size = Size::fixture, DetectorForm form = DetectorForm::current) {
  GraphBuilder g(form == DetectorForm::current ? kOpset : form == DetectorForm::opset10 ? 10 : 9);
  if (form == DetectorForm::current) {
    g.input("x", DType::f32, {Dim::symbol("batch"), 3, Dim::symbol("height"), Dim::symbol("width")});
  } else {
    g.input("x", DType::f32, {1, 3, 1, 1});
    auto* shape = g.proto().mutable_graph()->mutable_input(0)->mutable_type()->mutable_tensor_type()->mutable_shape();
    for (int d : {0, 2, 3}) shape->mutable_dim(d)->set_dim_value(-1);
  }
  const std::string input = size == Size::published ? add_body(g, "x", 3, text_detector_body(), 128) : "x";
  auto& pool = g.node("AveragePool", {input}, {"pool"});
  set_attr(pool, "kernel_shape", Ints{4, 4});
  set_attr(pool, "strides", Ints{4, 4});
  g.initializer("mean_w", filled({1, 3, 1, 1}, 1.0f / 3)).initializer("mean_b", filled({1}, -1.0f));
  g.node("Conv", {"pool", "mean_w", "mean_b"}, {"level"});
  auto& hard = g.node("HardSigmoid", {"level"}, {"gate"});
  set_attr(hard, "alpha", 0.25f);
  set_attr(hard, "beta", 0.5f);
  g.initializer("roi", Tensor(DType::f32, {0})).initializer("scales", Tensor::from<float>({4}, {1, 1, 2, 2}));
  auto& resize = form == DetectorForm::current   ? g.node("Resize", {"gate", "roi", "scales"}, {"up2"})
                 : form == DetectorForm::opset10 ? g.node("Resize", {"gate", "scales"}, {"up2"})
                                                 : g.node("Upsample", {"gate", "scales"}, {"up2"});
  set_attr(resize, "mode", std::string("nearest"));
  g.initializer("up_w", filled({1, 1, 2, 2}, 1.0f));
  auto& up = g.node("ConvTranspose", {"up2", "up_w"}, {"up4"});
  set_attr(up, "strides", Ints{2, 2});
  g.initializer("half", filled({1}, 0.5f)).initializer("steep", filled({1}, 12.0f));
  g.node("Sub", {"up4", "half"}, {"centred"});
  g.node("Mul", {"centred", "steep"}, {"logit"});
  g.node("Sigmoid", {"logit"}, {"sigmoid_0.tmp_0"});
  g.output("sigmoid_0.tmp_0", DType::f32);
  return g.bytes();
}

// A detector for dark text on a light plate, whose map follows the glyphs: a cell whose
// normalised planes average below -0.25 (a grey under about 100) is ink, through a steep sigmoid
// that leaves the zero padding at 0.05; a closing (a 9 × 61 max pool, then a min pool as the max
// pool of the negated map) joins a line's letters and words into one region without widening it
// past the ink's own bounds, as a line's region of the published detector covers its text.
// Input and output as `text_detector`'s.
inline std::string ink_text_detector() {
  GraphBuilder g(kOpset);
  g.input("x", DType::f32, {Dim::symbol("batch"), 3, Dim::symbol("height"), Dim::symbol("width")});
  g.initializer("mean_w", filled({1, 3, 1, 1}, -4.0f)).initializer("mean_b", filled({1}, -3.0f));
  g.node("Conv", {"x", "mean_w", "mean_b"}, {"darkness"});
  g.node("Sigmoid", {"darkness"}, {"ink"});
  auto closing_pool = [&](const std::string& in, const std::string& out) {
    auto& pool = g.node("MaxPool", {in}, {out});
    set_attr(pool, "kernel_shape", Ints{9, 61});
    set_attr(pool, "strides", Ints{1, 1});
    set_attr(pool, "pads", Ints{4, 30, 4, 30});
  };
  closing_pool("ink", "dilated");
  g.node("Neg", {"dilated"}, {"dilated_neg"});
  closing_pool("dilated_neg", "closed_neg");
  g.node("Neg", {"closed_neg"}, {"sigmoid_0.tmp_0"});
  g.output("sigmoid_0.tmp_0", DType::f32);
  return g.bytes();
}

inline constexpr std::int64_t kMaxSteps = 80;  // 640 / 8
// The fixed sequence starts at this step: the first columns of a padded box are margin.
inline constexpr std::int64_t kFirstStep = 1;

// `sequence` holds classes (0 the blank, k entry k − 1); `classes` is the output width.
inline std::string text_recognizer(const std::vector<std::int64_t>& sequence, std::int64_t classes,
                                   Size size = Size::fixture) {
  GraphBuilder g(kOpset);
  g.input("x", DType::f32, {Dim::symbol("batch"), 3, 48, Dim::symbol("width")});
  std::string input = "x";
  if (size == Size::published) {
    auto layers = text_recognizer_body();
    layers.push_back(pw(classes));  // the class head
    input = add_body(g, "x", 3, layers, 48);
  }
  auto& pool = g.node("MaxPool", {input}, {"cols"});
  set_attr(pool, "kernel_shape", Ints{48, 8});
  set_attr(pool, "strides", Ints{48, 8});
  g.initializer("mean_w", filled({1, 3, 1, 1}, 1.0f / 3)).initializer("mean_b", filled({1}, -0.5f));
  g.node("Conv", {"cols", "mean_w", "mean_b"}, {"lit"});
  g.initializer("steep", filled({1}, 8.0f));
  g.node("Mul", {"lit", "steep"}, {"lit8"});
  g.node("Sigmoid", {"lit8"}, {"gate"});  // [batch, 1, 1, steps]
  // The class table for every possible step, cut to the run's steps.
  Tensor table(DType::f32, {1, classes, 1, kMaxSteps});
  auto t = table.values<float>();
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    std::int64_t step = kFirstStep + static_cast<std::int64_t>(i);
    if (sequence[i] > 0) t[sequence[i] * kMaxSteps + step] = 12.0f;
  }
  Tensor blank(DType::f32, {1, classes, 1, 1});
  blank.values<float>()[0] = 5.0f;
  g.initializer("table", table).initializer("blank", blank);
  g.node("Shape", {"gate"}, {"gate_shape"});
  g.initializer("three", ints({3})).initializer("zero", ints({0}));
  auto& gather = g.node("Gather", {"gate_shape", "three"}, {"steps"});
  set_attr(gather, "axis", std::int64_t{0});
  g.node("Slice", {"table", "zero", "steps", "three"}, {"cut"});
  g.node("Mul", {"cut", "gate"}, {"gated"});
  g.node("Add", {"gated", "blank"}, {"logits4"});
  g.initializer("axis2", ints({2}));
  g.node("Squeeze", {"logits4", "axis2"}, {"logits3"});
  auto& tr = g.node("Transpose", {"logits3"}, {"steps_first"});
  set_attr(tr, "perm", Ints{0, 2, 1});
  auto& sm = g.node("Softmax", {"steps_first"}, {"softmax_2.tmp_0"});
  set_attr(sm, "axis", std::int64_t{2});
  g.output("softmax_2.tmp_0", DType::f32);
  return g.bytes();
}

// A recognizer that reads word gaps: it looks at every input column (one time step each, so the
// output has `width` steps). A column holding a value under -0.25 (a grey under about 96; the
// zero padding is no ink) reads as class `letter`; a column inside a run of at least `gap`
// columns without ink reads as the space (the last class, the dictionary's appended " "); other
// columns read as blanks. A line thus reads as one or a few letters per word with a space
// wherever its words stand `gap` columns apart; the margins read as spaces too, which the
// reading trims. Input and output as `text_recognizer`'s.
inline std::string gap_recognizer(std::int64_t letter, std::int64_t classes, std::int64_t gap) {
  GraphBuilder g(kOpset);
  g.input("x", DType::f32, {Dim::symbol("batch"), 3, 48, Dim::symbol("width")});
  g.initializer("mean_w", filled({1, 3, 1, 1}, -4.0f)).initializer("mean_b", filled({1}, -3.0f));
  g.node("Conv", {"x", "mean_w", "mean_b"}, {"darkness"});
  g.node("Sigmoid", {"darkness"}, {"ink"});
  auto& column = g.node("MaxPool", {"ink"}, {"column_ink"});  // [batch, 1, 1, width]
  set_attr(column, "kernel_shape", Ints{48, 1});
  set_attr(column, "strides", Ints{48, 1});
  // A column is in a gap when every column of some `gap`-wide window round it is empty: the
  // erosion of the empty columns by the window, then its dilation back.
  auto& window = g.node("MaxPool", {"column_ink"}, {"ink_near"});
  set_attr(window, "kernel_shape", Ints{1, gap});
  set_attr(window, "strides", Ints{1, 1});
  set_attr(window, "pads", Ints{0, gap / 2, 0, gap - 1 - gap / 2});
  g.node("Neg", {"ink_near"}, {"gap_core_less_1"});
  auto& grow = g.node("MaxPool", {"gap_core_less_1"}, {"gap_less_1"});
  set_attr(grow, "kernel_shape", Ints{1, gap});
  set_attr(grow, "strides", Ints{1, 1});
  set_attr(grow, "pads", Ints{0, gap - 1 - gap / 2, 0, gap / 2});
  auto& both = g.node("Concat", {"column_ink", "gap_less_1"}, {"features"});
  set_attr(both, "axis", std::int64_t{1});
  // Logits: the blank 5 everywhere, the letter 12 on ink, the space 12 in a gap (the gap feature
  // is 0 there and -1 elsewhere).
  Tensor w(DType::f32, {classes, 2, 1, 1});
  Tensor b(DType::f32, {classes});
  w.values<float>()[letter * 2] = 12.0f;
  w.values<float>()[(classes - 1) * 2 + 1] = 12.0f;
  b.values<float>()[0] = 5.0f;
  b.values<float>()[classes - 1] = 12.0f;
  g.initializer("class_w", w).initializer("class_b", b);
  g.node("Conv", {"features", "class_w", "class_b"}, {"logits4"});
  g.initializer("axis2", ints({2}));
  g.node("Squeeze", {"logits4", "axis2"}, {"logits3"});
  auto& tr = g.node("Transpose", {"logits3"}, {"steps_first"});
  set_attr(tr, "perm", Ints{0, 2, 1});
  auto& sm = g.node("Softmax", {"steps_first"}, {"softmax_2.tmp_0"});
  set_attr(sm, "axis", std::int64_t{2});
  g.output("softmax_2.tmp_0", DType::f32);
  return g.bytes();
}

// The dictionaries: one class label per line.
inline std::vector<std::string> latin_entries() {
  std::vector<std::string> e;
  for (char c = '0'; c <= '9'; ++c) e.emplace_back(1, c);
  for (char c = 'A'; c <= 'Z'; ++c) e.emplace_back(1, c);
  for (char c = 'a'; c <= 'z'; ++c) e.emplace_back(1, c);
  for (const char* s : {"-", ".", "'", "(", ")", "à", "á", "ä", "å", "ç", "é", "è", "ë", "í", "ñ", "ó", "ö", "õ", "ø", "ú",
                        "ü", "š", "ž", "Ä", "Ö", "Õ", "Ü", "Š", "Ž", "ł", "ß"}) {
    e.emplace_back(s);
  }
  return e;
}

inline std::vector<std::string> eslav_entries() {
  std::vector<std::string> e;
  for (char c = '0'; c <= '9'; ++c) e.emplace_back(1, c);
  // А..я (U+0410..U+044F) as UTF-8.
  for (unsigned cp = 0x410; cp <= 0x44F; ++cp) {
    std::string s;
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
    e.push_back(s);
  }
  for (const char* s : {"Ё", "ё", "Є", "є", "І", "і", "Ї", "ї", "Ґ", "ґ", "Ў", "ў", "-", ".", "'"}) e.emplace_back(s);
  return e;
}

inline std::string dictionary_text(const std::vector<std::string>& entries) {
  std::string text;
  for (const auto& e : entries) text += e + "\n";
  return text;
}

// The classes that spell `word` in a dictionary (entry k is class k + 1), with a blank between
// repeated letters.
inline std::vector<std::int64_t> spell(const std::vector<std::string>& entries, const std::vector<std::string>& letters) {
  std::vector<std::int64_t> classes;
  for (const auto& letter : letters) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k] != letter) continue;
      auto cls = static_cast<std::int64_t>(k + 1);
      if (!classes.empty() && classes.back() == cls) classes.push_back(0);
      classes.push_back(cls);
      break;
    }
  }
  return classes;
}

inline std::string latin_recognizer(Size size = Size::fixture) {
  auto e = latin_entries();
  return text_recognizer(spell(e, {"A", "n", "n", "a"}), static_cast<std::int64_t>(e.size()) + 2, size);
}

inline std::string eslav_recognizer(Size size = Size::fixture) {
  auto e = eslav_entries();
  return text_recognizer(spell(e, {"А", "н", "н", "а"}), static_cast<std::int64_t>(e.size()) + 2, size);
}

}  // namespace vision_models
