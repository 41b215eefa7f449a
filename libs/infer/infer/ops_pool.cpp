// Pooling, transposed convolution and resizing over one or two spatial dimensions (NCHW).

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "infer/gemm.hpp"
#include "infer/ops.hpp"

namespace infer::detail {
namespace {

using base::Result;

constexpr std::size_t kPlaneGrain = 4;

// The spatial attributes pools and transposed convolutions share.
struct PoolWindow {
  std::string auto_pad;
  bool ceil_mode = false;
  std::vector<std::int64_t> kernel, strides, dilations, pads;
};

Result<std::size_t> spatial_rank(const OpContext& op, const std::vector<std::int64_t>& kernel, const char* what) {
  std::size_t spatial = kernel.size();
  if (spatial != 1 && spatial != 2) return fail(std::string(what) + " over " + std::to_string(spatial) + " spatial dimensions is not supported");
  if (auto rank = rank_of(op.input(0)); rank && *rank != static_cast<std::int64_t>(spatial) + 2) {
    return fail(std::string(what) + " input of rank " + std::to_string(*rank) + " with a kernel of " + std::to_string(spatial) + " dimensions");
  }
  return spatial;
}

Result<PoolWindow> read_window(const OpContext& op, std::vector<std::int64_t> kernel, const char* what) {
  PoolWindow w;
  w.kernel = std::move(kernel);
  std::size_t spatial = BASE_TRY(spatial_rank(op, w.kernel, what));
  w.auto_pad = BASE_TRY(op.attr_string("auto_pad", "NOTSET"));
  if (w.auto_pad != "NOTSET" && w.auto_pad != "VALID" && w.auto_pad != "SAME_UPPER" && w.auto_pad != "SAME_LOWER") {
    return fail("unsupported auto_pad \"" + w.auto_pad + "\"");
  }
  w.ceil_mode = BASE_TRY(op.attr_int("ceil_mode", 0)) != 0;
  w.strides = BASE_TRY(op.attr_ints("strides", std::vector<std::int64_t>(spatial, 1)));
  w.dilations = BASE_TRY(op.attr_ints("dilations", std::vector<std::int64_t>(spatial, 1)));
  w.pads = BASE_TRY(op.attr_ints("pads", std::vector<std::int64_t>(2 * spatial, 0)));
  if (w.strides.size() != spatial || w.dilations.size() != spatial || w.pads.size() != 2 * spatial) {
    return fail(std::string(what) + " attributes do not match its " + std::to_string(spatial) + " spatial dimensions");
  }
  for (std::size_t d = 0; d < spatial; ++d) {
    if (w.kernel[d] < 1 || w.strides[d] < 1 || w.dilations[d] < 1 || w.pads[d] < 0 || w.pads[d + spatial] < 0) {
      return fail("invalid " + std::string(what) + " attributes");
    }
  }
  return w;
}

struct PoolAxis {
  std::int64_t in = 1, kernel = 1, stride = 1, dilation = 1, pad_begin = 0, pad_end = 0, out = 1;
};

// One spatial axis of a pool: its padding and output length.
Result<PoolAxis> pool_axis(const PoolWindow& w, std::size_t d, std::int64_t in) {
  std::size_t spatial = w.kernel.size();
  PoolAxis a{in, w.kernel[d], w.strides[d], w.dilations[d], 0, 0, 0};
  std::int64_t span = (a.kernel - 1) * a.dilation + 1;
  if (w.auto_pad == "SAME_UPPER" || w.auto_pad == "SAME_LOWER") {
    a.out = (in + a.stride - 1) / a.stride;
    std::int64_t total = std::max<std::int64_t>(0, (a.out - 1) * a.stride + span - in);
    a.pad_begin = w.auto_pad == "SAME_UPPER" ? total / 2 : total - total / 2;
    a.pad_end = total - a.pad_begin;
    return a;
  }
  if (w.auto_pad == "NOTSET") {
    a.pad_begin = w.pads[d];
    a.pad_end = w.pads[d + spatial];
  }
  std::int64_t room = in + a.pad_begin + a.pad_end - span;
  if (room < 0) return fail("pool window of " + std::to_string(span) + " exceeds the padded input of " + std::to_string(in + a.pad_begin + a.pad_end));
  a.out = (w.ceil_mode ? (room + a.stride - 1) / a.stride : room / a.stride) + 1;
  // With ceil_mode the last window must still start inside the input or its leading padding.
  if (w.ceil_mode && (a.out - 1) * a.stride >= in + a.pad_begin) --a.out;
  return a;
}

// The output dims of a pool over the input's fact, where they are fixed.
Result<std::optional<std::vector<Dim>>> pool_dims(const OpContext& op, const PoolWindow& w) {
  const auto& xs = op.input(0)->shape;
  if (!xs) return std::nullopt;
  std::vector<Dim> dims{(*xs)[0], (*xs)[1]};
  for (std::size_t d = 0; d < w.kernel.size(); ++d) {
    const Dim& in = (*xs)[d + 2];
    if (in.is_fixed()) dims.emplace_back(BASE_TRY(pool_axis(w, d, in.value())).out);
    else dims.push_back(Dim::unknown());
  }
  return dims;
}

// The two axes of a run (one spatial dimension is the two-dimensional case with a height of one).
Result<std::pair<PoolAxis, PoolAxis>> pool_axes(const PoolWindow& w, const Tensor& x) {
  std::size_t spatial = w.kernel.size();
  if (x.rank() != spatial + 2) return fail("pool input of rank " + std::to_string(x.rank()));
  PoolAxis h, wd = BASE_TRY(pool_axis(w, spatial - 1, x.shape().back()));
  if (spatial == 2) h = BASE_TRY(pool_axis(w, 0, x.shape()[2]));
  return std::pair{h, wd};
}

Shape pool_shape(const Tensor& x, const PoolAxis& h, const PoolAxis& w) {
  Shape shape{x.shape()[0], x.shape()[1]};
  if (x.rank() == 4) shape.push_back(h.out);
  shape.push_back(w.out);
  return shape;
}

enum class PoolKind { max, average };

template <PoolKind K>
Result<Built> build_pool(const OpContext& op) {
  const char* what = K == PoolKind::max ? "MaxPool" : "AveragePool";
  BASE_TRY(op.input_type(0, {DType::f32}));
  if (K == PoolKind::max && op.output_count() > 1 && op.node.outputs[1] >= 0) return fail("MaxPool indices are not supported");
  if (BASE_TRY(op.attr_int("storage_order", 0)) != 0) return fail("MaxPool storage_order 1 is not supported");
  PoolWindow w = BASE_TRY(read_window(op, BASE_TRY(op.attr_ints("kernel_shape")), what));
  bool include_pad = BASE_TRY(op.attr_int("count_include_pad", 0)) != 0;
  if (K == PoolKind::average && std::any_of(w.dilations.begin(), w.dilations.end(), [](auto d) { return d != 1; })) {
    return fail("AveragePool dilations are not supported");
  }
  Built built{{fact_of(DType::f32, BASE_TRY(pool_dims(op, w)))}, {}};
  if (op.output_count() > 1) built.outputs.push_back(fact_of(DType::i64, std::nullopt));
  built.kernel = [w, include_pad](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Tensor& x = *in[0];
    auto [ah, aw] = BASE_TRY(pool_axes(w, x));
    out[0].reset(DType::f32, pool_shape(x, ah, aw));
    std::int64_t planes = x.shape()[0] * x.shape()[1];
    const float* px = x.values<float>().data();
    float* py = out[0].values<float>().data();
    // A max pool takes each tap of the window over a whole output row at once.
    std::vector<TapSpan> spans;
    if constexpr (K == PoolKind::max) {
      for (std::int64_t j = 0; j < aw.kernel; ++j) spans.push_back(tap_span(j * aw.dilation - aw.pad_begin, aw.stride, aw.in, aw.out));
    }
    run.executor.parallel_for(static_cast<std::size_t>(planes), kPlaneGrain, [&](std::size_t lo, std::size_t hi) {
      std::vector<double> column_sums(K == PoolKind::average ? static_cast<std::size_t>(aw.in) : 0);
      for (std::size_t p = lo; p < hi; ++p) {
        const float* plane = px + p * ah.in * aw.in;
        float* dst = py + p * ah.out * aw.out;
        for (std::int64_t oh = 0; oh < ah.out; ++oh) {
          std::int64_t h0 = oh * ah.stride - ah.pad_begin;
          if constexpr (K == PoolKind::max) {
            float* row = dst + oh * aw.out;
            std::fill_n(row, aw.out, -std::numeric_limits<float>::infinity());
            for (std::int64_t i = 0; i < ah.kernel; ++i) {
              std::int64_t y = h0 + i * ah.dilation;
              if (y < 0 || y >= ah.in) continue;
              for (const TapSpan& span : spans) max_tap(row, plane + y * aw.in, span, aw.stride);
            }
            continue;
          }
          // Padding counts where asked, but never the part a ceil_mode window reaches past it.
          // The window's rows are summed column by column once for the whole output row.
          const std::int64_t h1 = std::min(h0 + ah.kernel, ah.in + ah.pad_end);
          const std::int64_t ys = std::max<std::int64_t>(h0, 0), ye = std::min(h1, ah.in);
          std::fill(column_sums.begin(), column_sums.end(), 0.0);
          for (std::int64_t y = ys; y < ye; ++y) add_row(column_sums.data(), plane + y * aw.in, aw.in);
          for (std::int64_t ow = 0; ow < aw.out; ++ow) {
            std::int64_t w0 = ow * aw.stride - aw.pad_begin;
            std::int64_t w1 = std::min(w0 + aw.kernel, aw.in + aw.pad_end);
            std::int64_t padded = (h1 - h0) * (w1 - w0);
            std::int64_t xs = std::max<std::int64_t>(w0, 0), xe = std::min(w1, aw.in);
            double sum = 0;
            for (std::int64_t xx = xs; xx < xe; ++xx) sum += column_sums[static_cast<std::size_t>(xx)];
            std::int64_t count = include_pad ? padded : std::max<std::int64_t>(0, ye - ys) * std::max<std::int64_t>(0, xe - xs);
            dst[oh * aw.out + ow] = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
          }
        }
      }
    });
    return {};
  };
  return built;
}

Result<Built> build_global_average_pool(const OpContext& op) {
  BASE_TRY(op.input_type(0, {DType::f32}));
  std::optional<std::vector<Dim>> dims;
  if (const auto& xs = op.input(0)->shape) {
    if (xs->size() < 3) return fail("GlobalAveragePool needs an input of rank 3 or more");
    dims = std::vector<Dim>(xs->size(), Dim(1));
    (*dims)[0] = (*xs)[0];
    (*dims)[1] = (*xs)[1];
  }
  Built built{{fact_of(DType::f32, dims)}, {}};
  built.kernel = [](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Tensor& x = *in[0];
    if (x.rank() < 3) return fail("GlobalAveragePool needs an input of rank 3 or more");
    Shape shape(x.rank(), 1);
    shape[0] = x.shape()[0];
    shape[1] = x.shape()[1];
    out[0].reset(DType::f32, shape);
    std::int64_t planes = shape[0] * shape[1];
    std::int64_t area = planes ? static_cast<std::int64_t>(x.size()) / planes : 0;
    const float* px = x.values<float>().data();
    float* py = out[0].values<float>().data();
    run.executor.parallel_for(static_cast<std::size_t>(planes), kPlaneGrain, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t p = lo; p < hi; ++p) {
        double sum = 0;
        for (std::int64_t i = 0; i < area; ++i) sum += px[p * area + i];
        py[p] = area ? static_cast<float>(sum / static_cast<double>(area)) : std::numeric_limits<float>::quiet_NaN();
      }
    });
    return {};
  };
  return built;
}

