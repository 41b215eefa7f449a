#pragma once
// The graphs of the speech detector's two ONNX models (IR 8, opset 15).
//
// The model is our own small voice-activity detector with the inputs and outputs the app expects:
//
// Encoder, "input" [batch, 576] (64 samples of context, then a 512-sample window at 16 kHz):
// - a short-time Fourier front end: two 512-sample frames per row (at offsets 0 and 64) times a
//   fixed Hann-windowed DFT matrix (bins 0 to 5 kHz, real and imaginary parts), then the power;
// - frame features: the log of the mean power per bin in twenty mel-spaced bands relative to
//   the whole spectrum (spectral shape, independent of the level), the log of the overall power
//   (the level) and the spectral flatness of six bands below 3 kHz (the log of the geometric
//   over the arithmetic mean, near -0.58 for noise and far lower for harmonic, voiced sound);
// - four pointwise blocks (1×1 convolutions written as matrix products) with ReLU: the first two are a small network fitted on
//   espeak-ng speech mixed with silence, white and pink noise at 0 to 20 dB SNR; the third gives
//   the window's speech evidence split into its positive and negative parts, and the fourth lays
//   them out as the 128 channels of "/model/encoder/3/activation/Relu_output_0" (the rest zero).
//
// Decoder, one window at a time with the recurrent state [2, 1, 128] (h and c of the LSTM):
// - a single LSTM whose first cell integrates the evidence: it follows a rise within a window
//   or two and lets go slowly, which bridges the short pauses between words (the hangover);
// - a sigmoid head on that cell's output gives the probability "output" [1, 1]; "sr" is taken
//   for the interface's sake and not used (the model works at 16 kHz only).
//

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "infer/test_graph.hpp"

namespace silero_models {

using infer::DType;
using infer::Dim;
using infer::Tensor;
using infer::testing::GraphBuilder;
using infer::testing::set_attr;
using Ints = std::vector<std::int64_t>;

constexpr int kRow = 576;
constexpr int kFrame = 512;
constexpr int kHop = 64;
constexpr int kBins = 161;  // 0 to 5 kHz in steps of 31.25 Hz
constexpr int kBands = 20;
constexpr int kFlatBands = 6;
constexpr int kFeatures = kBands + 1 + kFlatBands;
constexpr int kHidden = 24;
constexpr float kEps = 1e-10f;
inline const std::string kEncoderOutput = "/model/encoder/3/activation/Relu_output_0";

#include "fitted_weights.inc"

inline Tensor ints(Ints v) { return Tensor::from<std::int64_t>({static_cast<std::int64_t>(v.size())}, v); }

inline Tensor floats(infer::Shape shape, const float* values) {
  return Tensor::from<float>(std::move(shape), std::span<const float>(values, infer::element_count(shape)));
}

// Averages the power of bins [lo, hi) into one column per band, as a [bins, bands] matrix.
inline Tensor band_means(const std::vector<std::pair<int, int>>& bands) {
  const auto count = static_cast<std::int64_t>(bands.size());
  Tensor w(DType::f32, {kBins, count});
  auto v = w.values<float>();
  for (std::size_t b = 0; b < bands.size(); ++b) {
    for (int k = bands[b].first; k < bands[b].second; ++k) {
      v[std::size_t(k) * bands.size() + b] = 1.0f / float(bands[b].second - bands[b].first);
    }
  }
  return w;
}

inline std::vector<std::pair<int, int>> mel_bands() {
  auto mel = [](double hz) { return 2595 * std::log10(1 + hz / 700); };
  auto hz = [](double m) { return 700 * (std::pow(10, m / 2595) - 1); };
  double lo = mel(62.5), hi = mel(5000);
  std::vector<std::pair<int, int>> bands;
  int start = 2;
  for (int b = 1; b <= kBands; ++b) {
    int end = b == kBands ? kBins : static_cast<int>(std::lround(hz(lo + (hi - lo) * b / kBands) / 31.25));
    end = std::max(end, start + 2);
    bands.emplace_back(start, end);
    start = end;
  }
  return bands;
}

// Adds the front end to `g`: "input" [batch, 576] to "features" [batch, kFeatures]. The two
// frames of a row are stacked as [2·batch, 512] so that the transform is one matrix product.
inline void front_end(GraphBuilder& g) {
  g.input("input", DType::f32, {Dim::symbol("batch"), Dim::symbol("sequence")});
  // Hann-windowed DFT as a [512, 2·bins] matrix (real parts, then imaginary parts), scaled so
  // that a full-scale sine gives a power of 0.25 in its bin.
  Tensor basis(DType::f32, {kFrame, 2 * kBins});
  auto b = basis.values<float>();
  for (int n = 0; n < kFrame; ++n) {
    double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kFrame);
    for (int k = 0; k < kBins; ++k) {
      double angle = 2 * std::numbers::pi * k * n / kFrame;
      b[n * 2 * kBins + k] = static_cast<float>(window * std::cos(angle) / (kFrame / 2));
      b[n * 2 * kBins + kBins + k] = static_cast<float>(-window * std::sin(angle) / (kFrame / 2));
    }
  }
  g.initializer("stft.basis", basis);
  g.initializer("axis0", ints({0})).initializer("axis1", ints({1}));
  g.initializer("frame0.start", ints({0})).initializer("frame0.end", ints({kFrame}));
  g.initializer("frame1.start", ints({kHop})).initializer("frame1.end", ints({kHop + kFrame}));
  g.initializer("re.start", ints({0})).initializer("im.start", ints({kBins})).initializer("im.end", ints({2 * kBins}));
  g.initializer("by.frame", ints({2, -1, kBins}));
  g.initializer("flat.by.frame", ints({2, -1, 6}));
  g.initializer("eps", Tensor::scalar<float>(kEps));
  g.node("Slice", {"input", "frame0.start", "frame0.end", "axis1"}, {"frame0"});
  g.node("Slice", {"input", "frame1.start", "frame1.end", "axis1"}, {"frame1"});
  set_attr(g.node("Concat", {"frame0", "frame1"}, {"frames"}), "axis", std::int64_t{0});
  g.node("MatMul", {"frames", "stft.basis"}, {"spectrum"});
  g.node("Slice", {"spectrum", "re.start", "im.start", "axis1"}, {"re"});
  g.node("Slice", {"spectrum", "im.start", "im.end", "axis1"}, {"im"});
  g.node("Mul", {"re", "re"}, {"re2"});
  g.node("Mul", {"im", "im"}, {"im2"});
  g.node("Add", {"re2", "im2"}, {"power"});  // [2·batch, bins]

