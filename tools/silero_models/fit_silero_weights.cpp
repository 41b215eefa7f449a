// Fits the speech detector's weights (fitted_weights.inc) on generated data: espeak-ng speech
// between stretches of silence under white or pink noise at 0 to 20 dB SNR. The front end's
// features of every window train a small network (the encoder's first blocks) for the window's
// speech evidence; the decoder's few smoothing constants are then chosen by a search for the best
// frame accuracy of the detector's segments. Run by hand after changing the front end:
//
//   cmake --build <build> --target fit_silero_weights
//   <build>/src/fit_silero_weights tools/silero_models/fitted_weights.inc

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

#include "infer/model.hpp"
#include "silero_graphs.hpp"
#include "transcription/silero/silero.hpp"
#include "transcription/speech_clips_test.hpp"

namespace {

using namespace silero_models;
using tavrin::transcription::silero::segments_from_probabilities;
namespace testing = tavrin::transcription::testing;
constexpr std::size_t kWindow = 512, kContext = 64;

struct Sequence {
  std::vector<std::array<float, kFeatures>> features;
  std::vector<bool> speech;  // per window
  const testing::Clip* clip;
};

std::vector<Sequence> featurise(const std::vector<testing::Clip>& clips) {
  auto model = infer::Model::from_bytes(features_model());
  if (!model) std::abort();
  if (!model->set_input(0, {DType::f32, std::vector<Dim>{Dim::symbol("batch"), Dim(std::int64_t{576})}})) std::abort();
  auto plan = model->plan();
  if (!plan) std::abort();
  std::vector<Sequence> out;
  for (const auto& clip : clips) {
    Sequence s;
    s.clip = &clip;
    std::size_t windows = (clip.samples.size() + kWindow - 1) / kWindow;
    std::vector<float> rows(windows * 576, 0.0f);
    for (std::size_t w = 0; w < windows; ++w) {
      for (std::size_t i = 0; i < 576; ++i) {
        std::ptrdiff_t at = std::ptrdiff_t(w * kWindow + i) - std::ptrdiff_t(kContext);
        if (at >= 0 && std::size_t(at) < clip.samples.size()) rows[w * 576 + i] = clip.samples[std::size_t(at)];
      }
      std::size_t voiced = 0, end = std::min(clip.samples.size(), (w + 1) * kWindow);
      for (std::size_t i = w * kWindow; i < end; ++i) voiced += clip.speech[i];
      s.speech.push_back(voiced * 2 > kWindow);
    }
    Tensor input = Tensor::from<float>({std::int64_t(windows), 576}, rows);
    auto result = plan->run(std::span(&input, 1));
    if (!result) std::abort();
    auto v = (*result)[0].values<float>();
    s.features.resize(windows);
    for (std::size_t w = 0; w < windows; ++w) std::copy_n(v.begin() + std::ptrdiff_t(w * kFeatures), kFeatures, s.features[w].begin());
    out.push_back(std::move(s));
  }
  return out;
}

struct Net {
  std::array<float, kFeatures> mean{}, scale{};
  std::vector<float> w1 = std::vector<float>(kHidden * kFeatures), b1 = std::vector<float>(kHidden);
  std::vector<float> w2 = std::vector<float>(kHidden * kHidden), b2 = std::vector<float>(kHidden);
  std::vector<float> w3 = std::vector<float>(kHidden);
  float b3 = 0;

  float logit(const std::array<float, kFeatures>& raw, float* h1 = nullptr, float* h2 = nullptr, float* x = nullptr) const {
    float xs[kFeatures], a1[kHidden], a2[kHidden];
    for (int f = 0; f < kFeatures; ++f) xs[f] = (raw[f] - mean[f]) / scale[f];
    for (int h = 0; h < kHidden; ++h) {
      float s = b1[h];
      for (int f = 0; f < kFeatures; ++f) s += w1[h * kFeatures + f] * xs[f];
      a1[h] = std::max(s, 0.0f);
    }
    float out = b3;
    for (int h = 0; h < kHidden; ++h) {
      float s = b2[h];
      for (int k = 0; k < kHidden; ++k) s += w2[h * kHidden + k] * a1[k];
      a2[h] = std::max(s, 0.0f);
      out += w3[h] * a2[h];
    }
    if (h1) std::copy_n(a1, kHidden, h1);
    if (h2) std::copy_n(a2, kHidden, h2);
    if (x) std::copy_n(xs, kFeatures, x);
    return out;
  }
};

// Adam over the network's parameters.
struct Adam {
  std::vector<float*> params;
  std::vector<float> m, v, grad;
  int t = 0;
  void add(float* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) params.push_back(p + i);
  }
  void init() { m.assign(params.size(), 0), v.assign(params.size(), 0), grad.assign(params.size(), 0); }
  void step(float rate) {
    ++t;
    for (std::size_t i = 0; i < params.size(); ++i) {
      m[i] = 0.9f * m[i] + 0.1f * grad[i];
      v[i] = 0.999f * v[i] + 0.001f * grad[i] * grad[i];
      float mh = m[i] / (1 - std::pow(0.9f, float(t))), vh = v[i] / (1 - std::pow(0.999f, float(t)));
      *params[i] -= rate * mh / (std::sqrt(vh) + 1e-8f);
      grad[i] = 0;
    }
  }
};