// Transposed convolution: each input pixel scatters the kernel, weighted, into the output. Done as
// one matrix product per group (weightᵀ · input) followed by a scatter-add of the columns.
struct TransposeParams {
  PoolWindow window;
  std::int64_t group = 1;
  std::vector<std::int64_t> output_padding, output_shape;
};

// Output length and leading padding of one axis.
Result<PoolAxis> transpose_axis(const TransposeParams& p, std::size_t d, std::int64_t in, std::int64_t k) {
  const PoolWindow& w = p.window;
  std::size_t spatial = w.strides.size();
  PoolAxis a{in, k, w.strides[d], w.dilations[d], 0, 0, 0};
  std::int64_t span = (k - 1) * a.dilation + 1;
  std::int64_t full = a.stride * (in - 1) + p.output_padding[d] + span;
  if (!p.output_shape.empty()) {
    a.out = p.output_shape[p.output_shape.size() - spatial + d];
    std::int64_t total = full - a.out;
    if (total < 0) return fail("ConvTranspose output_shape is larger than the input allows");
    a.pad_begin = w.auto_pad == "SAME_UPPER" ? total / 2 : total - total / 2;
    a.pad_end = total - a.pad_begin;
    return a;
  }
  if (w.auto_pad == "SAME_UPPER" || w.auto_pad == "SAME_LOWER") {
    a.out = in * a.stride;
    std::int64_t total = std::max<std::int64_t>(0, full - a.out);
    a.pad_begin = w.auto_pad == "SAME_UPPER" ? total / 2 : total - total / 2;
    a.pad_end = total - a.pad_begin;
    return a;
  }
  if (w.auto_pad == "NOTSET") {
    a.pad_begin = w.pads[d];
    a.pad_end = w.pads[d + spatial];
  }
  a.out = full - a.pad_begin - a.pad_end;
  if (a.out < 1) return fail("ConvTranspose padding leaves no output");
  return a;
}