  // Spectral shape and level, from the power averaged over the row's two frames.
  g.node("Reshape", {"power", "by.frame"}, {"power.by.frame"});
  auto& frame_mean = g.node("ReduceMean", {"power.by.frame"}, {"power.mean"});
  set_attr(frame_mean, "axes", Ints{0});
  set_attr(frame_mean, "keepdims", std::int64_t{0});
  g.initializer("bands", band_means(mel_bands()));
  g.initializer("overall", band_means({{2, kBins}}));
  g.node("MatMul", {"power.mean", "bands"}, {"band.mean"});
  g.node("MatMul", {"power.mean", "overall"}, {"overall.mean"});
  g.node("Add", {"band.mean", "eps"}, {"band.floor"});
  g.node("Add", {"overall.mean", "eps"}, {"overall.floor"});
  g.node("Log", {"band.floor"}, {"band.log"});
  g.node("Log", {"overall.floor"}, {"level"});
  g.node("Sub", {"band.log", "level"}, {"shape"});

  // Flatness per frame, then averaged: mean of log power minus log of mean power.
  std::vector<std::pair<int, int>> flat{{3, 10}, {10, 20}, {20, 32}, {32, 48}, {48, 64}, {64, 96}};
  g.initializer("flat.bands", band_means(flat));
  g.node("Add", {"power", "eps"}, {"power.floor"});
  g.node("Log", {"power.floor"}, {"power.log"});
  g.node("MatMul", {"power.log", "flat.bands"}, {"flat.geo"});
  g.node("MatMul", {"power", "flat.bands"}, {"flat.arith"});
  g.node("Add", {"flat.arith", "eps"}, {"flat.arith.floor"});
  g.node("Log", {"flat.arith.floor"}, {"flat.arith.log"});
  g.node("Sub", {"flat.geo", "flat.arith.log"}, {"flat.frames"});
  g.node("Reshape", {"flat.frames", "flat.by.frame"}, {"flat.by.frame.values"});
  auto& flat_mean = g.node("ReduceMean", {"flat.by.frame.values"}, {"flatness"});
  set_attr(flat_mean, "axes", Ints{0});
  set_attr(flat_mean, "keepdims", std::int64_t{0});
  set_attr(g.node("Concat", {"shape", "level", "flatness"}, {"features"}), "axis", std::int64_t{1});
}

// The front end alone, with "features" as its output, for fitting the blocks' weights.
inline std::string features_model() {
  GraphBuilder g(15);
  front_end(g);
  g.output("features", DType::f32);
  return g.bytes();
}

// One pointwise block: a 1×1 convolution over the row's features, written as a matrix
// product with `w` [in, out], then ReLU.
inline void block(GraphBuilder& g, int index, const std::string& in, const std::string& out, Tensor w, Tensor bias,
                  bool unsqueeze = false) {
  std::string name = "block" + std::to_string(index);
  g.initializer(name + ".w", w).initializer(name + ".b", bias);
  g.node("MatMul", {in, name + ".w"}, {name + ".product"});
  g.node("Add", {name + ".product", name + ".b"}, {name + ".sum"});
  std::string before = name + ".sum";
  if (unsqueeze) {
    g.initializer(name + ".axis", ints({2}));
    g.node("Unsqueeze", {before, name + ".axis"}, {name + ".column"});
    before = name + ".column";
  }
  g.node("Relu", {before}, {out});
}