Net train(const std::vector<Sequence>& data) {
  std::vector<std::pair<const std::array<float, kFeatures>*, bool>> samples;
  for (const auto& s : data) {
    for (std::size_t w = 0; w < s.features.size(); ++w) samples.push_back({&s.features[w], s.speech[w]});
  }
  Net net;
  for (int f = 0; f < kFeatures; ++f) {
    double sum = 0, sq = 0;
    for (auto& [x, y] : samples) sum += (*x)[f], sq += double((*x)[f]) * (*x)[f];
    double mean = sum / double(samples.size());
    net.mean[f] = float(mean);
    net.scale[f] = float(std::sqrt(std::max(sq / double(samples.size()) - mean * mean, 1e-6)));
  }
  std::mt19937 rng(7);
  std::normal_distribution<float> init(0, 1);
  for (auto& w : net.w1) w = init(rng) * std::sqrt(2.0f / kFeatures);
  for (auto& w : net.w2) w = init(rng) * std::sqrt(2.0f / kHidden);
  for (auto& w : net.w3) w = init(rng) * std::sqrt(1.0f / kHidden);
  Adam adam;
  adam.add(net.w1.data(), net.w1.size()), adam.add(net.b1.data(), net.b1.size());
  adam.add(net.w2.data(), net.w2.size()), adam.add(net.b2.data(), net.b2.size());
  adam.add(net.w3.data(), net.w3.size()), adam.add(&net.b3, 1);
  adam.init();
  const std::size_t o_w1 = 0, o_b1 = o_w1 + net.w1.size(), o_w2 = o_b1 + net.b1.size(), o_b2 = o_w2 + net.w2.size(),
                    o_w3 = o_b2 + net.b2.size(), o_b3 = o_w3 + net.w3.size();
  constexpr std::size_t kBatch = 256;
  for (int epoch = 0; epoch < 40; ++epoch) {
    std::shuffle(samples.begin(), samples.end(), rng);
    double loss = 0;
    std::size_t right = 0;
    for (std::size_t at = 0; at < samples.size(); at += kBatch) {
      std::size_t end = std::min(samples.size(), at + kBatch);
      for (std::size_t i = at; i < end; ++i) {
        float a1[kHidden], a2[kHidden], x[kFeatures];
        float z = net.logit(*samples[i].first, a1, a2, x);
        float y = samples[i].second ? 1.0f : 0.0f;
        float p = 1 / (1 + std::exp(-z));
        loss += -(y * std::log(p + 1e-7f) + (1 - y) * std::log(1 - p + 1e-7f));
        right += (p > 0.5f) == samples[i].second;
        float dz = (p - y) / float(end - at);
        float d2[kHidden], d1[kHidden] = {};
        for (int h = 0; h < kHidden; ++h) {
          adam.grad[o_w3 + h] += dz * a2[h];
          d2[h] = a2[h] > 0 ? dz * net.w3[h] : 0;
          adam.grad[o_b2 + h] += d2[h];
          for (int k = 0; k < kHidden; ++k) {
            adam.grad[o_w2 + h * kHidden + k] += d2[h] * a1[k];
            d1[k] += d2[h] * net.w2[h * kHidden + k];
          }
        }
        adam.grad[o_b3] += dz;
        for (int h = 0; h < kHidden; ++h) {
          if (a1[h] <= 0) continue;
          adam.grad[o_b1 + h] += d1[h];
          for (int f = 0; f < kFeatures; ++f) adam.grad[o_w1 + h * kFeatures + f] += d1[h] * x[f];
        }
      }
      adam.step(epoch < 30 ? 3e-3f : 1e-3f);
    }
    std::cerr << "epoch " << epoch << " loss " << loss / double(samples.size()) << " window accuracy "
              << double(right) / double(samples.size()) << "\n";
  }
  return net;
}

struct Smoothing {
  float input_gain, input_bias, forget_gain, forget_bias, cell_gain, cell_bias, head_gain, head_bias;
};

float sigmoid(float x) { return 1 / (1 + std::exp(-x)); }

// Frame accuracy of the segments the smoothed probabilities give, over all clips.
double accuracy(const std::vector<std::vector<float>>& logits, const std::vector<Sequence>& data, const Smoothing& s) {
  std::size_t right = 0, total = 0;
  std::vector<float> p;
  for (std::size_t c = 0; c < data.size(); ++c) {
    float cell = 0, h = 0;
    p.clear();
    for (float e : logits[c]) {
      float i = sigmoid(s.input_gain * e + s.input_bias), f = sigmoid(-s.forget_gain * e + s.forget_bias);
      float g = std::tanh(s.cell_gain * e + s.cell_bias), o = sigmoid(10);
      cell = f * cell + i * g;
      h = o * std::tanh(cell);
      p.push_back(sigmoid(s.head_gain * h + s.head_bias));
    }
    const auto& clip = *data[c].clip;
    auto segments = segments_from_probabilities(p, clip.samples.size(), 160, 0.4);
    std::vector<bool> detected(clip.samples.size(), false);
    for (auto seg : segments) std::fill(detected.begin() + std::ptrdiff_t(seg.start), detected.begin() + std::ptrdiff_t(seg.end), true);
    for (std::size_t w = 0; w < data[c].speech.size(); ++w) {
      std::size_t on = 0, end = std::min(clip.samples.size(), (w + 1) * kWindow);
      for (std::size_t i = w * kWindow; i < end; ++i) on += detected[i];
      right += (on * 2 > kWindow) == data[c].speech[w];
      ++total;
    }
  }
  return double(right) / double(total);
}

