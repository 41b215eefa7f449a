// The short-time Fourier transform (STFT, opset 17) over real signals, as language models that
// compute their own features from raw audio use it.

#include <cmath>
#include <numbers>

#include "infer/ops.hpp"

namespace infer::detail {
namespace {

using base::Result;

std::optional<std::int64_t> constant_scalar(const ValueFact* fact) {
  auto ints = constant_ints(fact);
  if (!ints || ints->size() != 1) return std::nullopt;
  return ints->front();
}

Result<Built> build_stft(const OpContext& op) {
  BASE_TRY(op.input_type(0, {DType::f32}));
  BASE_TRY(op.input_type(1, {DType::i64}));
  if (op.input(2)) BASE_TRY(op.input_type(2, {DType::f32}));
  if (op.input(3)) BASE_TRY(op.input_type(3, {DType::i64}));
  if (!op.input(2) && !op.input(3)) return fail("STFT needs a window or a frame length");
  const bool onesided = BASE_TRY(op.attr_int("onesided", 1)) != 0;

  std::optional<std::vector<Dim>> shape;
  if (auto rank = rank_of(op.input(0))) {
    if (*rank != 3) return fail("STFT takes a signal of shape [batch, length, 1]");
    const auto& dims = *op.input(0)->shape;
    if (dims[2].is_fixed() && dims[2].value() != 1) return fail("STFT of a complex signal is not supported");
    std::optional<std::int64_t> length = constant_scalar(op.input(3));
    if (!length && op.input(2) && op.input(2)->shape && op.input(2)->shape->size() == 1 &&
        (*op.input(2)->shape)[0].is_fixed()) {
      length = (*op.input(2)->shape)[0].value();
    }
    const auto step = constant_scalar(op.input(1));
    Dim frames = Dim::unknown();
    if (length && step && dims[1].is_fixed() && *step > 0 && dims[1].value() >= *length) {
      frames = Dim((dims[1].value() - *length) / *step + 1);
    }
    Dim bins = length ? Dim(onesided ? *length / 2 + 1 : *length) : Dim::unknown();
    shape = std::vector<Dim>{dims[0], frames, bins, 2};
  }

  Built built{{fact_of(DType::f32, shape)}, {}};
  built.kernel = [onesided](const RunContext& ctx, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Tensor& signal = *in[0];
    if (signal.rank() != 3 || signal.shape()[2] != 1) return fail("STFT takes a signal of shape [batch, length, 1]");
    if (in[1]->size() != 1) return fail("STFT takes a scalar frame step");
    const std::int64_t step = in[1]->values<std::int64_t>()[0];
    if (step <= 0) return fail("STFT needs a positive frame step");
    const Tensor* window = in.size() > 2 ? in[2] : nullptr;
    const Tensor* frame_length = in.size() > 3 ? in[3] : nullptr;
    std::int64_t n_fft = 0;
    if (frame_length) {
      if (frame_length->size() != 1) return fail("STFT takes a scalar frame length");
      n_fft = frame_length->values<std::int64_t>()[0];
    } else {
      n_fft = static_cast<std::int64_t>(window->size());
    }
    if (window && (window->rank() != 1 || static_cast<std::int64_t>(window->size()) != n_fft)) {
      return fail("STFT window of " + std::to_string(window->size()) + " samples for frames of " +
                  std::to_string(n_fft));
    }
    const std::int64_t batch = signal.shape()[0], length = signal.shape()[1];
    if (n_fft <= 0 || n_fft > length) return fail("STFT frame length " + std::to_string(n_fft) + " out of range");
    const std::int64_t frames = (length - n_fft) / step + 1;
    const std::int64_t bins = onesided ? n_fft / 2 + 1 : n_fft;
    out[0].reset(DType::f32, {batch, frames, bins, 2});

    // Twiddles by (k·n) mod n_fft, so that every product of the transform is a table look-up.
    std::vector<float> cosines(static_cast<std::size_t>(n_fft)), sines(static_cast<std::size_t>(n_fft));
    for (std::int64_t i = 0; i < n_fft; ++i) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n_fft);
      cosines[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(angle));
      sines[static_cast<std::size_t>(i)] = static_cast<float>(-std::sin(angle));
    }
    const float* x = signal.values<float>().data();
    const float* w = window ? window->values<float>().data() : nullptr;
    float* y = out[0].values<float>().data();
    const auto total = static_cast<std::size_t>(batch * frames);
    ctx.executor.parallel_for(total, 4, [&](std::size_t begin, std::size_t end) {
      std::vector<float> frame(static_cast<std::size_t>(n_fft));
      for (std::size_t f = begin; f < end; ++f) {
        const std::int64_t b = static_cast<std::int64_t>(f) / frames, t = static_cast<std::int64_t>(f) % frames;
        const float* src = x + b * length + t * step;
        for (std::int64_t n = 0; n < n_fft; ++n) frame[n] = src[n] * (w ? w[n] : 1.0F);
        float* dst = y + static_cast<std::int64_t>(f) * bins * 2;
        for (std::int64_t k = 0; k < bins; ++k) {
          double re = 0, im = 0;
          std::int64_t index = 0;
          for (std::int64_t n = 0; n < n_fft; ++n) {
            re += static_cast<double>(frame[n]) * cosines[index];
            im += static_cast<double>(frame[n]) * sines[index];
            index += k;
            if (index >= n_fft) index -= n_fft;
          }
          dst[2 * k] = static_cast<float>(re);
          dst[2 * k + 1] = static_cast<float>(im);
        }
      }
    });
    return {};
  };
  return built;
}

