// Convolution over one or two spatial dimensions: by unfolding patches (im2col) into a matrix
// product, or directly where each map reads one input channel (depthwise), whose product would
// be a single row. The bias and a fused activation are applied to each band as it is finished,
// while it is still in the cache.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "infer/gemm.hpp"
#include "infer/ops.hpp"

namespace infer::detail {
namespace {

using base::Result;

struct ConvParams {
  std::string auto_pad;
  std::int64_t group = 1;
  std::vector<std::int64_t> dilations, pads, strides, kernel;
  Activation activation;
};

struct Axis {
  std::int64_t pad_begin, out;
};

Result<Axis> conv_axis(const ConvParams& p, std::size_t d, std::size_t spatial, std::int64_t in, std::int64_t k) {
  std::int64_t s = p.strides[d], dil = p.dilations[d];
  std::int64_t span = (k - 1) * dil + 1;
  Axis axis{0, 0};
  if (p.auto_pad == "SAME_UPPER" || p.auto_pad == "SAME_LOWER") {
    axis.out = (in + s - 1) / s;
    std::int64_t total = std::max<std::int64_t>(0, (axis.out - 1) * s + span - in);
    axis.pad_begin = p.auto_pad == "SAME_UPPER" ? total / 2 : total - total / 2;
    return axis;
  }
  std::int64_t begin = 0, end = 0;
  if (p.auto_pad != "VALID" && !p.pads.empty()) {
    begin = p.pads[d];
    end = p.pads[d + spatial];
  }
  std::int64_t room = in + begin + end - span;
  if (room < 0) return fail("Conv kernel of " + std::to_string(span) + " exceeds the padded input of " + std::to_string(in + begin + end));
  return Axis{begin, room / s + 1};
}

// y[i] = f(y[i] + bias) in one pass over the results (the bias is left out where it is zero, so
// that a zero result keeps its sign).
template <class F>
inline void each(float* y, std::int64_t n, float bias, F f) {
  if (bias != 0.0f) {
    for (std::int64_t i = 0; i < n; ++i) y[i] = f(y[i] + bias);
  } else {
    for (std::int64_t i = 0; i < n; ++i) y[i] = f(y[i]);
  }
}

// Adds the bias to `n` results of one map and applies the activation, with the formulas of the
// activation operators themselves.
INFER_CLONES void finish(float* y, std::int64_t n, float bias, const Activation& act) {
  using Kind = Activation::Kind;
  switch (act.kind) {
    case Kind::none:
      if (bias != 0.0f) each(y, n, bias, [](float x) { return x; });
      return;
    case Kind::relu: return each(y, n, bias, [](float x) { return x > 0.0f ? x : (std::isnan(x) ? x : 0.0f); });
    case Kind::leaky_relu: return each(y, n, bias, [a = act.alpha](float x) { return x < 0 ? x * a : x; });
    case Kind::clip:
      return each(y, n, bias, [lo = act.alpha, hi = act.beta](float x) { return std::isnan(x) ? x : std::min(std::max(x, lo), hi); });
    case Kind::hard_sigmoid:
      return each(y, n, bias, [a = act.alpha, b = act.beta](float x) {
        return std::isnan(x) ? x : std::max(0.0f, std::min(1.0f, a * x + b));
      });
    case Kind::hard_swish:
      return each(y, n, bias, [](float x) { return x * std::max(0.0f, std::min(1.0f, x * (1.0f / 6.0f) + 0.5f)); });
    case Kind::sigmoid:
      return each(y, n, bias, [](float x) { return x >= 0 ? 1.0f / (1.0f + std::exp(-x)) : std::exp(x) / (1.0f + std::exp(x)); });
  }
}

Result<Built> build_conv(const OpContext& op) {
  BASE_TRY(op.input_type(0, {DType::f32}));
  BASE_TRY(op.input_type(1, {DType::f32}));
  if (op.input(2)) BASE_TRY(op.input_type(2, {DType::f32}));
  ConvParams p;
  p.auto_pad = BASE_TRY(op.attr_string("auto_pad", "NOTSET"));
  if (p.auto_pad != "NOTSET" && p.auto_pad != "VALID" && p.auto_pad != "SAME_UPPER" && p.auto_pad != "SAME_LOWER") {
    return fail("unsupported auto_pad \"" + p.auto_pad + "\"");
  }
  p.group = BASE_TRY(op.attr_int("group", 1));
  p.activation = op.node.activation;
  if (p.group < 1) return fail("Conv group must be positive");
  auto w_rank = rank_of(op.input(1));
  auto x_rank = rank_of(op.input(0));
  std::optional<std::int64_t> rank = w_rank ? w_rank : x_rank;
  if (op.attribute("kernel_shape")) {
    p.kernel = BASE_TRY(op.attr_ints("kernel_shape"));
    rank = static_cast<std::int64_t>(p.kernel.size()) + 2;
  }
  if (!rank) return fail("Conv needs a weight of known rank");
  if (*rank != 3 && *rank != 4) return fail("Conv over " + std::to_string(*rank - 2) + " spatial dimensions is not supported");
  auto spatial = static_cast<std::size_t>(*rank - 2);
  p.dilations = BASE_TRY(op.attr_ints("dilations", std::vector<std::int64_t>(spatial, 1)));
  p.strides = BASE_TRY(op.attr_ints("strides", std::vector<std::int64_t>(spatial, 1)));
  p.pads = BASE_TRY(op.attr_ints("pads", std::vector<std::int64_t>(2 * spatial, 0)));
  if (p.dilations.size() != spatial || p.strides.size() != spatial || p.pads.size() != 2 * spatial) {
    return fail("Conv attributes do not match its " + std::to_string(spatial) + " spatial dimensions");
  }
  for (std::size_t d = 0; d < spatial; ++d) {
    if (p.dilations[d] < 1 || p.strides[d] < 1 || p.pads[d] < 0 || p.pads[d + spatial] < 0) return fail("invalid Conv attributes");
  }

  std::optional<std::vector<Dim>> shape;
  const auto& xs = op.input(0)->shape;
  const auto& ws = op.input(1)->shape;
  if (xs && xs->size() != static_cast<std::size_t>(*rank)) return fail("Conv input and weight differ in rank");
  if (xs && ws) {
    std::vector<Dim> dims{(*xs)[0], (*ws)[0]};
    const Dim& c = (*xs)[1];
    const Dim& cg = (*ws)[1];
    if (c.is_fixed() && cg.is_fixed() && c.value() != cg.value() * p.group) {
      return fail("Conv input has " + std::to_string(c.value()) + " channels, the weight expects " +
                  std::to_string(cg.value() * p.group));
    }
    for (std::size_t d = 0; d < spatial; ++d) {
      const Dim& in = (*xs)[d + 2];
      const Dim& k = (*ws)[d + 2];
      if (in.is_fixed() && k.is_fixed()) dims.emplace_back(BASE_TRY(conv_axis(p, d, spatial, in.value(), k.value())).out);
      else dims.push_back(Dim::unknown());
    }
    shape = dims;
  }
  Built built{{fact_of(DType::f32, shape)}, {}};
  built.kernel = [p](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Tensor& x = *in[0];
    const Tensor& w = *in[1];
    const Tensor* bias = in.size() > 2 ? in[2] : nullptr;
    std::size_t spatial = p.strides.size();
    if (x.rank() != spatial + 2 || w.rank() != spatial + 2) return fail("Conv input and weight differ in rank");
    std::int64_t batch = x.shape()[0], channels = x.shape()[1], maps = w.shape()[0];
    std::int64_t g = p.group;
    if (w.shape()[1] * g != channels || maps % g != 0) {
      return fail("Conv of " + shape_text(x.shape()) + " with weight " + shape_text(w.shape()) + " in " + std::to_string(g) + " groups");
    }
    if (bias && static_cast<std::int64_t>(bias->size()) != maps) return fail("Conv bias does not match the output channels");
    // One spatial dimension is the two-dimensional case with a height of one.
    std::int64_t ih = spatial == 2 ? x.shape()[2] : 1, iw = x.shape().back();
    std::int64_t kh = spatial == 2 ? w.shape()[2] : 1, kw = w.shape().back();
    std::size_t dh = spatial == 2 ? 0 : std::size_t(-1), dw = spatial - 1;
    Axis ah{0, 1}, aw = BASE_TRY(conv_axis(p, dw, spatial, iw, kw));
    if (spatial == 2) ah = BASE_TRY(conv_axis(p, dh, spatial, ih, kh));
    std::int64_t sh = spatial == 2 ? p.strides[0] : 1, sw = p.strides[dw];
    std::int64_t lh = spatial == 2 ? p.dilations[0] : 1, lw = p.dilations[dw];
    if (!p.kernel.empty() && (p.kernel.back() != kw || (spatial == 2 && p.kernel[0] != kh))) return fail("Conv kernel_shape does not match the weight");
    Shape shape{batch, maps};
    if (spatial == 2) shape.push_back(ah.out);
    shape.push_back(aw.out);
    out[0].reset(DType::f32, shape);

    std::int64_t cg = channels / g, mg = maps / g;
    std::int64_t rows = cg * kh * kw, cols = ah.out * aw.out;
    bool pointwise = kh == 1 && kw == 1 && sh == 1 && sw == 1 && ah.pad_begin == 0 && aw.pad_begin == 0 &&
                     ah.out == ih && aw.out == iw;
    // Each map reads one input channel: a product of one row, done directly instead.
    const bool depthwise = cg == 1 && !pointwise;
    const float* px = x.values<float>().data();
    const float* pw = w.values<float>().data();
    const float* pb = bias ? bias->values<float>().data() : nullptr;
    float* py = out[0].values<float>().data();
    // The work is cut into tasks of one batch item, one group and a band of output rows; each
    // unfolds its band's patches into a buffer of its own (about a megabyte, so that it stays in
    // the cache while the product reads it), multiplies and finishes on its own thread. With
    // fewer tasks than threads the bands are cut thinner, but no narrower than the tile kernel
    // needs; a product still left with too few tasks spreads over the threads itself.
    constexpr std::int64_t kBandFloats = std::int64_t{1} << 18;
    constexpr std::int64_t kMinWidth = 64;
    std::int64_t band = std::clamp<std::int64_t>(kBandFloats / std::max<std::int64_t>(rows, 1) / aw.out, 1, ah.out);
    const auto workers = static_cast<std::int64_t>(run.executor.concurrency());
    const std::int64_t planes = batch * g;
    const Executor alone;
    const Executor* inner = &alone;
    if (planes * ((ah.out + band - 1) / band) < 2 * workers) {
      const std::int64_t wanted = (2 * workers + planes - 1) / planes;
      std::int64_t thin = std::max<std::int64_t>(1, std::min(band, (ah.out + wanted - 1) / wanted));
      if (!depthwise) thin = std::max(thin, std::min(band, (kMinWidth + aw.out - 1) / aw.out));
      band = thin;
      if (!depthwise && planes * ((ah.out + band - 1) / band) < workers) inner = &run.executor;
    }
    const std::int64_t bands = (ah.out + band - 1) / band;
    const Activation act = p.activation;
    run.executor.parallel_for(static_cast<std::size_t>(planes * bands), 1, [&](std::size_t lo, std::size_t hi) {
      thread_local std::vector<float> keep;
      std::optional<Scratch> col;
      std::vector<TapSpan> spans;
      std::vector<const float*> tap_from(depthwise ? static_cast<std::size_t>(kh * kw) : 0);
      std::vector<float> tap_values(tap_from.size());
      for (std::size_t task = lo; task < hi; ++task) {
        const std::int64_t n = static_cast<std::int64_t>(task) / (g * bands);
        const std::int64_t gi = static_cast<std::int64_t>(task) / bands % g;
        const std::int64_t oh0 = static_cast<std::int64_t>(task) % bands * band;
        const std::int64_t oh1 = std::min(ah.out, oh0 + band);
        const std::int64_t width = (oh1 - oh0) * aw.out;
        const float* image = px + (n * channels + gi * cg) * ih * iw;
        float* result = py + (n * maps + gi * mg) * cols + oh0 * aw.out;
        if (depthwise) {
          if (spans.empty()) {
            for (std::int64_t j = 0; j < kw; ++j) spans.push_back(tap_span(j * lw - aw.pad_begin, sw, iw, aw.out));
          }
          // The output columns where every kernel column lies inside the image.
          std::int64_t inner_first = 0, inner_last = aw.out;
          for (const TapSpan& span : spans) {
            inner_first = std::max(inner_first, span.first);
            inner_last = std::min(inner_last, span.last);
          }
          inner_last = std::max(inner_first, inner_last);
          for (std::int64_t m = 0; m < mg; ++m) {
            const float* taps = pw + (gi * mg + m) * kh * kw;
            for (std::int64_t oh = oh0; oh < oh1; ++oh) {
              float* row = result + m * cols + (oh - oh0) * aw.out;
              // The sums start at the bias, which spares the finish a pass.
              std::fill_n(row, aw.out, pb ? pb[gi * mg + m] : 0.0f);
              // The taps of the kernel rows inside the image, in order, with where each reads.
              std::int64_t count = 0;
              for (std::int64_t i = 0; i < kh; ++i) {
                const std::int64_t y = oh * sh - ah.pad_begin + i * lh;
                if (y < 0 || y >= ih) continue;
                const float* line = image + y * iw;
                for (std::int64_t j = 0; j < kw; ++j) {
                  const TapSpan& span = spans[static_cast<std::size_t>(j)];
                  // The few border columns, where some taps fall outside.
                  const float tap = taps[i * kw + j];
                  for (std::int64_t ow = span.first; ow < std::min(span.last, inner_first); ++ow) row[ow] += tap * line[ow * sw + span.shift];
                  for (std::int64_t ow = std::max(span.first, inner_last); ow < span.last; ++ow) row[ow] += tap * line[ow * sw + span.shift];
                  tap_from[static_cast<std::size_t>(count)] = inner_first < inner_last ? line + span.shift + inner_first * sw : line;
                  tap_values[static_cast<std::size_t>(count++)] = taps[i * kw + j];
                }
              }
              add_taps(row, inner_first, inner_last, tap_from.data(), tap_values.data(), count, sw);
              finish(row, aw.out, 0.0f, act);
            }
          }
          continue;
        }
        // Each block of maps is finished as the product completes it, while it is in the cache.
        const Epilogue epilogue = [&](std::int64_t m0, std::int64_t count, std::int64_t col, std::int64_t n_cols) {
          for (std::int64_t m = m0; m < m0 + count; ++m) finish(result + m * cols + col, n_cols, pb ? pb[gi * mg + m] : 0.0f, act);
        };
        if (pointwise) {
          sgemm(*inner, mg, width, rows, pw + gi * mg * rows, rows, image + oh0 * aw.out, cols, result, cols, false, &epilogue);
        } else {
          // Every element of the band's patches is written below, so the buffer is not cleared.
          if (!col) col.emplace(keep, static_cast<std::size_t>(rows * band * aw.out));
          for (std::int64_t r = 0; r < rows; ++r) {
            const std::int64_t c = r / (kh * kw), i = r / kw % kh, j = r % kw;
            const float* plane = image + c * ih * iw;
            // The output columns whose input column lies inside the image.
            const auto [shift, first, last] = tap_span(j * lw - aw.pad_begin, sw, iw, aw.out);
            float* dst = col->data() + r * width;
            for (std::int64_t oh = oh0; oh < oh1; ++oh) {
              const std::int64_t y = oh * sh - ah.pad_begin + i * lh;
              float* row = dst + (oh - oh0) * aw.out;
              if (y < 0 || y >= ih) {
                std::fill_n(row, aw.out, 0.0f);
                continue;
              }
              const float* line = plane + y * iw;
              std::fill_n(row, first, 0.0f);
              if (sw == 1) {
                if (last > first) std::copy(line + first + shift, line + last + shift, row + first);
              } else {
                if (last > first) copy_strided(row + first, line + first * sw + shift, last - first, sw);
              }
              std::fill(row + last, row + aw.out, 0.0f);
            }
          }
          sgemm(*inner, mg, width, rows, pw + gi * mg * rows, rows, col->data(), width, result, cols, false, &epilogue);
        }
      }
    });
    return {};
  };
  return built;
}

const OpEntry kConvOps[] = {
    {"Conv", build_conv},
};

}  // namespace

std::span<const OpEntry> conv_ops() { return kConvOps; }

}  // namespace infer::detail
