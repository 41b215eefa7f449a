// Convolution over one or two spatial dimensions: by unfolding patches (im2col) into a matrix
// product, or directly where each map reads one input channel (depthwise), whose product would
// be a single row. The bias and a fused activation are applied to each band as it is finished,
// while it is still in the cache; a 1×1 convolution or a max pool merged into one reads each band
// there too.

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

// The sizes of one run of a convolution, from its tensors.
struct ConvRun {
  std::int64_t batch, channels, maps, g, cg, mg;
  std::int64_t ih, iw, kh, kw, sh, sw, lh, lw;
  Axis ah, aw;
  std::int64_t rows, cols;  // of the unfolded product: patch length, output positions
  bool pointwise, depthwise;
};

Result<ConvRun> conv_run(const ConvParams& p, const Tensor& x, const Tensor& w, const Tensor* bias) {
  std::size_t spatial = p.strides.size();
  if (x.rank() != spatial + 2 || w.rank() != spatial + 2) return fail("Conv input and weight differ in rank");
  ConvRun r{};
  r.batch = x.shape()[0], r.channels = x.shape()[1], r.maps = w.shape()[0];
  r.g = p.group;
  if (w.shape()[1] * r.g != r.channels || r.maps % r.g != 0) {
    return fail("Conv of " + shape_text(x.shape()) + " with weight " + shape_text(w.shape()) + " in " + std::to_string(r.g) + " groups");
  }
  if (bias && static_cast<std::int64_t>(bias->size()) != r.maps) return fail("Conv bias does not match the output channels");
  // One spatial dimension is the two-dimensional case with a height of one.
  r.ih = spatial == 2 ? x.shape()[2] : 1, r.iw = x.shape().back();
  r.kh = spatial == 2 ? w.shape()[2] : 1, r.kw = w.shape().back();
  std::size_t dh = spatial == 2 ? 0 : std::size_t(-1), dw = spatial - 1;
  r.ah = {0, 1};
  r.aw = BASE_TRY(conv_axis(p, dw, spatial, r.iw, r.kw));
  if (spatial == 2) r.ah = BASE_TRY(conv_axis(p, dh, spatial, r.ih, r.kh));
  r.sh = spatial == 2 ? p.strides[0] : 1, r.sw = p.strides[dw];
  r.lh = spatial == 2 ? p.dilations[0] : 1, r.lw = p.dilations[dw];
  if (!p.kernel.empty() && (p.kernel.back() != r.kw || (spatial == 2 && p.kernel[0] != r.kh))) {
    return fail("Conv kernel_shape does not match the weight");
  }
  r.cg = r.channels / r.g, r.mg = r.maps / r.g;
  r.rows = r.cg * r.kh * r.kw, r.cols = r.ah.out * r.aw.out;
  r.pointwise = r.kh == 1 && r.kw == 1 && r.sh == 1 && r.sw == 1 && r.ah.pad_begin == 0 && r.aw.pad_begin == 0 &&
                r.ah.out == r.ih && r.aw.out == r.iw;
  // Each map reads one input channel: a product of one row, done directly instead.
  r.depthwise = r.cg == 1 && !r.pointwise;
  return r;
}

// What one thread keeps from band to band: the unfolded patches (in `keep`, a thread_local
// vector of its caller's) and the depthwise rows' taps.
struct BandScratch {
  explicit BandScratch(std::vector<float>& keep) : keep(keep) {}
  std::vector<float>& keep;
  std::optional<Scratch> col;
  std::vector<TapSpan> spans;
  std::vector<const float*> tap_from;
  std::vector<float> tap_values;
  std::vector<float> lines;  // padded input rows of the 3×3 maps
};