Result<Built> build_conv_transpose(const OpContext& op) {
  BASE_TRY(op.input_type(0, {DType::f32}));
  BASE_TRY(op.input_type(1, {DType::f32}));
  if (op.input(2)) BASE_TRY(op.input_type(2, {DType::f32}));
  TransposeParams p;
  std::vector<std::int64_t> kernel;
  if (op.attribute("kernel_shape")) {
    kernel = BASE_TRY(op.attr_ints("kernel_shape"));
  } else {
    // From the weight; a size plan time does not know is checked against nothing.
    const auto& ws = op.input(1)->shape;
    if (!ws || ws->size() < 3) return fail("ConvTranspose needs a weight of known rank");
    for (std::size_t d = 2; d < ws->size(); ++d) kernel.push_back((*ws)[d].is_fixed() ? (*ws)[d].value() : 0);
  }
  std::vector<bool> kernel_known;
  for (auto& k : kernel) {
    kernel_known.push_back(k != 0);
    if (k == 0) k = 1;
  }
  p.window = BASE_TRY(read_window(op, kernel, "ConvTranspose"));
  std::size_t spatial = kernel.size();
  p.group = BASE_TRY(op.attr_int("group", 1));
  if (p.group < 1) return fail("ConvTranspose group must be positive");
  p.output_padding = BASE_TRY(op.attr_ints("output_padding", std::vector<std::int64_t>(spatial, 0)));
  p.output_shape = BASE_TRY(op.attr_ints("output_shape", std::vector<std::int64_t>{}));
  if (p.output_padding.size() != spatial || (!p.output_shape.empty() && p.output_shape.size() < spatial)) {
    return fail("ConvTranspose attributes do not match its " + std::to_string(spatial) + " spatial dimensions");
  }

  std::optional<std::vector<Dim>> shape;
  const auto& xs = op.input(0)->shape;
  const auto& ws = op.input(1)->shape;
  if (xs && ws && ws->size() == spatial + 2) {
    std::vector<Dim> dims{(*xs)[0]};
    const Dim& m = (*ws)[1];
    dims.push_back(m.is_fixed() ? Dim(m.value() * p.group) : Dim::unknown());
    for (std::size_t d = 0; d < spatial; ++d) {
      const Dim& in = (*xs)[d + 2];
      const Dim& k = (*ws)[d + 2];
      if (in.is_fixed() && k.is_fixed()) dims.emplace_back(BASE_TRY(transpose_axis(p, d, in.value(), k.value())).out);
      else dims.push_back(Dim::unknown());
    }
    shape = dims;
  }
  Built built{{fact_of(DType::f32, shape)}, {}};
  built.kernel = [p, spatial, kernel_known](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Tensor& x = *in[0];
    const Tensor& w = *in[1];
    const Tensor* bias = in.size() > 2 ? in[2] : nullptr;
    if (x.rank() != spatial + 2 || w.rank() != spatial + 2) return fail("ConvTranspose input and weight differ in rank");
    std::int64_t batch = x.shape()[0], channels = x.shape()[1], g = p.group;
    std::int64_t mg = w.shape()[1], maps = mg * g;
    if (w.shape()[0] != channels || channels % g != 0) {
      return fail("ConvTranspose of " + shape_text(x.shape()) + " with weight " + shape_text(w.shape()) + " in " + std::to_string(g) + " groups");
    }
    if (bias && static_cast<std::int64_t>(bias->size()) != maps) return fail("ConvTranspose bias does not match the output channels");
    for (std::size_t d = 0; d < spatial; ++d) {
      if (kernel_known[d] && w.shape()[d + 2] != p.window.kernel[d]) return fail("ConvTranspose kernel_shape does not match the weight");
    }
    PoolAxis ah, aw = BASE_TRY(transpose_axis(p, spatial - 1, x.shape().back(), w.shape().back()));
    if (spatial == 2) ah = BASE_TRY(transpose_axis(p, 0, x.shape()[2], w.shape()[2]));
    Shape shape{batch, maps};
    if (spatial == 2) shape.push_back(ah.out);
    shape.push_back(aw.out);
    out[0].reset(DType::f32, shape);

    std::int64_t cg = channels / g;
    std::int64_t kk = ah.kernel * aw.kernel, rows = mg * kk, cols = ah.in * aw.in;
    std::int64_t plane = ah.out * aw.out;
    // Weight of one group as [cg, mg·kh·kw]; its transpose is the left factor.
    std::vector<float> wt(static_cast<std::size_t>(rows * cg));
    std::vector<float> col(static_cast<std::size_t>(rows * cols));
    const float* px = x.values<float>().data();
    const float* pw = w.values<float>().data();
    float* py = out[0].values<float>().data();
    std::fill_n(py, out[0].size(), 0.0f);
    for (std::int64_t gi = 0; gi < g; ++gi) {
      transpose(cg, rows, pw + gi * cg * rows, wt.data());
      for (std::int64_t n = 0; n < batch; ++n) {
        const float* image = px + (n * channels + gi * cg) * cols;
        sgemm(run.executor, rows, cols, cg, wt.data(), cg, image, cols, col.data(), cols, false);
        float* result = py + (n * maps + gi * mg) * plane;
        // Each output map takes its own rows of the columns, so maps scatter in parallel.
        run.executor.parallel_for(static_cast<std::size_t>(mg), 1, [&](std::size_t lo, std::size_t hi) {
          for (std::size_t m = lo; m < hi; ++m) {
            float* dst = result + m * plane;
            for (std::int64_t i = 0; i < ah.kernel; ++i) {
              for (std::int64_t j = 0; j < aw.kernel; ++j) {
                const float* src = col.data() + (static_cast<std::int64_t>(m) * kk + i * aw.kernel + j) * cols;
                for (std::int64_t yi = 0; yi < ah.in; ++yi) {
                  std::int64_t y = yi * ah.stride - ah.pad_begin + i * ah.dilation;
                  if (y < 0 || y >= ah.out) continue;
                  float* line = dst + y * aw.out;
                  const float* from = src + yi * aw.in;
                  for (std::int64_t xi = 0; xi < aw.in; ++xi) {
                    std::int64_t xx = xi * aw.stride - aw.pad_begin + j * aw.dilation;
                    if (xx >= 0 && xx < aw.out) line[xx] += from[xi];
                  }
                }
              }
            }
          }
        });
      }
    }
    if (bias) {
      const float* pb = bias->values<float>().data();
      for (std::int64_t n = 0; n < batch; ++n) {
        for (std::int64_t m = 0; m < maps; ++m) {
          float* dst = py + (n * maps + m) * plane;
          for (std::int64_t i = 0; i < plane; ++i) dst[i] += pb[m];
        }
      }
    }
    return {};
  };
  return built;
}

