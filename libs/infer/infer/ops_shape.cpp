// Operators that move, select or describe data without arithmetic on it.

#include <algorithm>
#include <cstring>
#include <numeric>

#include "base/sat_cast.hpp"
#include "infer/ops.hpp"

namespace infer::detail {
namespace {

using base::Result;

std::vector<std::int64_t> strides_of(const Shape& shape) {
  std::vector<std::int64_t> strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

// Copies elements of `in` into `out` (already reset): out element at index (i_0 .. i_n) comes
// from input offset base + sum(i_d * step_d).
void strided_copy(const Tensor& in, Tensor& out, std::int64_t base_offset, const std::vector<std::int64_t>& steps) {
  const Shape& shape = out.shape();
  std::size_t bytes = dtype_size(in.dtype());
  const std::byte* src = in.bytes().data();
  std::byte* dst = out.bytes().data();
  if (out.size() == 0) return;
  std::size_t rank = shape.size();
  if (rank == 0) {
    copy_bytes(dst, src + base_offset * bytes, bytes);
    return;
  }
  std::int64_t length = shape.back();
  std::int64_t step = steps.back();
  std::vector<std::int64_t> index(rank - 1, 0);
  std::int64_t offset = base_offset;
  std::int64_t rows = static_cast<std::int64_t>(out.size()) / length;
  for (std::int64_t r = 0; r < rows; ++r) {
    std::byte* row = dst + r * length * bytes;
    if (step == 1) {
      copy_bytes(row, src + offset * bytes, length * bytes);
    } else if (bytes == 4) {
      auto* d = reinterpret_cast<std::uint32_t*>(row);
      auto* s = reinterpret_cast<const std::uint32_t*>(src) + offset;
      for (std::int64_t i = 0; i < length; ++i) d[i] = s[i * step];
    } else {
      for (std::int64_t i = 0; i < length; ++i) copy_bytes(row + i * bytes, src + (offset + i * step) * bytes, bytes);
    }
    for (std::size_t d = rank - 1; d-- > 0;) {
      if (++index[d] < shape[d]) {
        offset += steps[d];
        break;
      }
      offset -= steps[d] * (shape[d] - 1);
      index[d] = 0;
    }
  }
}

Result<DType> any_type(const OpContext& op, std::size_t i) {
  return op.input_type(i, {DType::f32, DType::i64, DType::boolean});
}

// ---- Reshape, Flatten, Squeeze, Unsqueeze ----

Result<Shape> reshape_target(const Shape& in, std::span<const std::int64_t> spec, bool allow_zero) {
  Shape out;
  std::int64_t infer_at = -1;
  std::int64_t known = 1;
  for (std::size_t i = 0; i < spec.size(); ++i) {
    std::int64_t d = spec[i];
    if (d == 0 && !allow_zero) {
      if (i >= in.size()) return fail("Reshape copies dimension " + std::to_string(i) + " of a rank " + std::to_string(in.size()) + " input");
      d = in[i];
    } else if (d == -1) {
      if (infer_at >= 0) return fail("Reshape with two -1 dimensions");
      infer_at = static_cast<std::int64_t>(i);
      out.push_back(1);
      continue;
    } else if (d < 0) {
      return fail("Reshape to a negative dimension");
    }
    known *= d;
    out.push_back(d);
  }
  std::int64_t total = element_count(in);
  if (infer_at >= 0) {
    if (known == 0 || total % known != 0) return fail("cannot reshape " + shape_text(in) + " to " + shape_text(spec));
    out[infer_at] = total / known;
  } else if (known != total) {
    return fail("cannot reshape " + shape_text(in) + " to " + shape_text(spec));
  }
  return out;
}

// The dim that a product of dims makes, when it is one fixed size or one symbol.
Dim dim_of_product(const DimProduct& p) {
  if (p.unknown) return Dim::unknown();
  if (p.symbols.empty()) return Dim(p.factor);
  if (p.symbols.size() == 1 && p.factor == 1) return Dim::symbol(p.symbols[0]);
  return Dim::unknown();
}

std::optional<std::vector<Dim>> reshape_fact(const ValueFact& data, const std::vector<Dim>& spec, bool allow_zero) {
  std::vector<Dim> out;
  DimProduct in_product;
  if (data.shape) {
    for (const Dim& d : *data.shape) in_product.multiply(d);
  } else {
    in_product.unknown = true;
  }
  DimProduct out_product;
  std::int64_t infer_at = -1;
  for (std::size_t i = 0; i < spec.size(); ++i) {
    Dim d = spec[i];
    if (d.is_fixed() && d.value() == 0 && !allow_zero) {
      d = data.shape && i < data.shape->size() ? (*data.shape)[i] : Dim::unknown();
    } else if (d.is_fixed() && d.value() == -1) {
      infer_at = static_cast<std::int64_t>(i);
      out.push_back(Dim::unknown());
      continue;
    } else if (!d.is_fixed() && d.symbol_name().empty()) {
      // An unknown element might be -1 or 0, so nothing is sure of the others' meaning.
      out_product.unknown = true;
    }
    out_product.multiply(d);
    out.push_back(d);
  }
  if (infer_at >= 0 && !in_product.unknown && !out_product.unknown) {
    DimProduct rest;
    rest.symbols = in_product.symbols;
    bool ok = true;
    for (const auto& s : out_product.symbols) {
      auto found = std::find(rest.symbols.begin(), rest.symbols.end(), s);
      if (found == rest.symbols.end()) {
        ok = false;
        break;
      }
      rest.symbols.erase(found);
    }
    if (ok && out_product.factor != 0 && in_product.factor % out_product.factor == 0) {
      rest.factor = in_product.factor / out_product.factor;
      out[infer_at] = dim_of_product(rest);
    }
  }
  return out;
}

Result<Built> build_reshape(const OpContext& op) {
  DType type = BASE_TRY(any_type(op, 0));
  BASE_TRY(op.input_type(1, {DType::i64}));
  bool allow_zero = BASE_TRY(op.attr_int("allowzero", 0)) != 0;
  std::optional<std::vector<Dim>> shape;
  if (auto spec = dims_of_shape_input(op.input(1))) shape = reshape_fact(*op.input(0), *spec, allow_zero);
  ValueFact out = fact_of(type, shape);
  if (op.input(0)->dims_value && shape && shape->size() <= 1) out.dims_value = op.input(0)->dims_value;
  Built built{{out}, {}};
  built.kernel = [allow_zero](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    Shape target = BASE_TRY(reshape_target(in[0]->shape(), in[1]->values<std::int64_t>(), allow_zero));
    out[0].reset(in[0]->dtype(), std::move(target));
    copy_bytes(out[0].bytes().data(), in[0]->bytes().data(), in[0]->bytes().size());
    return {};
  };
  return built;
}

Result<Built> build_flatten(const OpContext& op) {
  DType type = BASE_TRY(any_type(op, 0));
  std::int64_t axis = BASE_TRY(op.attr_int("axis", 1));
  std::optional<std::vector<Dim>> shape;
  if (auto rank = rank_of(op.input(0))) {
    if (axis < -*rank || axis > *rank) return fail("axis " + std::to_string(axis) + " is out of range");
    if (axis < 0) axis += *rank;
    DimProduct outer, inner;
    for (std::int64_t i = 0; i < *rank; ++i) (i < axis ? outer : inner).multiply((*op.input(0)->shape)[i]);
    shape = std::vector<Dim>{dim_of_product(outer), dim_of_product(inner)};
  }
  Built built{{fact_of(type, shape)}, {}};
  built.kernel = [axis](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    auto rank = static_cast<std::int64_t>(in[0]->rank());
    std::int64_t a = axis < 0 ? axis + rank : axis;
    if (a < 0 || a > rank) return fail("axis " + std::to_string(axis) + " is out of range");
    const Shape& s = in[0]->shape();
    std::int64_t outer = element_count(std::span(s).first(a));
    out[0].reset(in[0]->dtype(), {outer, element_count(std::span(s).subspan(a))});
    copy_bytes(out[0].bytes().data(), in[0]->bytes().data(), in[0]->bytes().size());
    return {};
  };
  return built;
}

// Axes of Squeeze and Unsqueeze: an attribute before opset 13, an input after.
Result<std::optional<std::vector<std::int64_t>>> axes_param(const OpContext& op, bool* runtime) {
  *runtime = false;
  if (op.opset < 13) {
    if (!op.attribute("axes")) return std::optional<std::vector<std::int64_t>>();
    return std::optional(BASE_TRY(op.attr_ints("axes")));
  }
  if (!op.input(1)) return std::optional<std::vector<std::int64_t>>();
  BASE_TRY(op.input_type(1, {DType::i64}));
  if (auto axes = constant_ints(op.input(1))) return std::optional(*axes);
  *runtime = true;
  return std::optional<std::vector<std::int64_t>>();
}

Result<std::vector<std::int64_t>> normalise_axes(std::vector<std::int64_t> axes, std::int64_t rank) {
  for (auto& a : axes) a = BASE_TRY(normalise_axis(a, rank));
  std::sort(axes.begin(), axes.end());
  if (std::adjacent_find(axes.begin(), axes.end()) != axes.end()) return fail("repeated axis");
  return axes;
}

Result<Shape> squeeze_shape(const Shape& in, const std::optional<std::vector<std::int64_t>>& axes) {
  Shape out;
  if (!axes) {
    for (auto d : in) {
      if (d != 1) out.push_back(d);
    }
    return out;
  }
  auto sorted = BASE_TRY(normalise_axes(*axes, static_cast<std::int64_t>(in.size())));
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (std::binary_search(sorted.begin(), sorted.end(), static_cast<std::int64_t>(i))) {
      if (in[i] != 1) return fail("cannot squeeze dimension " + std::to_string(i) + " of size " + std::to_string(in[i]));
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

Result<Shape> unsqueeze_shape(const Shape& in, const std::vector<std::int64_t>& axes) {
  auto rank = static_cast<std::int64_t>(in.size() + axes.size());
  auto sorted = BASE_TRY(normalise_axes(axes, rank));
  Shape out;
  std::size_t next = 0;
  for (std::int64_t i = 0; i < rank; ++i) {
    if (std::binary_search(sorted.begin(), sorted.end(), i)) out.push_back(1);
    else out.push_back(in[next++]);
  }
  return out;
}

template <bool Squeeze>
Result<Built> build_squeeze(const OpContext& op) {
  DType type = BASE_TRY(any_type(op, 0));
  bool runtime_axes = false;
  auto axes = BASE_TRY(axes_param(op, &runtime_axes));
  if (!Squeeze && !axes && !runtime_axes) return fail("Unsqueeze needs axes");
  std::optional<std::vector<Dim>> shape;
  const ValueFact& in = *op.input(0);
  if (in.shape && !runtime_axes) {
    auto rank = static_cast<std::int64_t>(in.shape->size());
    std::vector<Dim> dims;
    if (Squeeze) {
      if (axes) {
        auto sorted = BASE_TRY(normalise_axes(*axes, rank));
        for (std::int64_t i = 0; i < rank; ++i) {
          const Dim& d = (*in.shape)[i];
          if (!std::binary_search(sorted.begin(), sorted.end(), i)) dims.push_back(d);
          else if (d.is_fixed() && d.value() != 1) return fail("cannot squeeze dimension " + std::to_string(i) + " of size " + std::to_string(d.value()));
        }
        shape = dims;
      } else if (std::all_of(in.shape->begin(), in.shape->end(), [](const Dim& d) { return d.is_fixed(); })) {
        for (const Dim& d : *in.shape) {
          if (d.value() != 1) dims.push_back(d);
        }
        shape = dims;
      }
    } else {
      auto sorted = BASE_TRY(normalise_axes(*axes, rank + static_cast<std::int64_t>(axes->size())));
      std::size_t next = 0;
      for (std::int64_t i = 0; i < rank + static_cast<std::int64_t>(axes->size()); ++i) {
        if (std::binary_search(sorted.begin(), sorted.end(), i)) dims.emplace_back(1);
        else dims.push_back((*in.shape)[next++]);
      }
      shape = dims;
    }
  }
  ValueFact out = fact_of(type, shape);
  if (in.dims_value && shape && shape->size() <= 1) out.dims_value = in.dims_value;
  Built built{{out}, {}};
  built.kernel = [axes, runtime_axes](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    std::optional<std::vector<std::int64_t>> a = axes;
    if (runtime_axes) a = tensor_ints(*in[1]);
    Shape shape = Squeeze ? BASE_TRY(squeeze_shape(in[0]->shape(), a)) : BASE_TRY(unsqueeze_shape(in[0]->shape(), *a));
    out[0].reset(in[0]->dtype(), std::move(shape));
    copy_bytes(out[0].bytes().data(), in[0]->bytes().data(), in[0]->bytes().size());
    return {};
  };
  return built;
}

// ---- Transpose ----

Result<Built> build_transpose(const OpContext& op) {
  DType type = BASE_TRY(any_type(op, 0));
  std::optional<std::vector<std::int64_t>> perm;
  if (op.attribute("perm")) perm = BASE_TRY(op.attr_ints("perm"));
  std::optional<std::vector<Dim>> shape;
  if (auto rank = rank_of(op.input(0))) {
    std::vector<std::int64_t> p = perm.value_or(std::vector<std::int64_t>());
    if (!perm) {
      for (std::int64_t i = *rank; i-- > 0;) p.push_back(i);
    }
    std::vector<std::int64_t> sorted = p;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::int64_t> iota(static_cast<std::size_t>(*rank));
    std::iota(iota.begin(), iota.end(), 0);
    if (sorted != iota) return fail("perm is not a permutation of the input's axes");
    std::vector<Dim> dims;
    for (auto a : p) dims.push_back((*op.input(0)->shape)[a]);
    shape = dims;
  }
  Built built{{fact_of(type, shape)}, {}};
  built.kernel = [perm](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Shape& s = in[0]->shape();
    std::vector<std::int64_t> p = perm.value_or(std::vector<std::int64_t>());
    if (!perm) {
      for (std::size_t i = s.size(); i-- > 0;) p.push_back(static_cast<std::int64_t>(i));
    }
    if (p.size() != s.size()) return fail("perm does not match the input's rank");
    auto in_strides = strides_of(s);
    Shape shape;
    std::vector<std::int64_t> steps;
    for (auto a : p) {
      if (a < 0 || a >= static_cast<std::int64_t>(s.size())) return fail("perm is out of range");
      shape.push_back(s[a]);
      steps.push_back(in_strides[a]);
    }
    out[0].reset(in[0]->dtype(), std::move(shape));
    strided_copy(*in[0], out[0], 0, steps);
    return {};
  };
  return built;
}

// ---- Concat, Split ----

Result<Built> build_concat(const OpContext& op) {
  if (op.input_count() == 0) return fail("expects inputs");
  DType type = BASE_TRY(any_type(op, 0));
  std::int64_t axis = BASE_TRY(op.attr_int("axis"));
  std::optional<std::int64_t> rank;
  for (std::size_t i = 0; i < op.input_count(); ++i) {
    if (BASE_TRY(any_type(op, i)) != type) return fail("inputs of different types");
    auto r = rank_of(op.input(i));
    if (r && rank && *r != *rank) return fail("inputs of different ranks");
    if (r) rank = r;
  }
  std::optional<std::vector<Dim>> shape;
  if (rank) {
    std::int64_t a = BASE_TRY(normalise_axis(axis, *rank));
    std::vector<Dim> dims(static_cast<std::size_t>(*rank), Dim::unknown());
    std::int64_t total = 0;
    bool all_fixed = true;
    for (std::size_t i = 0; i < op.input_count(); ++i) {
      const auto& s = op.input(i)->shape;
      if (!s) {
        all_fixed = false;
        continue;
      }
      for (std::int64_t d = 0; d < *rank; ++d) {
        if (d == a) continue;
        if (!dims[d].is_fixed() && (*s)[d].is_fixed()) dims[d] = (*s)[d];
        else if (!dims[d].is_fixed() && dims[d].symbol_name().empty()) dims[d] = (*s)[d];
      }
      if ((*s)[a].is_fixed()) total += (*s)[a].value();
      else all_fixed = false;
    }
    if (all_fixed) dims[a] = Dim(total);
    shape = dims;
  }
  ValueFact out = fact_of(type, shape);
  if (rank && *rank == 1) {
    std::vector<Dim> elements;
    bool known = true;
    for (std::size_t i = 0; i < op.input_count() && known; ++i) {
      if (!op.input(i)->dims_value) known = false;
      else elements.insert(elements.end(), op.input(i)->dims_value->begin(), op.input(i)->dims_value->end());
    }
    if (known) out.dims_value = elements;
  }
  Built built{{out}, {}};
  built.kernel = [axis](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Shape& first = in[0]->shape();
    auto rank = static_cast<std::int64_t>(first.size());
    std::int64_t a = BASE_TRY(normalise_axis(axis, rank));
    Shape shape = first;
    shape[a] = 0;
    for (const Tensor* t : in) {
      const Shape& s = t->shape();
      if (s.size() != first.size()) return fail("inputs of different ranks");
      for (std::int64_t d = 0; d < rank; ++d) {
        if (d != a && s[d] != first[d]) return fail("cannot concatenate " + shape_text(s) + " with " + shape_text(first));
      }
      shape[a] += s[a];
    }
    std::int64_t outer = element_count(std::span(first).first(a));
    std::size_t bytes = dtype_size(in[0]->dtype());
    out[0].reset(in[0]->dtype(), shape);
    std::byte* dst = out[0].bytes().data();
    std::size_t out_row = static_cast<std::size_t>(element_count(std::span(shape).subspan(a))) * bytes;
    std::size_t offset = 0;
    for (const Tensor* t : in) {
      std::size_t row = static_cast<std::size_t>(element_count(std::span(t->shape()).subspan(a))) * bytes;
      for (std::int64_t o = 0; o < outer; ++o) copy_bytes(dst + o * out_row + offset, t->bytes().data() + o * row, row);
      offset += row;
    }
    return {};
  };
  return built;
}

Result<Built> build_split(const OpContext& op) {
  DType type = BASE_TRY(any_type(op, 0));
  std::int64_t axis = BASE_TRY(op.attr_int("axis", 0));
  std::size_t parts = op.output_count();
  std::optional<std::vector<std::int64_t>> split;
  bool runtime_split = false;
  if (op.opset < 13) {
    if (op.attribute("split")) split = BASE_TRY(op.attr_ints("split"));
  } else if (op.input(1)) {
    BASE_TRY(op.input_type(1, {DType::i64}));
    split = constant_ints(op.input(1));
    runtime_split = !split;
  }
  if (split && split->size() != parts) return fail("split has " + std::to_string(split->size()) + " sizes for " + std::to_string(parts) + " outputs");
  std::vector<ValueFact> outputs(parts, fact_of(type, std::nullopt));
  if (auto rank = rank_of(op.input(0)); rank && !runtime_split) {
    std::int64_t a = BASE_TRY(normalise_axis(axis, *rank));
    const Dim& whole = (*op.input(0)->shape)[a];
    for (std::size_t i = 0; i < parts; ++i) {
      std::vector<Dim> dims = *op.input(0)->shape;
      if (split) dims[a] = Dim((*split)[i]);
      else if (whole.is_fixed()) dims[a] = Dim(whole.value() / static_cast<std::int64_t>(parts));
      else dims[a] = Dim::unknown();
      outputs[i].shape = dims;
    }
  }
  Built built{outputs, {}};
  built.kernel = [axis, split, runtime_split](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Shape& s = in[0]->shape();
    std::int64_t a = BASE_TRY(normalise_axis(axis, static_cast<std::int64_t>(s.size())));
    std::vector<std::int64_t> sizes;
    if (runtime_split) sizes = tensor_ints(*in[1]);
    else if (split) sizes = *split;
    if (sizes.empty()) {
      if (s[a] % static_cast<std::int64_t>(out.size()) != 0) return fail("cannot split " + std::to_string(s[a]) + " evenly");
      sizes.assign(out.size(), s[a] / static_cast<std::int64_t>(out.size()));
    }
    if (sizes.size() != out.size()) return fail("split sizes do not match the outputs");
    std::int64_t total = 0;
    for (auto v : sizes) {
      if (v < 0) return fail("negative split size");
      total += v;
    }
    if (total != s[a]) return fail("split sizes add up to " + std::to_string(total) + ", not " + std::to_string(s[a]));
    std::size_t bytes = dtype_size(in[0]->dtype());
    std::int64_t outer = element_count(std::span(s).first(a));
    std::int64_t inner = element_count(std::span(s).subspan(a + 1));
    std::size_t in_row = static_cast<std::size_t>(s[a] * inner) * bytes;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      Shape shape = s;
      shape[a] = sizes[i];
      out[i].reset(in[0]->dtype(), shape);
      std::size_t row = static_cast<std::size_t>(sizes[i] * inner) * bytes;
      for (std::int64_t o = 0; o < outer; ++o) {
        copy_bytes(out[i].bytes().data() + o * row, in[0]->bytes().data() + o * in_row + offset, row);
      }
      offset += row;
    }
    return {};
  };
  return built;
}

// ---- Slice ----

struct SliceAxis {
  std::int64_t start, step, count;
};

// The ONNX clamping rules for one axis of size `dim`.
SliceAxis slice_axis(std::int64_t dim, std::int64_t start, std::int64_t end, std::int64_t step) {
  if (start < 0) start += dim;
  if (end < 0) end += dim;
  std::int64_t count;
  if (step > 0) {
    start = std::clamp<std::int64_t>(start, 0, dim);
    end = std::clamp<std::int64_t>(end, 0, dim);
    count = end > start ? (end - start + step - 1) / step : 0;
  } else {
    start = std::clamp<std::int64_t>(start, 0, dim - 1);
    end = std::clamp<std::int64_t>(end, -1, dim - 1);
    count = start > end ? (start - end + (-step) - 1) / (-step) : 0;
  }
  return {start, step, std::max<std::int64_t>(count, 0)};
}

struct SliceParams {
  std::vector<std::int64_t> starts, ends, axes, steps;
};

Result<SliceParams> slice_params(std::vector<std::int64_t> starts, std::vector<std::int64_t> ends,
                                 std::optional<std::vector<std::int64_t>> axes, std::optional<std::vector<std::int64_t>> steps,
                                 std::int64_t rank) {
  if (starts.size() != ends.size()) return fail("Slice starts and ends differ in length");
  SliceParams p{std::move(starts), std::move(ends), {}, {}};
  if (axes) {
    p.axes = *axes;
  } else {
    for (std::size_t i = 0; i < p.starts.size(); ++i) p.axes.push_back(static_cast<std::int64_t>(i));
  }
  p.steps = steps.value_or(std::vector<std::int64_t>(p.starts.size(), 1));
  if (p.axes.size() != p.starts.size() || p.steps.size() != p.starts.size()) return fail("Slice parameters differ in length");
  for (auto& a : p.axes) a = BASE_TRY(normalise_axis(a, rank));
  for (auto s : p.steps) {
    if (s == 0) return fail("Slice step of 0");
  }
  return p;
}

struct SliceAttrs {
  std::vector<std::int64_t> starts, ends;
  std::optional<std::vector<std::int64_t>> axes;
};

Result<Built> build_slice(const OpContext& op) {
  DType type = BASE_TRY(any_type(op, 0));
  for (std::size_t i = 1; i < 5; ++i) {
    if (op.input(i)) BASE_TRY(op.input_type(i, {DType::i64}));
  }
  // Before opset 10 the parameters are attributes.
  std::optional<SliceAttrs> attrs;
  if (op.opset < 10) {
    attrs = SliceAttrs{BASE_TRY(op.attr_ints("starts")), BASE_TRY(op.attr_ints("ends")), std::nullopt};
    if (op.attribute("axes")) attrs->axes = BASE_TRY(op.attr_ints("axes"));
  } else if (!op.input(1) || !op.input(2)) {
    return fail("Slice needs starts and ends");
  }
  auto starts = attrs ? std::optional(attrs->starts) : constant_ints(op.input(1));
  auto ends = attrs ? std::optional(attrs->ends) : constant_ints(op.input(2));
  auto axes = attrs ? attrs->axes : op.input(3) ? constant_ints(op.input(3)) : std::nullopt;
  auto steps = !attrs && op.input(4) ? constant_ints(op.input(4)) : std::nullopt;
  bool params_known = attrs || (starts && ends && (!op.input(3) || axes) && (!op.input(4) || steps));
  const ValueFact& in = *op.input(0);
  ValueFact out = fact_of(type, std::nullopt);
  if (in.shape && params_known) {
    auto rank = static_cast<std::int64_t>(in.shape->size());
    SliceParams p = BASE_TRY(slice_params(*starts, *ends, axes, steps, rank));
    std::vector<Dim> dims = *in.shape;
    for (std::size_t i = 0; i < p.axes.size(); ++i) {
      Dim& d = dims[p.axes[i]];
      if (d.is_fixed()) {
        d = Dim(slice_axis(d.value(), p.starts[i], p.ends[i], p.steps[i]).count);
      } else if (p.starts[i] == 0 && p.steps[i] == 1 && p.ends[i] >= (std::int64_t{1} << 62)) {
        // [0:] keeps a symbolic size as it is.
      } else {
        d = Dim::unknown();
      }
    }
    out.shape = dims;
    if (in.dims_value && rank == 1 && p.axes.size() == 1) {
      auto n = static_cast<std::int64_t>(in.dims_value->size());
      SliceAxis s = slice_axis(n, p.starts[0], p.ends[0], p.steps[0]);
      std::vector<Dim> elements;
      for (std::int64_t k = 0; k < s.count; ++k) elements.push_back((*in.dims_value)[s.start + k * s.step]);
      out.dims_value = elements;
    }
  } else if (in.shape) {
    out.shape = std::vector<Dim>(in.shape->size(), Dim::unknown());
  }
  Built built{{out}, {}};
  built.kernel = [attrs](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Shape& s = in[0]->shape();
    auto rank = static_cast<std::int64_t>(s.size());
    auto get = [&](std::size_t i) -> std::optional<std::vector<std::int64_t>> {
      if (in.size() <= i || !in[i]) return std::nullopt;
      return tensor_ints(*in[i]);
    };
    SliceParams p = attrs ? BASE_TRY(slice_params(attrs->starts, attrs->ends, attrs->axes, std::nullopt, rank))
                          : BASE_TRY(slice_params(*get(1), *get(2), get(3), get(4), rank));
    auto strides = strides_of(s);
    Shape shape = s;
    std::vector<std::int64_t> steps = strides;
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < p.axes.size(); ++i) {
      std::int64_t a = p.axes[i];
      SliceAxis sa = slice_axis(s[a], p.starts[i], p.ends[i], p.steps[i]);
      shape[a] = sa.count;
      if (sa.count > 0) offset += sa.start * strides[a];
      steps[a] = strides[a] * sa.step;
    }
    out[0].reset(in[0]->dtype(), std::move(shape));
    strided_copy(*in[0], out[0], offset, steps);
    return {};
  };
  return built;
}

// ---- Gather ----

Result<Built> build_gather(const OpContext& op) {
  DType type = BASE_TRY(any_type(op, 0));
  BASE_TRY(op.input_type(1, {DType::i64}));
  std::int64_t axis = BASE_TRY(op.attr_int("axis", 0));
  const ValueFact& data = *op.input(0);
  const ValueFact& indices = *op.input(1);
  ValueFact out = fact_of(type, std::nullopt);
  if (data.shape && indices.shape) {
    auto rank = static_cast<std::int64_t>(data.shape->size());
    std::int64_t a = BASE_TRY(normalise_axis(axis, rank));
    std::vector<Dim> dims(data.shape->begin(), data.shape->begin() + a);
    dims.insert(dims.end(), indices.shape->begin(), indices.shape->end());
    dims.insert(dims.end(), data.shape->begin() + a + 1, data.shape->end());
    out.shape = dims;
    auto picks = constant_ints(&indices);
    if (data.dims_value && rank == 1 && picks && dims.size() <= 1) {
      std::vector<Dim> elements;
      auto n = static_cast<std::int64_t>(data.dims_value->size());
      for (auto i : *picks) {
        if (i < -n || i >= n) return fail("index " + std::to_string(i) + " is out of range");
        elements.push_back((*data.dims_value)[i < 0 ? i + n : i]);
      }
      out.dims_value = elements;
    }
  }
  Built built{{out}, {}};
  built.kernel = [axis](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Shape& s = in[0]->shape();
    std::int64_t a = BASE_TRY(normalise_axis(axis, static_cast<std::int64_t>(s.size())));
    Shape shape(s.begin(), s.begin() + a);
    shape.insert(shape.end(), in[1]->shape().begin(), in[1]->shape().end());
    shape.insert(shape.end(), s.begin() + a + 1, s.end());
    out[0].reset(in[0]->dtype(), std::move(shape));
    std::int64_t outer = element_count(std::span(s).first(a));
    std::size_t bytes = dtype_size(in[0]->dtype());
    std::size_t inner = static_cast<std::size_t>(element_count(std::span(s).subspan(a + 1))) * bytes;
    auto picks = in[1]->values<std::int64_t>();
    std::int64_t n = s[a];
    const std::byte* src = in[0]->bytes().data();
    std::byte* dst = out[0].bytes().data();
    for (auto i : picks) {
      if (i < -n || i >= n) return fail("index " + std::to_string(i) + " is out of range for a dimension of " + std::to_string(n));
    }
    for (std::int64_t o = 0; o < outer; ++o) {
      for (std::size_t k = 0; k < picks.size(); ++k) {
        std::int64_t i = picks[k] < 0 ? picks[k] + n : picks[k];
        copy_bytes(dst + (o * picks.size() + k) * inner, src + (o * n + i) * inner, inner);
      }
    }
    return {};
  };
  return built;
}

// ---- Shape, Cast, Constant, ConstantOfShape, Range ----

Result<Built> build_shape(const OpContext& op) {
  BASE_TRY(any_type(op, 0));
  std::int64_t start = BASE_TRY(op.attr_int("start", 0));
  std::optional<std::int64_t> end;
  if (op.attribute("end")) end = BASE_TRY(op.attr_int("end"));
  auto range = [=](std::int64_t rank) {
    std::int64_t b = start < 0 ? start + rank : start;
    std::int64_t e = end ? (*end < 0 ? *end + rank : *end) : rank;
    b = std::clamp<std::int64_t>(b, 0, rank);
    e = std::clamp<std::int64_t>(e, 0, rank);
    return std::pair{b, std::max(b, e)};
  };
  ValueFact out = fact_of(DType::i64, std::nullopt);
  if (auto rank = rank_of(op.input(0))) {
    auto [b, e] = range(*rank);
    out.shape = std::vector<Dim>{Dim(e - b)};
    out.dims_value = std::vector<Dim>(op.input(0)->shape->begin() + b, op.input(0)->shape->begin() + e);
  } else {
    out.shape = std::vector<Dim>{Dim::unknown()};
  }
  Built built{{out}, {}};
  built.kernel = [range](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Shape& s = in[0]->shape();
    auto [b, e] = range(static_cast<std::int64_t>(s.size()));
    out[0].reset(DType::i64, {e - b});
    std::copy(s.begin() + b, s.begin() + e, out[0].values<std::int64_t>().begin());
    return {};
  };
  return built;
}

template <class From, class To>
void convert(const Tensor& in, Tensor& out) {
  auto x = in.values<From>();
  auto y = out.values<To>();
  for (std::size_t i = 0; i < x.size(); ++i) {
    if constexpr (std::same_as<From, float> && std::same_as<To, std::int64_t>) y[i] = base::sat_cast<std::int64_t>(x[i]);
    else if constexpr (std::same_as<To, bool>) y[i] = x[i] != From{};
    else y[i] = static_cast<To>(x[i]);
  }
}

Result<Built> build_cast(const OpContext& op) {
  BASE_TRY(any_type(op, 0));
  std::int64_t to = BASE_TRY(op.attr_int("to"));
  DType target;
  switch (to) {
    case 1: target = DType::f32; break;
    case 6:  // int32, which the engine holds as int64
    case 7: target = DType::i64; break;
    case 9: target = DType::boolean; break;
    default: return fail("unsupported data type " + std::to_string(to) + " as the target of Cast");
  }
  ValueFact out = fact_of(target, op.input(0)->shape);
  if (target == DType::i64 && op.input(0)->dtype == DType::i64) out.dims_value = op.input(0)->dims_value;
  Built built{{out}, {}};
  built.kernel = [target](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    out[0].reset(target, in[0]->shape());
    auto dispatch = [&]<class From>(From*) {
      switch (target) {
        case DType::f32: convert<From, float>(*in[0], out[0]); break;
        case DType::i64: convert<From, std::int64_t>(*in[0], out[0]); break;
        case DType::boolean: convert<From, bool>(*in[0], out[0]); break;
      }
    };
    switch (in[0]->dtype()) {
      case DType::f32: dispatch(static_cast<float*>(nullptr)); break;
      case DType::i64: dispatch(static_cast<std::int64_t*>(nullptr)); break;
      case DType::boolean: dispatch(static_cast<bool*>(nullptr)); break;
    }
    return {};
  };
  return built;
}

Result<Built> build_constant(const OpContext& op) {
  std::shared_ptr<const Tensor> value;
  if (op.attribute("value")) value = BASE_TRY(op.attr_tensor("value"));
  else if (op.attribute("value_float")) value = std::make_shared<Tensor>(Tensor::scalar(BASE_TRY(op.attr_float("value_float"))));
  else if (op.attribute("value_int")) value = std::make_shared<Tensor>(Tensor::scalar(BASE_TRY(op.attr_int("value_int"))));
  else if (op.attribute("value_floats")) {
    auto v = BASE_TRY(op.attr_floats("value_floats"));
    value = std::make_shared<Tensor>(Tensor::from<float>({static_cast<std::int64_t>(v.size())}, v));
  } else if (op.attribute("value_ints")) {
    auto v = BASE_TRY(op.attr_ints("value_ints"));
    value = std::make_shared<Tensor>(Tensor::from<std::int64_t>({static_cast<std::int64_t>(v.size())}, v));
  } else {
    return fail("unsupported form of Constant");
  }
  Built built{{fact_of(value)}, {}};
  built.kernel = [value](const RunContext&, Inputs, std::span<Tensor> out) -> Result<void> {
    out[0] = *value;
    return {};
  };
  return built;
}

Result<Built> build_constant_of_shape(const OpContext& op) {
  BASE_TRY(op.input_type(0, {DType::i64}));
  auto value = std::make_shared<const Tensor>(Tensor::scalar(0.0f));
  if (op.attribute("value")) {
    value = BASE_TRY(op.attr_tensor("value"));
    if (value->size() != 1) return fail("the value of ConstantOfShape must hold one element");
  }
  Built built{{fact_of(value->dtype(), dims_of_shape_input(op.input(0)))}, {}};
  built.kernel = [value](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    Shape shape = tensor_ints(*in[0]);
    for (auto d : shape) {
      if (d < 0) return fail("negative dimension in ConstantOfShape");
    }
    out[0].reset(value->dtype(), std::move(shape));
    std::size_t bytes = dtype_size(value->dtype());
    std::byte* dst = out[0].bytes().data();
    for (std::size_t i = 0; i < out[0].size(); ++i) copy_bytes(dst + i * bytes, value->bytes().data(), bytes);
    return {};
  };
  return built;
}

Result<Built> build_range(const OpContext& op) {
  DType type = BASE_TRY(op.input_type(0, {DType::f32, DType::i64}));
  for (std::size_t i = 1; i < 3; ++i) {
    if (BASE_TRY(op.input_type(i, {type})) != type) return fail("inputs of different types");
  }
  Built built{{fact_of(type, std::vector<Dim>{Dim::unknown()})}, {}};
  built.kernel = [type](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    for (std::size_t i = 0; i < 3; ++i) {
      if (in[i]->size() != 1) return fail("Range takes scalars");
    }
    auto fill = [&]<class T>(T*) -> Result<void> {
      T start = in[0]->values<T>()[0], limit = in[1]->values<T>()[0], delta = in[2]->values<T>()[0];
      if (delta == T{}) return fail("Range with a delta of 0");
      double n = std::ceil((static_cast<double>(limit) - static_cast<double>(start)) / static_cast<double>(delta));
      if (!(n < 1e9)) return fail("Range is too long");
      auto count = std::max<std::int64_t>(0, base::sat_cast<std::int64_t>(n));
      out[0].reset(type, {count});
      auto y = out[0].values<T>();
      for (std::int64_t i = 0; i < count; ++i) y[i] = static_cast<T>(start + static_cast<T>(i) * delta);
      return {};
    };
    if (type == DType::f32) return fill(static_cast<float*>(nullptr));
    return fill(static_cast<std::int64_t*>(nullptr));
  };
  return built;
}

// ---- Pad, Expand, Identity ----

Result<Built> build_pad(const OpContext& op) {
  DType type = BASE_TRY(any_type(op, 0));
  // Before opset 11 the pads and the fill value are attributes.
  std::optional<std::vector<std::int64_t>> pad_attr;
  float value_attr = 0;
  if (op.opset < 11) {
    pad_attr = BASE_TRY(op.attr_ints("pads"));
    value_attr = BASE_TRY(op.attr_float("value", 0.0f));
    if (type != DType::f32 && value_attr != 0) return fail("Pad value of a non-float input");
  } else {
    BASE_TRY(op.input_type(1, {DType::i64}));
    if (op.input(2)) BASE_TRY(op.input_type(2, {type}));
  }
  if (op.input(3)) return fail("Pad with axes is not supported");
  std::string mode = BASE_TRY(op.attr_string("mode", "constant"));
  if (mode != "constant" && mode != "reflect" && mode != "edge") return fail("unsupported Pad mode \"" + mode + "\"");
  ValueFact out = fact_of(type, std::nullopt);
  if (auto rank = rank_of(op.input(0))) {
    std::vector<Dim> dims = *op.input(0)->shape;
    auto pads = pad_attr ? pad_attr : constant_ints(op.input(1));
    if (pads && pads->size() != 2 * dims.size()) return fail("Pad needs " + std::to_string(2 * dims.size()) + " pads");
    for (std::size_t i = 0; i < dims.size(); ++i) {
      if (!pads || !dims[i].is_fixed()) {
        if (!pads || (*pads)[i] != 0 || (*pads)[i + dims.size()] != 0) dims[i] = Dim::unknown();
      } else {
        dims[i] = Dim(dims[i].value() + (*pads)[i] + (*pads)[i + dims.size()]);
      }
    }
    out.shape = dims;
  }
  Built built{{out}, {}};
  built.kernel = [mode, pad_attr, value_attr](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Shape& s = in[0]->shape();
    auto pads = pad_attr ? *pad_attr : tensor_ints(*in[1]);
    std::size_t rank = s.size();
    if (pads.size() != 2 * rank) return fail("Pad needs " + std::to_string(2 * rank) + " pads");
    Shape shape(rank);
    // For each output position along each axis: the input position it reads, or -1 for the fill.
    std::vector<std::vector<std::int64_t>> source(rank);
    for (std::size_t d = 0; d < rank; ++d) {
      shape[d] = s[d] + pads[d] + pads[d + rank];
      if (shape[d] < 0) return fail("Pad crops more than the input holds");
      if (mode != "constant" && s[d] == 0 && shape[d] > 0) return fail("cannot pad an empty dimension by " + mode);
      if (mode == "reflect" && (pads[d] >= s[d] || pads[d + rank] >= s[d]) && s[d] > 0 &&
          (pads[d] > 0 || pads[d + rank] > 0)) {
        return fail("reflect padding must be shorter than the dimension");
      }
      source[d].resize(static_cast<std::size_t>(shape[d]));
      for (std::int64_t o = 0; o < shape[d]; ++o) {
        std::int64_t i = o - pads[d];
        if (i < 0 || i >= s[d]) {
          if (mode == "constant") i = -1;
          else if (mode == "edge") i = std::clamp<std::int64_t>(i, 0, s[d] - 1);
          else if (s[d] == 1) i = 0;
          else i = i < 0 ? -i : 2 * (s[d] - 1) - i;
        }
        source[d][o] = i;
      }
    }
    out[0].reset(in[0]->dtype(), shape);
    std::size_t bytes = dtype_size(in[0]->dtype());
    std::vector<std::byte> fill(bytes, std::byte{0});
    if (pad_attr && value_attr != 0) copy_bytes(fill.data(), &value_attr, bytes);
    else if (!pad_attr && in.size() > 2 && in[2] && in[2]->size() > 0) copy_bytes(fill.data(), in[2]->bytes().data(), bytes);
    auto strides = strides_of(s);
    std::vector<std::int64_t> index(rank, 0);
    const std::byte* src = in[0]->bytes().data();
    std::byte* dst = out[0].bytes().data();
    for (std::size_t e = 0; e < out[0].size(); ++e) {
      std::int64_t offset = 0;
      bool inside = true;
      for (std::size_t d = 0; d < rank; ++d) {
        std::int64_t i = source[d][index[d]];
        if (i < 0) {
          inside = false;
          break;
        }
        offset += i * strides[d];
      }
      copy_bytes(dst + e * bytes, inside ? src + offset * bytes : fill.data(), bytes);
      for (std::size_t d = rank; d-- > 0;) {
        if (++index[d] < shape[d]) break;
        index[d] = 0;
      }
    }
    return {};
  };
  return built;
}

Result<Built> build_expand(const OpContext& op) {
  DType type = BASE_TRY(any_type(op, 0));
  BASE_TRY(op.input_type(1, {DType::i64}));
  std::optional<std::vector<Dim>> shape;
  if (auto target = dims_of_shape_input(op.input(1))) {
    ValueFact target_fact = fact_of(type, *target);
    const ValueFact* facts[] = {op.input(0), &target_fact};
    shape = BASE_TRY(broadcast_facts(facts));
  }
  Built built{{fact_of(type, shape)}, {}};
  built.kernel = [](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    Shape target = tensor_ints(*in[1]);
    const Shape* shapes[] = {&in[0]->shape(), &target};
    Shape shape = BASE_TRY(broadcast_shapes(shapes));
    out[0].reset(in[0]->dtype(), shape);
    std::size_t bytes = dtype_size(in[0]->dtype());
    const std::byte* src = in[0]->bytes().data();
    std::byte* dst = out[0].bytes().data();
    broadcast_rows<1>(shape, {&in[0]->shape()}, [&](auto offsets, std::int64_t o, auto steps, std::int64_t length) {
      if (steps[0] == 1) {
        copy_bytes(dst + o * bytes, src + offsets[0] * bytes, length * bytes);
      } else {
        for (std::int64_t i = 0; i < length; ++i) copy_bytes(dst + (o + i) * bytes, src + offsets[0] * bytes, bytes);
      }
    });
    return {};
  };
  return built;
}

Result<Built> build_identity(const OpContext& op) {
  DType type = BASE_TRY(any_type(op, 0));
  ValueFact out = *op.input(0);
  out.constant = nullptr;
  (void)type;
  std::vector<ValueFact> outputs{out};
  if (op.output_count() > 1) outputs.push_back(fact_of(DType::boolean, op.input(0)->shape));
  Built built{outputs, {}};
  built.kernel = [](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    out[0] = *in[0];
    if (out.size() > 1) {
      out[1].reset(DType::boolean, in[0]->shape());
      for (auto& v : out[1].values<bool>()) v = true;
    }
    return {};
  };
  return built;
}

const OpEntry kShapeOps[] = {
    {"Reshape", build_reshape},
    {"Flatten", build_flatten},
    {"Squeeze", build_squeeze<true>},
    {"Unsqueeze", build_squeeze<false>},
    {"Transpose", build_transpose},
    {"Concat", build_concat},
    {"Split", build_split},
    {"Slice", build_slice},
    {"Gather", build_gather},
    {"Shape", build_shape},
    {"Cast", build_cast},
    {"Constant", build_constant},
    {"ConstantOfShape", build_constant_of_shape},
    {"Range", build_range},
    {"Pad", build_pad},
    {"Expand", build_expand},
    {"Identity", build_identity},
    {"Dropout", build_identity},
};

}  // namespace

std::span<const OpEntry> shape_ops() { return kShapeOps; }

}  // namespace infer::detail