// The output rows [oh0, oh1) of batch item `n` and group `gi`, finished with the bias and the
// activation; the rows of the group's map m go to `result + m * ld`, one after another. `band`
// is the most rows any call of this thread gives.
void conv_band(const ConvRun& r, const float* px, const float* pw, const float* pb, const Activation& act, std::int64_t n,
               std::int64_t gi, std::int64_t oh0, std::int64_t oh1, std::int64_t band, float* result, std::int64_t ld,
               const Executor& inner, BandScratch& s) {
  const std::int64_t width = (oh1 - oh0) * r.aw.out;
  const float* image = px + (n * r.channels + gi * r.cg) * r.ih * r.iw;
  const std::int64_t kh = r.kh, kw = r.kw, iw = r.iw, sw = r.sw;
  if (r.depthwise && kh == 3 && kw == 3 && r.sh == 1 && sw == 1 && r.lh == 1 && r.lw == 1) {
    // The common 3×3 map has rows of its own, with the bias, the taps and ReLU in one pass.
    const bool relu = act.kind == Activation::Kind::relu;
    bool done = true;
    for (std::int64_t m = 0; m < r.mg && done; ++m) {
      float* rows = result + m * ld;
      done = depthwise3x3(image, r.ih, iw, r.ah.pad_begin, r.aw.pad_begin, oh0, oh1, r.aw.out, pw + (gi * r.mg + m) * 9,
                          pb ? pb[gi * r.mg + m] : 0.0f, relu, rows, s.lines);
      if (done && !relu && act.kind != Activation::Kind::none) finish(rows, width, 0.0f, act);
    }
    if (done) return;
  }
  if (r.depthwise) {
    if (s.spans.empty()) {
      for (std::int64_t j = 0; j < kw; ++j) s.spans.push_back(tap_span(j * r.lw - r.aw.pad_begin, sw, iw, r.aw.out));
      s.tap_from.resize(static_cast<std::size_t>(kh * kw));
      s.tap_values.resize(s.tap_from.size());
    }
    // The output columns where every kernel column lies inside the image.
    std::int64_t inner_first = 0, inner_last = r.aw.out;
    for (const TapSpan& span : s.spans) {
      inner_first = std::max(inner_first, span.first);
      inner_last = std::min(inner_last, span.last);
    }
    inner_last = std::max(inner_first, inner_last);
    for (std::int64_t m = 0; m < r.mg; ++m) {
      const float* taps = pw + (gi * r.mg + m) * kh * kw;
      for (std::int64_t oh = oh0; oh < oh1; ++oh) {
        float* row = result + m * ld + (oh - oh0) * r.aw.out;
        // The sums start at the bias, which spares the finish a pass.
        std::fill_n(row, r.aw.out, pb ? pb[gi * r.mg + m] : 0.0f);
        // The taps of the kernel rows inside the image, in order, with where each reads.
        std::int64_t count = 0;
        for (std::int64_t i = 0; i < kh; ++i) {
          const std::int64_t y = oh * r.sh - r.ah.pad_begin + i * r.lh;
          if (y < 0 || y >= r.ih) continue;
          const float* line = image + y * iw;
          for (std::int64_t j = 0; j < kw; ++j) {
            const TapSpan& span = s.spans[static_cast<std::size_t>(j)];
            // The few border columns, where some taps fall outside.
            const float tap = taps[i * kw + j];
            for (std::int64_t ow = span.first; ow < std::min(span.last, inner_first); ++ow) row[ow] += tap * line[ow * sw + span.shift];
            for (std::int64_t ow = std::max(span.first, inner_last); ow < span.last; ++ow) row[ow] += tap * line[ow * sw + span.shift];
            s.tap_from[static_cast<std::size_t>(count)] = inner_first < inner_last ? line + span.shift + inner_first * sw : line;
            s.tap_values[static_cast<std::size_t>(count++)] = taps[i * kw + j];
          }
        }
        add_taps(row, inner_first, inner_last, s.tap_from.data(), s.tap_values.data(), count, sw);
        finish(row, r.aw.out, 0.0f, act);
      }
    }
    return;
  }
  // Each block of maps is finished as the product completes it, while it is in the cache.
  const Epilogue epilogue = [&](std::int64_t m0, std::int64_t count, std::int64_t col, std::int64_t n_cols) {
    for (std::int64_t m = m0; m < m0 + count; ++m) finish(result + m * ld + col, n_cols, pb ? pb[gi * r.mg + m] : 0.0f, act);
  };
  if (r.pointwise) {
    sgemm(inner, r.mg, width, r.rows, pw + gi * r.mg * r.rows, r.rows, image + oh0 * r.aw.out, r.cols, result, ld, false, &epilogue);
    return;
  }
  // Every element of the band's patches is written below, so the buffer is not cleared.
  if (!s.col) s.col.emplace(s.keep, static_cast<std::size_t>(r.rows * band * r.aw.out));
  for (std::int64_t row_index = 0; row_index < r.rows; ++row_index) {
    const std::int64_t c = row_index / (kh * kw), i = row_index / kw % kh, j = row_index % kw;
    const float* plane = image + c * r.ih * iw;
    // The output columns whose input column lies inside the image.
    const auto [shift, first, last] = tap_span(j * r.lw - r.aw.pad_begin, sw, iw, r.aw.out);
    float* dst = s.col->data() + row_index * width;
    for (std::int64_t oh = oh0; oh < oh1; ++oh) {
      const std::int64_t y = oh * r.sh - r.ah.pad_begin + i * r.lh;
      float* row = dst + (oh - oh0) * r.aw.out;
      if (y < 0 || y >= r.ih) {
        std::fill_n(row, r.aw.out, 0.0f);
        continue;
      }
      const float* line = plane + y * iw;
      std::fill_n(row, first, 0.0f);
      if (sw == 1) {
        if (last > first) std::copy(line + first + shift, line + last + shift, row + first);
      } else {
        if (last > first) copy_strided(row + first, line + first * sw + shift, last - first, sw);
      }
      std::fill(row + last, row + r.aw.out, 0.0f);
    }
  }
  sgemm(inner, r.mg, width, r.rows, pw + gi * r.mg * r.rows, r.rows, s.col->data(), width, result, ld, false, &epilogue);
}