// Resize: nearest or linear (over the last two axes; other axes must keep their size).
enum class Transform { half_pixel, pytorch_half_pixel, align_corners, asymmetric, tf_half_pixel_for_nn };
// `simple` is the rounding of Upsample and of Resize before opset 11: down when enlarging an
// axis, up when shrinking it.
enum class Nearest { round_prefer_floor, round_prefer_ceil, floor, ceil, simple };

struct ResizeParams {
  bool linear = false;
  Transform transform = Transform::half_pixel;
  Nearest nearest = Nearest::round_prefer_floor;
  // Where the run finds its scales and sizes: Resize from opset 11 reads (x, roi, scales,
  // sizes), the earlier forms (x, scales), and Upsample before opset 9 has its scales as an
  // attribute (`fixed_scales`).
  std::size_t scales_input = 2;
  std::optional<std::size_t> sizes_input = 3;
  std::shared_ptr<const Tensor> fixed_scales;
};

double original_coordinate(const ResizeParams& p, std::int64_t x, double scale, std::int64_t in, std::int64_t out) {
  double v = static_cast<double>(x);
  switch (p.transform) {
    case Transform::half_pixel: return (v + 0.5) / scale - 0.5;
    case Transform::pytorch_half_pixel: return out > 1 ? (v + 0.5) / scale - 0.5 : 0.0;
    case Transform::align_corners: return out == 1 ? 0.0 : v * static_cast<double>(in - 1) / static_cast<double>(out - 1);
    case Transform::asymmetric: return v / scale;
    case Transform::tf_half_pixel_for_nn: return (v + 0.5) / scale;
  }
  return v;
}