Smoothing tune(const std::vector<std::vector<float>>& logits, const std::vector<Sequence>& data) {
  Smoothing best{1, 0, 1, 1, 1, 0, 6, 0};
  double best_accuracy = 0;
  for (float ig : {0.5f, 2.0f})
    for (float ib : {-1.0f, 0.0f, 1.0f})
      for (float fg : {0.5f, 2.0f})
        for (float fb : {0.0f, 1.0f, 2.0f, 3.0f})
          for (float cg : {0.5f, 2.0f})
            for (float cb : {-0.5f, 0.0f, 0.5f})
              for (float hb : {-1.0f, 0.0f, 1.0f}) {
                Smoothing s{ig, ib, fg, fb, cg, cb, 6, hb};
                double a = accuracy(logits, data, s);
                if (a > best_accuracy) best_accuracy = a, best = s;
              }
  std::cerr << "smoothed frame accuracy " << best_accuracy << "\n";
  return best;
}

void write(const char* path, const Net& net, const Smoothing& s) {
  FILE* out = std::fopen(path, "w");
  if (!out) std::abort();
  auto list = [&](const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) std::fprintf(out, "%s%.8g", i ? "," : "", double(v[i]));
  };
  std::fprintf(out, "// Fitted by fit_silero_weights on generated speech and noise; regenerate rather than edit.\n");
  std::fprintf(out, "constexpr float kFeatureMean[kFeatures] = {"), list(net.mean.data(), kFeatures), std::fprintf(out, "};\n");
  std::fprintf(out, "constexpr float kFeatureScale[kFeatures] = {"), list(net.scale.data(), kFeatures), std::fprintf(out, "};\n");
  std::fprintf(out, "constexpr float kW1[kHidden][kFeatures] = {\n");
  for (int h = 0; h < kHidden; ++h) std::fprintf(out, "  {"), list(&net.w1[h * kFeatures], kFeatures), std::fprintf(out, "},\n");
  std::fprintf(out, "};\nconstexpr float kB1[kHidden] = {"), list(net.b1.data(), kHidden), std::fprintf(out, "};\n");
  std::fprintf(out, "constexpr float kW2[kHidden][kHidden] = {\n");
  for (int h = 0; h < kHidden; ++h) std::fprintf(out, "  {"), list(&net.w2[h * kHidden], kHidden), std::fprintf(out, "},\n");
  std::fprintf(out, "};\nconstexpr float kB2[kHidden] = {"), list(net.b2.data(), kHidden), std::fprintf(out, "};\n");
  std::fprintf(out, "constexpr float kW3[kHidden] = {"), list(net.w3.data(), kHidden), std::fprintf(out, "};\n");
  std::fprintf(out, "constexpr float kB3 = %.8g;\n", double(net.b3));
  std::fprintf(out, "constexpr float kInputGain = %.8g;\nconstexpr float kInputBias = %.8g;\n", double(s.input_gain), double(s.input_bias));
  std::fprintf(out, "constexpr float kForgetGain = %.8g;\nconstexpr float kForgetBias = %.8g;\n", double(s.forget_gain), double(s.forget_bias));
  std::fprintf(out, "constexpr float kCellGain = %.8g;\nconstexpr float kCellBias = %.8g;\n", double(s.cell_gain), double(s.cell_bias));
  std::fprintf(out, "constexpr float kHeadGain = %.8g;\nconstexpr float kHeadBias = %.8g;\n", double(s.head_gain), double(s.head_bias));
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !testing::have_speech_tools()) {
    std::cerr << "usage: fit_silero_weights <fitted_weights.inc> (needs espeak-ng and sox)\n";
    return 2;
  }
  char scratch[] = "/tmp/fit-silero-XXXXXX";
  if (!::mkdtemp(scratch)) return 1;
  auto utterances = testing::utterances(scratch);
  std::filesystem::remove_all(scratch);
  // A seed of its own, so that the test's clips are not the ones fitted.
  auto clips = testing::labelled_clips(utterances, 900, 20261216);
  auto data = featurise(clips);
  Net net = train(data);
  std::vector<std::vector<float>> logits;
  for (const auto& s : data) {
    logits.emplace_back();
    for (const auto& f : s.features) logits.back().push_back(net.logit(f));
  }
  write(argv[1], net, tune(logits, data));
  return 0;
}