// How a convolution's output rows are cut into tasks: bands of `band` rows (`bands` of them in
// each of `planes` planes), and whether each band's products spread over the threads themselves.
struct Bands {
  std::int64_t band, bands;
  bool share_products;
};

// Bands of at most `budget` floats of buffers at `per_row` floats per output row. With fewer
// tasks than threads the bands are cut thinner, but a band whose products use the tile kernel
// (`products`) no narrower than it needs; a product still left with too few tasks spreads over
// the threads itself.
Bands cut_bands(std::int64_t budget, std::int64_t per_row, std::int64_t out_rows, std::int64_t out_width, std::int64_t planes,
                std::int64_t workers, bool products) {
  constexpr std::int64_t kMinWidth = 64;
  std::int64_t band = std::clamp<std::int64_t>(budget / std::max<std::int64_t>(per_row, 1), 1, out_rows);
  bool share = false;
  if (planes * ((out_rows + band - 1) / band) < 2 * workers) {
    const std::int64_t wanted = (2 * workers + planes - 1) / planes;
    std::int64_t thin = std::max<std::int64_t>(1, std::min(band, (out_rows + wanted - 1) / wanted));
    if (products) thin = std::max(thin, std::min(band, (kMinWidth + out_width - 1) / out_width));
    band = thin;
    share = products && planes * ((out_rows + band - 1) / band) < workers;
  }
  return {band, (out_rows + band - 1) / band, share};
}

// What is merged into a convolution (`Node::merged`): a 1×1 convolution of `maps` maps and its
// activation, or a 2×2 max pool of stride 2.
struct MergedParams {
  bool max_pool = false;
  std::int64_t maps = 0;
  Activation activation;
};

// A merged pool's window must fit in the convolution's result, as the pool itself requires.
Result<void> pool_fits(std::int64_t size) {
  if (size < 2) return fail("pool window of 2 exceeds the padded input of " + std::to_string(size));
  return {};
}

// Checks what is merged into the convolution whose output dims are `first` (a 1×1 convolution's
// weight and bias are inputs 3 and 4), and turns `first` into the merged result's dims.
Result<MergedParams> merged_params(const OpContext& op, std::optional<std::vector<Dim>>& first) {
  if (op.node.merged->op == "MaxPool") {
    if (first) {
      for (std::size_t d = 2; d < 4; ++d) {
        if (!(*first)[d].is_fixed()) {
          (*first)[d] = Dim::unknown();
          continue;
        }
        BASE_TRY(pool_fits((*first)[d].value()));
        (*first)[d] = Dim((*first)[d].value() / 2);
      }
    }
    return MergedParams{true, 0, {}};
  }
  BASE_TRY(op.input_type(3, {DType::f32}));
  if (op.input(4)) BASE_TRY(op.input_type(4, {DType::f32}));
  const ValueFact* w = op.input(3);
  auto shape = w->fixed_shape();
  if (!w->constant || !shape || shape->size() != 4 || (*shape)[2] != 1 || (*shape)[3] != 1) {
    return fail("the merged 1×1 Conv needs a constant weight of shape [maps, channels, 1, 1]");
  }
  if (first && (*first)[1].is_fixed() && (*first)[1].value() != (*shape)[1]) return fail("the merged 1×1 Conv reads other channels");
  if (first) (*first)[1] = Dim((*shape)[0]);
  return MergedParams{false, (*shape)[0], op.node.merged->activation};
}

// Pools the band `maps` (each map `rows` × `width`, rows in pairs) 2×2 at stride 2 into `out`,
// whose maps are `plane` floats apart.
void pool_band(const float* maps, std::int64_t count, std::int64_t rows, std::int64_t width, float* out, std::int64_t plane) {
  const std::int64_t pooled = width / 2;
  for (std::int64_t m = 0; m < count; ++m) {
    for (std::int64_t y = 0; y + 1 < rows; y += 2) {
      const float* top = maps + (m * rows + y) * width;
      max_pool_pairs(top, top + width, out + m * plane + y / 2 * pooled, pooled);
    }
  }
}