std::int64_t nearest_index(const ResizeParams& p, double v, double scale, std::int64_t in) {
  double f = std::floor(v);
  double r = 0;
  switch (p.nearest) {
    case Nearest::round_prefer_floor: r = (v - f == 0.5) ? f : std::round(v); break;
    case Nearest::round_prefer_ceil: r = (v - f == 0.5) ? f + 1 : std::round(v); break;
    case Nearest::floor: r = f; break;
    case Nearest::ceil: r = std::ceil(v); break;
    case Nearest::simple: r = scale < 1 ? std::ceil(v) : f; break;
  }
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(r), 0, in - 1);
}

// The output shape and per-axis scales of a run from the scales or sizes input.
Result<std::pair<Shape, std::vector<double>>> resize_target(const ResizeParams& p, const Shape& in, const Tensor* scales,
                                                            const Tensor* sizes) {
  std::size_t rank = in.size();
  Shape shape(rank);
  std::vector<double> factor(rank);
  if (scales && scales->size() > 0) {
    if (scales->dtype() != DType::f32 || scales->size() != rank) return fail("Resize scales do not match the input's rank " + std::to_string(rank));
    auto s = scales->values<float>();
    for (std::size_t d = 0; d < rank; ++d) {
      if (!(s[d] > 0)) return fail("Resize scales must be positive");
      factor[d] = s[d];
      shape[d] = static_cast<std::int64_t>(std::floor(static_cast<double>(in[d]) * static_cast<double>(s[d])));
    }
  } else if (sizes && sizes->size() > 0) {
    if (sizes->dtype() != DType::i64 || sizes->size() != rank) return fail("Resize sizes do not match the input's rank " + std::to_string(rank));
    auto s = sizes->values<std::int64_t>();
    for (std::size_t d = 0; d < rank; ++d) {
      if (s[d] < 0) return fail("Resize sizes must not be negative");
      shape[d] = s[d];
      factor[d] = in[d] ? static_cast<double>(s[d]) / static_cast<double>(in[d]) : 1.0;
    }
  } else {
    return fail("Resize needs scales or sizes");
  }
  if (p.linear) {
    for (std::size_t d = 0; d + 2 < rank; ++d) {
      if (shape[d] != in[d]) return fail("linear Resize of an axis other than the last two is not supported");
    }
  }
  return std::pair{shape, factor};
}

