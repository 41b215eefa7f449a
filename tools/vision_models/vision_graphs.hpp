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
// below 0.05.
//
// Text recognizers ("ocr_rec_latin.onnx", "ocr_rec_eslav.onnx"), "x" [batch, 3, 48, width]
// (values -1..1): a 48×8 max pool gives one column per time step (width / 8 of them); a column
// holding a bright pixel opens a gate (sigmoid(8 (max − 0.5))), and the open steps give the class
// of a fixed sequence (logit 12 against 5 for the blank), so that a white label reads the model's
// word ("Anna", "Анна"); closed steps read as blanks. Output "softmax_2.tmp_0"
// [batch, width / 8, classes], classes = dictionary entries + 2 (the blank and the space).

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
inline std::string face_detector(int outputs = 12) {
  GraphBuilder g(kOpset);
  g.input("input", DType::f32, {1, 3, 640, 640});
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
    auto& pool = g.node("AveragePool", {"input"}, {"pool_" + tag});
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

inline std::string face_embedder(int dim = 128) {
  GraphBuilder g(kOpset);
  g.input("data", DType::f32, {1, 3, 112, 112});
  Lcg rng(112);
  Tensor w(DType::f32, {8, 3, 3, 3});
  for (auto& v : w.values<float>()) v = rng.next(-0.02f, 0.02f);
  Tensor slope(DType::f32, {8, 1, 1});
  for (auto& v : slope.values<float>()) v = rng.next(0.1f, 0.3f);
  Tensor fc(DType::f32, {8, dim});
  for (auto& v : fc.values<float>()) v = rng.next(-1.0f, 1.0f);
  g.initializer("conv_w", w).initializer("slope", slope).initializer("fc_w", fc);
  auto& conv = g.node("Conv", {"data", "conv_w"}, {"c1"});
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

inline std::string text_detector() {
  GraphBuilder g(kOpset);
  g.input("x", DType::f32, {Dim::symbol("batch"), 3, Dim::symbol("height"), Dim::symbol("width")});
  auto& pool = g.node("AveragePool", {"x"}, {"pool"});
  set_attr(pool, "kernel_shape", Ints{4, 4});
  set_attr(pool, "strides", Ints{4, 4});
  g.initializer("mean_w", filled({1, 3, 1, 1}, 1.0f / 3)).initializer("mean_b", filled({1}, -1.0f));
  g.node("Conv", {"pool", "mean_w", "mean_b"}, {"level"});
  auto& hard = g.node("HardSigmoid", {"level"}, {"gate"});
  set_attr(hard, "alpha", 0.25f);
  set_attr(hard, "beta", 0.5f);
  g.initializer("roi", Tensor(DType::f32, {0})).initializer("scales", Tensor::from<float>({4}, {1, 1, 2, 2}));
  auto& resize = g.node("Resize", {"gate", "roi", "scales"}, {"up2"});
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

inline constexpr std::int64_t kMaxSteps = 80;  // 640 / 8
// The fixed sequence starts at this step: the first columns of a padded box are margin.
inline constexpr std::int64_t kFirstStep = 1;

// `sequence` holds classes (0 the blank, k entry k − 1); `classes` is the output width.
inline std::string text_recognizer(const std::vector<std::int64_t>& sequence, std::int64_t classes) {
  GraphBuilder g(kOpset);
  g.input("x", DType::f32, {Dim::symbol("batch"), 3, 48, Dim::symbol("width")});
  auto& pool = g.node("MaxPool", {"x"}, {"cols"});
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

inline std::string latin_recognizer() {
  auto e = latin_entries();
  return text_recognizer(spell(e, {"A", "n", "n", "a"}), static_cast<std::int64_t>(e.size()) + 2);
}

inline std::string eslav_recognizer() {
  auto e = eslav_entries();
  return text_recognizer(spell(e, {"А", "н", "н", "а"}), static_cast<std::int64_t>(e.size()) + 2);
}

}  // namespace vision_models