Result<Built> build_tile(const OpContext& op) {
  const DType type = BASE_TRY(op.input_type(0, {DType::f32, DType::i64, DType::boolean}));
  BASE_TRY(op.input_type(1, {DType::i64}));
  std::optional<std::vector<Dim>> shape;
  if (auto rank = rank_of(op.input(0)); rank && op.input(0)->shape) {
    std::vector<Dim> dims = *op.input(0)->shape;
    if (auto repeats = constant_ints(op.input(1))) {
      if (static_cast<std::int64_t>(repeats->size()) != *rank) return fail("Tile needs one repeat per dimension");
      for (std::size_t d = 0; d < dims.size(); ++d) {
        dims[d] = dims[d].is_fixed() ? Dim(dims[d].value() * (*repeats)[d])
                                     : ((*repeats)[d] == 1 ? dims[d] : Dim::unknown());
      }
    } else {
      for (auto& dim : dims) dim = Dim::unknown();
    }
    shape = std::move(dims);
  }
  Built built{{fact_of(type, shape)}, {}};
  built.kernel = [](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Tensor& x = *in[0];
    const Shape repeats = tensor_ints(*in[1]);
    if (repeats.size() != x.rank()) return fail("Tile needs one repeat per dimension");
    Shape shape = x.shape();
    for (std::size_t d = 0; d < shape.size(); ++d) {
      if (repeats[d] < 0) return fail("Tile with a negative repeat");
      shape[d] *= repeats[d];
    }
    out[0].reset(x.dtype(), shape);
    const std::size_t bytes = dtype_size(x.dtype());
    const std::byte* src = x.bytes().data();
    std::byte* dst = out[0].bytes().data();
    const std::size_t rank = shape.size();
    std::vector<std::int64_t> in_strides(rank, 1);
    for (std::size_t d = rank; d-- > 1;) in_strides[d - 1] = in_strides[d] * x.shape()[d];
    std::vector<std::int64_t> index(rank, 0);
    const std::int64_t count = element_count(shape);
    for (std::int64_t i = 0; i < count; ++i) {
      std::int64_t from = 0;
      for (std::size_t d = 0; d < rank; ++d) from += (index[d] % x.shape()[d]) * in_strides[d];
      copy_bytes(dst + i * bytes, src + from * bytes, bytes);
      for (std::size_t d = rank; d-- > 0;) {
        if (++index[d] < shape[d]) break;
        index[d] = 0;
      }
    }
    return {};
  };
  return built;
}

constexpr OpEntry kSpectralOps[] = {
    {"STFT", build_stft},
    {"Tile", build_tile},
};

}  // namespace

std::span<const OpEntry> spectral_ops() { return kSpectralOps; }

}  // namespace infer::detail
