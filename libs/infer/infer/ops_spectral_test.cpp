#include <gtest/gtest.h>

#include <complex>
#include <numbers>

#include "infer/kernel_check.hpp"

namespace infer {
namespace {

using testing::check_op;
using testing::random_tensor;

// The transform by its definition, in double precision with std::polar.
Tensor naive_stft(const Tensor& signal, std::int64_t step, const std::vector<float>& window, std::int64_t n_fft,
                  bool onesided) {
  const std::int64_t batch = signal.shape()[0], length = signal.shape()[1];
  const std::int64_t frames = (length - n_fft) / step + 1, bins = onesided ? n_fft / 2 + 1 : n_fft;
  Tensor out(DType::f32, {batch, frames, bins, 2});
  auto x = signal.values<float>();
  auto y = out.values<float>();
  std::size_t at = 0;
  for (std::int64_t b = 0; b < batch; ++b) {
    for (std::int64_t t = 0; t < frames; ++t) {
      for (std::int64_t k = 0; k < bins; ++k) {
        std::complex<double> sum = 0;
        for (std::int64_t n = 0; n < n_fft; ++n) {
          const double w = window.empty() ? 1.0 : window[static_cast<std::size_t>(n)];
          sum += x[static_cast<std::size_t>(b * length + t * step + n)] * w *
                 std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * n) / static_cast<double>(n_fft));
        }
        y[at++] = static_cast<float>(sum.real());
        y[at++] = static_cast<float>(sum.imag());
      }
    }
  }
  return out;
}

std::vector<float> hann(std::int64_t n) {
  std::vector<float> w(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    w[static_cast<std::size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
  }
  return w;
}

TEST(SpectralOps, StftMatchesTheDefinition) {
  const Tensor one = random_tensor({1, 1000, 1}, -1, 1, 71);
  const Tensor two = random_tensor({2, 700, 1}, -1, 1, 72);
  const auto w64 = hann(64);
  const Tensor window = Tensor::from<float>({64}, w64);
  const auto step = Tensor::scalar<std::int64_t>(25);
  const auto length = Tensor::scalar<std::int64_t>(64);
  check_op({"window and frame length", "STFT", {one, step, window, length}, {},
            {naive_stft(one, 25, w64, 64, true)}, 17, 1e-4F});
  check_op({"window only, two signals", "STFT", {two, step, window, std::nullopt}, {},
            {naive_stft(two, 25, w64, 64, true)}, 17, 1e-4F});
  check_op({"frame length only, both sides", "STFT", {one, Tensor::scalar<std::int64_t>(100), std::nullopt,
                                                      Tensor::scalar<std::int64_t>(50)},
            {{"onesided", std::int64_t{0}}}, {naive_stft(one, 100, {}, 50, false)}, 17, 1e-4F});
}

TEST(SpectralOps, StftOfAToneFallsInItsBin) {
  // A cosine with 4 periods per 32-sample frame: bin 4 holds n/2, every other bin nothing.
  std::vector<float> samples(96);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(std::cos(2 * std::numbers::pi * 4 * static_cast<double>(i) / 32));
  }
  Tensor expected(DType::f32, {1, 3, 17, 2});
  for (std::int64_t t = 0; t < 3; ++t) expected.values<float>()[static_cast<std::size_t>((t * 17 + 4) * 2)] = 16;
  check_op({"tone", "STFT", {Tensor::from<float>({1, 96, 1}, samples), Tensor::scalar<std::int64_t>(32), std::nullopt,
                             Tensor::scalar<std::int64_t>(32)},
            {}, {expected}, 17, 1e-4F});
}

TEST(SpectralOps, TileRepeatsEveryDimension) {
  const Tensor x = Tensor::from<float>({2, 3}, {1, 2, 3, 4, 5, 6});
  check_op({"rows and columns", "Tile", {x, Tensor::from<std::int64_t>({2}, {2, 2})}, {},
            {Tensor::from<float>({4, 6}, {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6, 1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6})}});
  check_op({"columns only", "Tile", {x, Tensor::from<std::int64_t>({2}, {1, 3})}, {},
            {Tensor::from<float>({2, 9}, {1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6, 4, 5, 6})}});
  check_op({"int64, none", "Tile", {Tensor::from<std::int64_t>({3}, {7, 8, 9}), Tensor::from<std::int64_t>({1}, {0})},
            {}, {Tensor(DType::i64, {0})}});
}

}  // namespace
}  // namespace infer
