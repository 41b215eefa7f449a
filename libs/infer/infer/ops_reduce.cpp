// Reductions, softmax and batch normalisation.

#include <algorithm>
#include <cmath>
#include <limits>

#include "infer/ops.hpp"

namespace infer::detail {
namespace {

using base::Result;

template <class T>
bool is_nan(T v) {
  if constexpr (std::is_floating_point_v<T>) return std::isnan(v);
  else return false;
}

enum class Reduce { sum, mean, max, min, prod };

template <Reduce K>
Result<Built> build_reduce(const OpContext& op) {
  DType type = K == Reduce::mean ? BASE_TRY(op.input_type(0, {DType::f32}))
                                 : BASE_TRY(op.input_type(0, {DType::f32, DType::i64}));
  bool keep = BASE_TRY(op.attr_int("keepdims", 1)) != 0;
  bool noop_empty = BASE_TRY(op.attr_int("noop_with_empty_axes", 0)) != 0;
  std::optional<std::vector<std::int64_t>> axes;
  bool runtime_axes = false;
  if (K == Reduce::sum && op.opset >= 13) {
    if (op.input(1)) {
      BASE_TRY(op.input_type(1, {DType::i64}));
      axes = constant_ints(op.input(1));
      runtime_axes = !axes;
    }
  } else if (op.attribute("axes")) {
    axes = BASE_TRY(op.attr_ints("axes"));
  }
  // Which axes a run reduces, given the input's rank; an empty list with noop_empty reduces none.
  auto chosen = [keep, noop_empty](std::optional<std::vector<std::int64_t>> list,
                                   std::int64_t rank) -> Result<std::vector<bool>> {
    std::vector<bool> reduced(static_cast<std::size_t>(rank), false);
    if (!list || list->empty()) {
      if (!noop_empty) reduced.assign(reduced.size(), true);
      return reduced;
    }
    for (auto a : *list) reduced[BASE_TRY(normalise_axis(a, rank))] = true;
    (void)keep;
    return reduced;
  };
  ValueFact out = fact_of(type, std::nullopt);
  if (auto rank = rank_of(op.input(0)); rank && !runtime_axes) {
    auto reduced = BASE_TRY(chosen(axes, *rank));
    std::vector<Dim> dims;
    for (std::int64_t i = 0; i < *rank; ++i) {
      if (!reduced[i]) dims.push_back((*op.input(0)->shape)[i]);
      else if (keep) dims.emplace_back(1);
    }
    out.shape = dims;
  }
  Built built{{out}, {}};
  built.kernel = [=](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Shape& s = in[0]->shape();
    auto list = runtime_axes ? std::optional(tensor_ints(*in[1])) : axes;
    auto reduced = BASE_TRY(chosen(list, static_cast<std::int64_t>(s.size())));
    Shape kept_shape, out_shape;
    std::int64_t count = 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
      kept_shape.push_back(reduced[i] ? 1 : s[i]);
      if (reduced[i]) count *= s[i];
      if (!reduced[i]) out_shape.push_back(s[i]);
      else if (keep) out_shape.push_back(1);
    }
    if ((K == Reduce::max || K == Reduce::min) && count == 0) return fail("cannot take the extreme of no elements");
    auto run = [&]<class T>(T*) {
      out[0].reset(type, out_shape);
      auto y = out[0].values<T>();
      T init;
      if constexpr (K == Reduce::max) init = std::numeric_limits<T>::lowest();
      else if constexpr (K == Reduce::min) init = std::numeric_limits<T>::max();
      else if constexpr (K == Reduce::prod) init = T{1};
      else init = T{};
      std::fill(y.begin(), y.end(), init);
      const T* x = in[0]->values<T>().data();
      T* py = y.data();
      broadcast_rows<1>(s, {&kept_shape}, [&](auto offsets, std::int64_t o, auto steps, std::int64_t length) {
        T* target = py + offsets[0];
        for (std::int64_t i = 0; i < length; ++i) {
          T& acc = target[i * steps[0]];
          T v = x[o + i];
          if constexpr (K == Reduce::max) acc = (v > acc || is_nan(v)) ? v : acc;
          else if constexpr (K == Reduce::min) acc = (v < acc || is_nan(v)) ? v : acc;
          else if constexpr (K == Reduce::prod) acc *= v;
          else acc += v;
        }
      });
      if constexpr (K == Reduce::mean) {
        for (auto& v : y) v /= static_cast<T>(count);
      }
    };
    if (type == DType::f32) run(static_cast<float*>(nullptr));
    else if constexpr (K != Reduce::mean) run(static_cast<std::int64_t*>(nullptr));
    return {};
  };
  return built;
}

template <bool Log>
Result<Built> build_softmax(const OpContext& op) {
  BASE_TRY(op.input_type(0, {DType::f32}));
  bool coerce = op.opset < 13;  // earlier opsets flatten to 2-D at the axis
  std::int64_t axis = BASE_TRY(op.attr_int("axis", coerce ? 1 : -1));
  if (auto rank = rank_of(op.input(0)); rank && *rank > 0) BASE_TRY(normalise_axis(axis, *rank));
  Built built{{fact_of(DType::f32, op.input(0)->shape)}, {}};
  built.kernel = [axis, coerce](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Shape& s = in[0]->shape();
    out[0].reset(DType::f32, s);
    if (s.empty()) {
      out[0].values<float>()[0] = Log ? 0.0f : 1.0f;
      return {};
    }
    std::int64_t a = BASE_TRY(normalise_axis(axis, static_cast<std::int64_t>(s.size())));
    std::int64_t outer = element_count(std::span(s).first(a));
    std::int64_t n = coerce ? element_count(std::span(s).subspan(a)) : s[a];
    std::int64_t inner = coerce ? 1 : element_count(std::span(s).subspan(a + 1));
    const float* x = in[0]->values<float>().data();
    float* y = out[0].values<float>().data();
    run.executor.parallel_for(static_cast<std::size_t>(outer * inner), 64, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t r = lo; r < hi; ++r) {
        std::int64_t o = static_cast<std::int64_t>(r) / inner, i = static_cast<std::int64_t>(r) % inner;
        const float* xr = x + o * n * inner + i;
        float* yr = y + o * n * inner + i;
        float top = -std::numeric_limits<float>::infinity();
        for (std::int64_t k = 0; k < n; ++k) top = std::max(top, xr[k * inner]);
        double sum = 0;
        for (std::int64_t k = 0; k < n; ++k) {
          float e = std::exp(xr[k * inner] - top);
          if (!Log) yr[k * inner] = e;
          sum += e;
        }
        if (Log) {
          auto log_sum = static_cast<float>(std::log(sum));
          for (std::int64_t k = 0; k < n; ++k) yr[k * inner] = xr[k * inner] - top - log_sum;
        } else {
          auto scale = static_cast<float>(1.0 / sum);
          for (std::int64_t k = 0; k < n; ++k) yr[k * inner] *= scale;
        }
      }
    });
    return {};
  };
  return built;
}