// The convolution `r` over the whole image into `py`, finished with the bias and `act`. The
// work is cut into tasks of one batch item, one group and a band of output rows; each unfolds its
// band's patches into a buffer of its own (about a megabyte, so that it stays in the cache while
// the product reads it), multiplies and finishes on its own thread.
void conv_whole(const RunContext& run, const ConvRun& r, const float* px, const float* pw, const float* pb, const Activation& act,
                float* py) {
  constexpr std::int64_t kBandFloats = std::int64_t{1} << 18;
  const std::int64_t planes = r.batch * r.g;
  const Bands cut = cut_bands(kBandFloats, r.rows * r.aw.out, r.ah.out, r.aw.out, planes,
                              static_cast<std::int64_t>(run.executor.concurrency()), !r.depthwise);
  const Executor alone;
  const Executor& inner = cut.share_products ? run.executor : alone;
  run.executor.parallel_for(static_cast<std::size_t>(planes * cut.bands), 1, [&](std::size_t lo, std::size_t hi) {
    thread_local std::vector<float> keep;
    BandScratch scratch(keep);
    for (std::size_t task = lo; task < hi; ++task) {
      const std::int64_t n = static_cast<std::int64_t>(task) / (r.g * cut.bands);
      const std::int64_t gi = static_cast<std::int64_t>(task) / cut.bands % r.g;
      const std::int64_t oh0 = static_cast<std::int64_t>(task) % cut.bands * cut.band;
      const std::int64_t oh1 = std::min(r.ah.out, oh0 + cut.band);
      float* result = py + (n * r.maps + gi * r.mg) * r.cols + oh0 * r.aw.out;
      conv_band(r, px, pw, pb, act, n, gi, oh0, oh1, cut.band, result, r.cols, inner, scratch);
    }
  });
}

// The 1×1 convolution to `maps` maps over the result of `first`.
ConvRun pointwise_run(const ConvRun& first, std::int64_t maps) {
  ConvRun r = first;
  r.channels = first.maps, r.maps = maps, r.g = 1, r.cg = first.maps, r.mg = maps;
  r.ih = first.ah.out, r.iw = first.aw.out;
  r.kh = r.kw = r.sh = r.sw = r.lh = r.lw = 1;
  r.ah = {0, first.ah.out}, r.aw = {0, first.aw.out};
  r.rows = first.maps;
  r.pointwise = true, r.depthwise = false;
  return r;
}