// The attributes of Resize from opset 11.
Result<void> read_resize_modes(const OpContext& op, ResizeParams& p) {
  std::string transform = BASE_TRY(op.attr_string("coordinate_transformation_mode", "half_pixel"));
  if (transform == "half_pixel") p.transform = Transform::half_pixel;
  else if (transform == "pytorch_half_pixel") p.transform = Transform::pytorch_half_pixel;
  else if (transform == "align_corners") p.transform = Transform::align_corners;
  else if (transform == "asymmetric") p.transform = Transform::asymmetric;
  else if (transform == "tf_half_pixel_for_nn") p.transform = Transform::tf_half_pixel_for_nn;
  else return fail("Resize coordinate_transformation_mode \"" + transform + "\" is not supported");
  std::string nearest = BASE_TRY(op.attr_string("nearest_mode", "round_prefer_floor"));
  if (nearest == "round_prefer_floor") p.nearest = Nearest::round_prefer_floor;
  else if (nearest == "round_prefer_ceil") p.nearest = Nearest::round_prefer_ceil;
  else if (nearest == "floor") p.nearest = Nearest::floor;
  else if (nearest == "ceil") p.nearest = Nearest::ceil;
  else return fail("Resize nearest_mode \"" + nearest + "\" is not supported");
  if (BASE_TRY(op.attr_int("exclude_outside", 0)) != 0) return fail("Resize exclude_outside is not supported");
  return {};
}