Result<Built> build_batch_norm(const OpContext& op) {
  for (std::size_t i = 0; i < 5; ++i) BASE_TRY(op.input_type(i, {DType::f32}));
  for (std::size_t i = 1; i < op.output_count(); ++i) {
    if (op.node.outputs[i] >= 0) return fail("BatchNormalization in training mode is not supported");
  }
  if (BASE_TRY(op.attr_int("training_mode", 0)) != 0) return fail("BatchNormalization in training mode is not supported");
  float epsilon = BASE_TRY(op.attr_float("epsilon", 1e-5f));
  std::vector<ValueFact> outputs{fact_of(DType::f32, op.input(0)->shape)};
  outputs.resize(op.output_count(), fact_of(DType::f32, std::nullopt));
  Built built{outputs, {}};
  built.kernel = [epsilon](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Shape& s = in[0]->shape();
    if (s.size() < 2) return fail("BatchNormalization needs an input of rank 2 or more");
    std::int64_t channels = s[1];
    for (std::size_t i = 1; i < 5; ++i) {
      if (static_cast<std::int64_t>(in[i]->size()) != channels) return fail("BatchNormalization parameters do not match the channels");
    }
    auto scale = in[1]->values<float>(), bias = in[2]->values<float>(), mean = in[3]->values<float>(), var = in[4]->values<float>();
    out[0].reset(DType::f32, s);
    std::int64_t inner = element_count(std::span(s).subspan(2));
    const float* x = in[0]->values<float>().data();
    float* y = out[0].values<float>().data();
    for (std::int64_t n = 0; n < s[0]; ++n) {
      for (std::int64_t c = 0; c < channels; ++c) {
        float a = scale[c] / std::sqrt(var[c] + epsilon);
        float b = bias[c] - mean[c] * a;
        std::int64_t base = (n * channels + c) * inner;
        for (std::int64_t i = 0; i < inner; ++i) y[base + i] = x[base + i] * a + b;
      }
    }
    return {};
  };
  return built;
}

const OpEntry kReduceOps[] = {
    {"ReduceSum", build_reduce<Reduce::sum>},
    {"ReduceMean", build_reduce<Reduce::mean>},
    {"ReduceMax", build_reduce<Reduce::max>},
    {"ReduceMin", build_reduce<Reduce::min>},
    {"ReduceProd", build_reduce<Reduce::prod>},
    {"Softmax", build_softmax<false>},
    {"LogSoftmax", build_softmax<true>},
    {"BatchNormalization", build_batch_norm},
};

}  // namespace

std::span<const OpEntry> reduce_ops() { return kReduceOps; }

}  // namespace infer::detail