// A convolution and what is merged into it, band by band: each task computes every map of one
// band of rows of the convolution into a buffer of its own, small enough to stay in the cache,
// and the 1×1 product or the pool reads it there; the convolution's result is never written out
// in full.
Result<void> run_merged(const ConvParams& p, const MergedParams& q, const RunContext& run, Inputs in, std::span<Tensor> out) {
  const Tensor& x = *in[0];
  const ConvRun r = BASE_TRY(conv_run(p, x, *in[1], in[2]));
  const Tensor* v = q.max_pool ? nullptr : in[3];
  const Tensor* vb = q.max_pool ? nullptr : in[4];
  if (v && (v->rank() != 4 || v->shape()[0] != q.maps || v->shape()[1] != r.maps || v->shape()[2] != 1 || v->shape()[3] != 1)) {
    return fail("the merged 1×1 Conv weight " + shape_text(v->shape()) + " does not read " + std::to_string(r.maps) + " maps");
  }
  if (vb && static_cast<std::int64_t>(vb->size()) != q.maps) return fail("Conv bias does not match the output channels");
  if (q.max_pool) {
    BASE_TRY(pool_fits(r.ah.out));
    BASE_TRY(pool_fits(r.aw.out));
  }
  // Each output row reads two of the convolution's rows through a pool, one otherwise.
  const std::int64_t step = q.max_pool ? 2 : 1;
  const std::int64_t out_maps = q.max_pool ? r.maps : q.maps, out_rows = r.ah.out / step, out_width = r.aw.out / step;
  out[0].reset(DType::f32, {r.batch, out_maps, out_rows, out_width});
  // About a quarter of a megabyte of the convolution's maps per band, beside its unfolded patches.
  constexpr std::int64_t kMergedFloats = std::int64_t{1} << 16;
  const std::int64_t per_row = step * (r.maps + (r.depthwise || r.pointwise ? 0 : r.rows)) * r.aw.out;
  const Bands cut = cut_bands(kMergedFloats, per_row, out_rows, out_width, r.batch,
                              static_cast<std::int64_t>(run.executor.concurrency()), !q.max_pool || !r.depthwise);
  const Executor alone;
  const Executor& inner = cut.share_products ? run.executor : alone;
  const float* px = x.values<float>().data();
  const float* pw = in[1]->values<float>().data();
  const float* pb = in[2] ? in[2]->values<float>().data() : nullptr;
  const float* pvb = vb ? vb->values<float>().data() : nullptr;
  float* py = out[0].values<float>().data();
  const std::int64_t out_plane = out_rows * out_width;
  // A layer too small to give every thread bands of its own fits in the cache whole: its two
  // steps run one after the other, each spread over the threads as it would be alone.
  if (r.batch * cut.bands < static_cast<std::int64_t>(run.executor.concurrency())) {
    thread_local std::vector<float> keep_whole;
    const Scratch whole(keep_whole, static_cast<std::size_t>(r.batch * r.maps * r.cols));
    conv_whole(run, r, px, pw, pb, p.activation, whole.data());
    if (!q.max_pool) {
      conv_whole(run, pointwise_run(r, q.maps), whole.data(), v->values<float>().data(), pvb, q.activation, py);
      return {};
    }
    run.executor.parallel_for(static_cast<std::size_t>(r.batch * r.maps), 4, [&](std::size_t lo, std::size_t hi) {
      const auto first = static_cast<std::int64_t>(lo);
      pool_band(whole.data() + first * r.cols, static_cast<std::int64_t>(hi - lo), r.ah.out, r.aw.out, py + first * out_plane, out_plane);
    });
    return {};
  }
  run.executor.parallel_for(static_cast<std::size_t>(r.batch * cut.bands), 1, [&](std::size_t lo, std::size_t hi) {
    thread_local std::vector<float> keep_col, keep_maps;
    BandScratch scratch(keep_col);
    const Scratch maps(keep_maps, static_cast<std::size_t>(r.maps * step * cut.band * r.aw.out));
    for (std::size_t task = lo; task < hi; ++task) {
      const std::int64_t n = static_cast<std::int64_t>(task) / cut.bands;
      const std::int64_t row0 = static_cast<std::int64_t>(task) % cut.bands * cut.band;
      const std::int64_t row1 = std::min(out_rows, row0 + cut.band);
      const std::int64_t oh0 = row0 * step, oh1 = row1 * step, width = (oh1 - oh0) * r.aw.out;
      for (std::int64_t gi = 0; gi < r.g; ++gi) {
        conv_band(r, px, pw, pb, p.activation, n, gi, oh0, oh1, step * cut.band, maps.data() + gi * r.mg * width, width, inner,
                  scratch);
      }
      float* result = py + n * out_maps * out_plane + row0 * out_width;
      if (q.max_pool) {
        pool_band(maps.data(), r.maps, oh1 - oh0, r.aw.out, result, out_plane);
        continue;
      }
      const Epilogue epilogue = [&](std::int64_t m0, std::int64_t count, std::int64_t col, std::int64_t n_cols) {
        for (std::int64_t m = m0; m < m0 + count; ++m) finish(result + m * out_plane + col, n_cols, pvb ? pvb[m] : 0.0f, q.activation);
      };
      sgemm(inner, q.maps, width, r.maps, v->values<float>().data(), r.maps, maps.data(), width, result, out_plane, false, &epilogue);
    }
  });
  return {};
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
  if (op.node.merged) {
    if (*rank != 4) return fail("a 1×1 Conv or a MaxPool is merged only into a two-dimensional Conv");
    const MergedParams q = BASE_TRY(merged_params(op, shape));
    Built built{{fact_of(DType::f32, shape)}, {}};
    built.kernel = [p, q](const RunContext& run, Inputs in, std::span<Tensor> out) { return run_merged(p, q, run, in, out); };
    return built;
  }
  Built built{{fact_of(DType::f32, shape)}, {}};
  built.kernel = [p](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Tensor& x = *in[0];
    const Tensor* bias = in.size() > 2 ? in[2] : nullptr;
    const ConvRun r = BASE_TRY(conv_run(p, x, *in[1], bias));
    Shape shape{r.batch, r.maps};
    if (p.strides.size() == 2) shape.push_back(r.ah.out);
    shape.push_back(r.aw.out);
    out[0].reset(DType::f32, shape);
    const float* px = x.values<float>().data();
    const float* pw = in[1]->values<float>().data();
    const float* pb = bias ? bias->values<float>().data() : nullptr;
    float* py = out[0].values<float>().data();
    conv_whole(run, r, px, pw, pb, p.activation, py);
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