// Resize in all its forms, and Upsample, which is Resize's opset-10 form under its old name.
Result<Built> build_resize(const OpContext& op) {
  BASE_TRY(op.input_type(0, {DType::f32}));
  const bool upsample = op.node.op == "Upsample";
  const std::string name = upsample ? "Upsample" : "Resize";
  ResizeParams p;
  std::string mode = BASE_TRY(op.attr_string("mode", "nearest"));
  if (mode == "linear" || (upsample && mode == "bilinear")) p.linear = true;
  else if (mode != "nearest") return fail(name + " mode \"" + mode + "\" is not supported");
  if (upsample || op.opset < 11) {
    // These forms map an output index to x / scale and round it the old way.
    p.transform = Transform::asymmetric;
    p.nearest = Nearest::simple;
    p.scales_input = 1;
    p.sizes_input = std::nullopt;
    if (upsample && !op.input(1)) {
      auto scales = BASE_TRY(op.attr_floats("scales"));
      p.fixed_scales = std::make_shared<const Tensor>(Tensor::from<float>({static_cast<std::int64_t>(scales.size())}, scales));
    } else if (!op.input(1)) {
      return fail(name + " needs its scales input");
    }
  } else {
    BASE_TRY(read_resize_modes(op, p));
  }
  const ValueFact* scales = p.fixed_scales ? nullptr : op.input(p.scales_input);
  const ValueFact* sizes = p.sizes_input ? op.input(*p.sizes_input) : nullptr;
  if (scales) BASE_TRY(op.input_type(p.scales_input, {DType::f32}));
  if (sizes) BASE_TRY(op.input_type(*p.sizes_input, {DType::i64}));

  std::optional<std::vector<Dim>> dims;
  if (auto rank = rank_of(op.input(0))) {
    dims = std::vector<Dim>(static_cast<std::size_t>(*rank), Dim::unknown());
    auto in = op.input(0)->fixed_shape();
    std::shared_ptr<const Tensor> known_scales = p.fixed_scales ? p.fixed_scales : (scales ? scales->constant : nullptr);
    const bool scales_empty = !known_scales ? !scales : known_scales->size() == 0;
    const bool by_scales = known_scales && !scales_empty;
    const bool by_sizes = scales_empty && sizes && sizes->constant;
    if (in && (by_scales || by_sizes)) {
      auto target = BASE_TRY(resize_target(p, *in, by_scales ? known_scales.get() : nullptr,
                                           by_sizes ? sizes->constant.get() : nullptr));
      for (std::size_t d = 0; d < target.first.size(); ++d) (*dims)[d] = Dim(target.first[d]);
    }
  }
  Built built{{fact_of(DType::f32, dims)}, {}};
  built.kernel = [p](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Tensor& x = *in[0];
    const Tensor* scales = p.fixed_scales ? p.fixed_scales.get() : (in.size() > p.scales_input ? in[p.scales_input] : nullptr);
    const Tensor* sizes = p.sizes_input && in.size() > *p.sizes_input ? in[*p.sizes_input] : nullptr;
    auto [shape, factor] = BASE_TRY(resize_target(p, x.shape(), scales, sizes));
    out[0].reset(DType::f32, shape);
    std::size_t rank = shape.size();
    if (out[0].size() == 0) return {};
    if (x.size() == 0) return fail("Resize of an empty input to a non-empty output");
    const float* px = x.values<float>().data();
    float* py = out[0].values<float>().data();
    if (!p.linear) {
      // Per axis, which input index each output index reads.
      std::vector<std::vector<std::int64_t>> source(rank);
      for (std::size_t d = 0; d < rank; ++d) {
        source[d].resize(static_cast<std::size_t>(shape[d]));
        for (std::int64_t i = 0; i < shape[d]; ++i) {
          source[d][i] = nearest_index(p, original_coordinate(p, i, factor[d], x.shape()[d], shape[d]), factor[d],
                                       x.shape()[d]);
        }
      }
      std::vector<std::int64_t> in_strides(rank, 1);
      for (std::size_t d = rank; d-- > 1;) in_strides[d - 1] = in_strides[d] * x.shape()[d];
      std::int64_t row = shape.back(), rows = static_cast<std::int64_t>(out[0].size()) / row;
      run.executor.parallel_for(static_cast<std::size_t>(rows), 16, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t r = lo; r < hi; ++r) {
          std::int64_t rest = static_cast<std::int64_t>(r), offset = 0;
          for (std::size_t d = rank - 1; d-- > 0;) {
            offset += source[d][rest % shape[d]] * in_strides[d];
            rest /= shape[d];
          }
          float* dst = py + r * row;
          const auto& columns = source[rank - 1];
          for (std::int64_t i = 0; i < row; ++i) dst[i] = px[offset + columns[i]];
        }
      });
      return {};
    }
    // Linear over the last two axes (a rank-1 input is one row).
    std::int64_t ih = rank >= 2 ? x.shape()[rank - 2] : 1, iw = x.shape().back();
    std::int64_t oh = rank >= 2 ? shape[rank - 2] : 1, ow = shape.back();
    double fh = rank >= 2 ? factor[rank - 2] : 1.0, fw = factor.back();
    struct Tap {
      std::int64_t lo, hi;
      float weight;  // of hi
    };
    auto taps = [&](std::int64_t out_len, std::int64_t in_len, double scale) {
      std::vector<Tap> t(static_cast<std::size_t>(out_len));
      for (std::int64_t i = 0; i < out_len; ++i) {
        double v = std::clamp(original_coordinate(p, i, scale, in_len, out_len), 0.0, static_cast<double>(in_len - 1));
        auto lo = static_cast<std::int64_t>(std::floor(v));
        t[i] = {lo, std::min(lo + 1, in_len - 1), static_cast<float>(v - static_cast<double>(lo))};
      }
      return t;
    };
    std::vector<Tap> ty = taps(oh, ih, fh), tx = taps(ow, iw, fw);
    std::int64_t planes = static_cast<std::int64_t>(x.size()) / (ih * iw);
    run.executor.parallel_for(static_cast<std::size_t>(planes), 1, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t q = lo; q < hi; ++q) {
        const float* src = px + q * ih * iw;
        float* dst = py + q * oh * ow;
        for (std::int64_t y = 0; y < oh; ++y) {
          const float* r0 = src + ty[y].lo * iw;
          const float* r1 = src + ty[y].hi * iw;
          float wy = ty[y].weight;
          for (std::int64_t xx = 0; xx < ow; ++xx) {
            const Tap& t = tx[xx];
            float top = r0[t.lo] + (r0[t.hi] - r0[t.lo]) * t.weight;
            float bottom = r1[t.lo] + (r1[t.hi] - r1[t.lo]) * t.weight;
            dst[y * ow + xx] = top + (bottom - top) * wy;
          }
        }
      }
    });
    return {};
  };
  return built;
}

const OpEntry kPoolOps[] = {
    {"MaxPool", build_pool<PoolKind::max>},
    {"AveragePool", build_pool<PoolKind::average>},
    {"GlobalAveragePool", build_global_average_pool},
    {"ConvTranspose", build_conv_transpose},
    {"Resize", build_resize},
    {"Upsample", build_resize},
};

}  // namespace

std::span<const OpEntry> pool_ops() { return kPoolOps; }

}  // namespace infer::detail