inline std::string encoder() {
  GraphBuilder g(15);
  front_end(g);
  // The first block takes standardised features: the scaling is folded into its weights.
  Tensor w1(DType::f32, {kFeatures, kHidden}), b1(DType::f32, {kHidden});
  for (int h = 0; h < kHidden; ++h) {
    double bias = kB1[h];
    for (int f = 0; f < kFeatures; ++f) {
      w1.values<float>()[f * kHidden + h] = kW1[h][f] / kFeatureScale[f];
      bias -= double(kW1[h][f]) * kFeatureMean[f] / kFeatureScale[f];
    }
    b1.values<float>()[h] = static_cast<float>(bias);
  }
  block(g, 0, "features", "hidden0", w1, b1);
  Tensor w2(DType::f32, {kHidden, kHidden});
  for (int h = 0; h < kHidden; ++h) {
    for (int k = 0; k < kHidden; ++k) w2.values<float>()[k * kHidden + h] = kW2[h][k];
  }
  block(g, 1, "hidden0", "hidden1", w2, floats({kHidden}, kB2));
  Tensor w3(DType::f32, {kHidden, 2}), b3(DType::f32, {2});
  for (int h = 0; h < kHidden; ++h) {
    w3.values<float>()[h * 2] = kW3[h];
    w3.values<float>()[h * 2 + 1] = -kW3[h];
  }
  b3.values<float>()[0] = kB3;
  b3.values<float>()[1] = -kB3;
  block(g, 2, "hidden1", "evidence", w3, b3);
  Tensor w4(DType::f32, {2, 128}), b4(DType::f32, {128});
  w4.values<float>()[0] = 1;
  w4.values<float>()[128 + 1] = 1;
  block(g, 3, "evidence", kEncoderOutput, w4, b4, true);
  g.output(kEncoderOutput, DType::f32, {Dim::unknown(), 128, Dim::unknown()});
  g.proto().set_producer_name("tavrin");
  return g.bytes();
}

// The LSTM's first cell holds the smoothed evidence e = x[0] - x[1]: the candidate follows
// tanh(kGain·e), the input gate opens and the forget gate closes when e is positive (a fast
// rise), and when e is negative the forget gate stays high (a slow fall).
inline std::string decoder() {
  GraphBuilder g(15);
  g.input(kEncoderOutput, DType::f32, {1, 128, 1});
  g.input("state", DType::f32, {2, 1, 128});
  g.input("sr", DType::i64, {});
  constexpr int H = 128;
  // Gate rows in ONNX order: input, output, forget, cell.
  Tensor w(DType::f32, {1, 4 * H, H}), r(DType::f32, {1, 4 * H, H}), bias(DType::f32, {1, 8 * H});
  auto wv = w.values<float>();
  auto bv = bias.values<float>();
  auto set_gate = [&](int gate, float gain, float offset) {
    wv[(gate * H) * H + 0] = gain;
    wv[(gate * H) * H + 1] = -gain;
    bv[gate * H] = offset;
  };
  set_gate(0, kInputGain, kInputBias);
  set_gate(1, 0, 10);  // output gate open
  set_gate(2, -kForgetGain, kForgetBias);
  set_gate(3, kCellGain, kCellBias);
  g.initializer("lstm.w", w).initializer("lstm.r", r).initializer("lstm.b", bias);
  Tensor head(DType::f32, {H, 1});
  head.values<float>()[0] = kHeadGain;
  g.initializer("head.w", head).initializer("head.b", Tensor::from<float>({1}, {kHeadBias}));
  g.initializer("out.shape", ints({1, 1}));
  set_attr(g.node("Transpose", {kEncoderOutput}, {"sequence"}), "perm", Ints{2, 0, 1});
  set_attr(g.node("Split", {"state"}, {"h0", "c0"}), "axis", std::int64_t{0});
  set_attr(g.node("LSTM", {"sequence", "lstm.w", "lstm.r", "lstm.b", "", "h0", "c0"}, {"", "h", "c"}), "hidden_size",
           std::int64_t{H});
  set_attr(g.node("Concat", {"h", "c"}, {"stateN"}), "axis", std::int64_t{0});
  g.node("MatMul", {"h", "head.w"}, {"logit.raw"});
  g.node("Add", {"logit.raw", "head.b"}, {"logit"});
  g.node("Sigmoid", {"logit"}, {"probability"});
  g.node("Reshape", {"probability", "out.shape"}, {"output"});
  g.output("output", DType::f32, {1, 1}).output("stateN", DType::f32, {2, 1, 128});
  g.proto().set_producer_name("tavrin");
  return g.bytes();
}

}  // namespace silero_models
