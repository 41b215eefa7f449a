// Element-wise operators with NumPy broadcasting, comparisons and selection.

#include <algorithm>
#include <cmath>
#include <limits>

#include "infer/ops.hpp"

namespace infer::detail {
namespace {

using base::Result;

constexpr std::size_t kGrain = 1 << 14;

// Applies `f` over the broadcast of `a` and `b` into `out` of type R.
template <class A, class B, class R, class F>
Result<void> apply_binary(const RunContext& run, const Tensor& a, const Tensor& b, Tensor& out, F f) {
  const Shape* shapes[] = {&a.shape(), &b.shape()};
  Shape shape = BASE_TRY(broadcast_shapes(shapes));
  out.reset(dtype_of<R>(), shape);
  const A* pa = a.values<A>().data();
  const B* pb = b.values<B>().data();
  R* po = out.values<R>().data();
  std::size_t n = out.size();
  if (a.size() == n && b.size() == n) {
    run.executor.parallel_for(n, kGrain, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) po[i] = f(pa[i], pb[i]);
    });
  } else if (a.size() == n && b.size() == 1) {
    B vb = pb[0];
    run.executor.parallel_for(n, kGrain, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) po[i] = f(pa[i], vb);
    });
  } else if (a.size() == 1 && b.size() == n) {
    A va = pa[0];
    run.executor.parallel_for(n, kGrain, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) po[i] = f(va, pb[i]);
    });
  } else {
    broadcast_rows<2>(shape, {&a.shape(), &b.shape()}, [&](auto offsets, std::int64_t o, auto steps, std::int64_t length) {
      const A* ra = pa + offsets[0];
      const B* rb = pb + offsets[1];
      R* ro = po + o;
      for (std::int64_t i = 0; i < length; ++i) ro[i] = f(ra[i * steps[0]], rb[i * steps[1]]);
    });
  }
  return {};
}

Result<std::vector<ValueFact>> broadcast_output(const OpContext& op, DType out_type) {
  std::vector<const ValueFact*> facts;
  for (std::size_t i = 0; i < op.input_count(); ++i) {
    if (!op.input(i)) return fail("input " + std::to_string(i) + " is missing");
    facts.push_back(op.input(i));
  }
  auto shape = BASE_TRY(broadcast_facts(facts));
  return std::vector<ValueFact>{fact_of(out_type, std::move(shape))};
}

// Two's-complement arithmetic: int64 overflow wraps as in the runtimes the models come from,
// rather than being undefined.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

enum class Arith { add, sub, mul, div, max, min };

template <Arith K>
Result<Built> build_arith(const OpContext& op) {
  if (op.input_count() != 2 && (K != Arith::max && K != Arith::min)) return fail("expects two inputs");
  if (op.input_count() < 1) return fail("expects at least one input");
  DType type = BASE_TRY(op.input_type(0, {DType::f32, DType::i64}));
  for (std::size_t i = 1; i < op.input_count(); ++i) {
    DType other = BASE_TRY(op.input_type(i, {DType::f32, DType::i64}));
    if (other != type) return fail("inputs of different types");
  }
  Built built{BASE_TRY(broadcast_output(op, type)), {}};
  built.kernel = [type](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    auto step = [&](const Tensor& a, const Tensor& b, Tensor& result) -> Result<void> {
      if (type == DType::f32) {
        return apply_binary<float, float, float>(run, a, b, result, [](float x, float y) {
          if constexpr (K == Arith::add) return x + y;
          else if constexpr (K == Arith::sub) return x - y;
          else if constexpr (K == Arith::mul) return x * y;
          else if constexpr (K == Arith::div) return x / y;
          else if constexpr (K == Arith::max) return (std::isnan(x) || x > y) ? x : y;
          else return (std::isnan(x) || x < y) ? x : y;
        });
      }
      if constexpr (K == Arith::div) {
        for (auto d : b.values<std::int64_t>()) {
          if (d == 0) return fail("integer division by zero");
        }
      }
      return apply_binary<std::int64_t, std::int64_t, std::int64_t>(run, a, b, result, [](std::int64_t x, std::int64_t y) {
        if constexpr (K == Arith::add) return wrap_add(x, y);
        else if constexpr (K == Arith::sub) return wrap_sub(x, y);
        else if constexpr (K == Arith::mul) return wrap_mul(x, y);
        else if constexpr (K == Arith::div) return (y == -1) ? wrap_sub(0, x) : x / y;
        else if constexpr (K == Arith::max) return std::max(x, y);
        else return std::min(x, y);
      });
    };
    if (in.size() == 1) {
      out[0] = *in[0];
      return {};
    }
    BASE_TRY(step(*in[0], *in[1], out[0]));
    for (std::size_t i = 2; i < in.size(); ++i) {
      Tensor partial = std::move(out[0]);
      BASE_TRY(step(partial, *in[i], out[0]));
    }
    return {};
  };
  return built;
}

Result<Built> build_pow(const OpContext& op) {
  if (op.input_count() != 2) return fail("expects two inputs");
  BASE_TRY(op.input_type(0, {DType::f32}));
  DType exponent = BASE_TRY(op.input_type(1, {DType::f32, DType::i64}));
  Built built{BASE_TRY(broadcast_output(op, DType::f32)), {}};
  built.kernel = [exponent](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    if (exponent == DType::i64) {
      return apply_binary<float, std::int64_t, float>(
          run, *in[0], *in[1], out[0], [](float x, std::int64_t y) { return std::pow(x, static_cast<float>(y)); });
    }
    return apply_binary<float, float, float>(run, *in[0], *in[1], out[0], [](float x, float y) {
      return y == 2.0f ? x * x : std::pow(x, y);
    });
  };
  return built;
}

enum class Compare { equal, less, greater, less_equal, greater_equal };

template <Compare K>
Result<Built> build_compare(const OpContext& op) {
  if (op.input_count() != 2) return fail("expects two inputs");
  DType type = BASE_TRY(op.input_type(0, {DType::f32, DType::i64, DType::boolean}));
  if (type == DType::boolean && K != Compare::equal) return fail("unsupported data type bool of input 0");
  if (BASE_TRY(op.input_type(1, {type})) != type) return fail("inputs of different types");
  Built built{BASE_TRY(broadcast_output(op, DType::boolean)), {}};
  built.kernel = [type](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    auto compare = [](auto x, auto y) {
      if constexpr (K == Compare::equal) return x == y;
      else if constexpr (K == Compare::less) return x < y;
      else if constexpr (K == Compare::greater) return x > y;
      else if constexpr (K == Compare::less_equal) return x <= y;
      else return x >= y;
    };
    switch (type) {
      case DType::f32: return apply_binary<float, float, bool>(run, *in[0], *in[1], out[0], compare);
      case DType::i64: return apply_binary<std::int64_t, std::int64_t, bool>(run, *in[0], *in[1], out[0], compare);
      case DType::boolean: return apply_binary<bool, bool, bool>(run, *in[0], *in[1], out[0], compare);
    }
    return {};
  };
  return built;
}

enum class Logic { and_, or_, xor_ };

template <Logic K>
Result<Built> build_logic(const OpContext& op) {
  if (op.input_count() != 2) return fail("expects two inputs");
  BASE_TRY(op.input_type(0, {DType::boolean}));
  BASE_TRY(op.input_type(1, {DType::boolean}));
  Built built{BASE_TRY(broadcast_output(op, DType::boolean)), {}};
  built.kernel = [](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    return apply_binary<bool, bool, bool>(run, *in[0], *in[1], out[0], [](bool x, bool y) {
      if constexpr (K == Logic::and_) return x && y;
      else if constexpr (K == Logic::or_) return x || y;
      else return x != y;
    });
  };
  return built;
}

Result<Built> build_where(const OpContext& op) {
  if (op.input_count() != 3) return fail("expects three inputs");
  BASE_TRY(op.input_type(0, {DType::boolean}));
  DType type = BASE_TRY(op.input_type(1, {DType::f32, DType::i64, DType::boolean}));
  if (BASE_TRY(op.input_type(2, {type})) != type) return fail("inputs of different types");
  Built built{BASE_TRY(broadcast_output(op, type)), {}};
  built.kernel = [type](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Shape* shapes[] = {&in[0]->shape(), &in[1]->shape(), &in[2]->shape()};
    Shape shape = BASE_TRY(broadcast_shapes(shapes));
    out[0].reset(type, shape);
    const bool* c = in[0]->values<bool>().data();
    auto bytes = dtype_size(type);
    const std::byte* x = in[1]->bytes().data();
    const std::byte* y = in[2]->bytes().data();
    std::byte* o = out[0].bytes().data();
    broadcast_rows<3>(shape, {shapes[0], shapes[1], shapes[2]}, [&](auto offsets, std::int64_t base, auto steps, std::int64_t length) {
      for (std::int64_t i = 0; i < length; ++i) {
        const std::byte* from = c[offsets[0] + i * steps[0]] ? x + (offsets[1] + i * steps[1]) * bytes
                                                             : y + (offsets[2] + i * steps[2]) * bytes;
        std::copy_n(from, bytes, o + (base + i) * bytes);
      }
    });
    return {};
  };
  return built;
}

// Unary float operators; `F` gets the element and the node's parameters.
struct UnaryParams {
  float alpha = 0;
  float beta = 0;
};

template <class F>
Result<Built> build_unary_float(const OpContext& op, UnaryParams params, F f, bool also_int = false) {
  if (op.input_count() < 1) return fail("expects one input");
  DType type = also_int ? BASE_TRY(op.input_type(0, {DType::f32, DType::i64})) : BASE_TRY(op.input_type(0, {DType::f32}));
  Built built{{fact_of(type, op.input(0)->shape)}, {}};
  built.kernel = [params, f, type](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    out[0].reset(type, in[0]->shape());
    auto apply = [&]<class T>(T*) {
      const T* x = in[0]->values<T>().data();
      T* y = out[0].values<T>().data();
      run.executor.parallel_for(out[0].size(), kGrain, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) y[i] = f(x[i], params);
      });
    };
    if (type == DType::f32) apply(static_cast<float*>(nullptr));
    else if constexpr (requires { f(std::int64_t{}, params); }) apply(static_cast<std::int64_t*>(nullptr));
    return {};
  };
  return built;
}

#define UNARY(name, expr)                                                               \
  Result<Built> build_##name(const OpContext& op) {                                     \
    return build_unary_float(op, {}, [](float x, const UnaryParams&) -> float { return expr; }); \
  }
UNARY(sqrt, std::sqrt(x))
UNARY(exp, std::exp(x))
UNARY(log, std::log(x))
UNARY(relu, x > 0.0f ? x : (std::isnan(x) ? x : 0.0f))
UNARY(sigmoid, x >= 0 ? 1.0f / (1.0f + std::exp(-x)) : std::exp(x) / (1.0f + std::exp(x)))
UNARY(tanh, std::tanh(x))
UNARY(erf, std::erf(x))
UNARY(floor, std::floor(x))
UNARY(ceil, std::ceil(x))
UNARY(reciprocal, 1.0f / x)
UNARY(softplus, x > 20.0f ? x : std::log1p(std::exp(x)))
#undef UNARY

struct AbsOp {
  float operator()(float x, const UnaryParams&) const { return std::fabs(x); }
  std::int64_t operator()(std::int64_t x, const UnaryParams&) const { return x < 0 ? wrap_sub(0, x) : x; }
};
struct NegOp {
  float operator()(float x, const UnaryParams&) const { return -x; }
  std::int64_t operator()(std::int64_t x, const UnaryParams&) const { return wrap_sub(0, x); }
};
Result<Built> build_abs(const OpContext& op) { return build_unary_float(op, {}, AbsOp{}, true); }
Result<Built> build_neg(const OpContext& op) { return build_unary_float(op, {}, NegOp{}, true); }

Result<Built> build_leaky_relu(const OpContext& op) {
  UnaryParams params{BASE_TRY(op.attr_float("alpha", 0.01f)), 0};
  return build_unary_float(op, params, [](float x, const UnaryParams& p) { return x < 0 ? x * p.alpha : x; });
}

Result<Built> build_hard_sigmoid(const OpContext& op) {
  UnaryParams params{BASE_TRY(op.attr_float("alpha", 0.2f)), BASE_TRY(op.attr_float("beta", 0.5f))};
  return build_unary_float(op, params, [](float x, const UnaryParams& p) {
    return std::isnan(x) ? x : std::max(0.0f, std::min(1.0f, p.alpha * x + p.beta));
  });
}

// x * HardSigmoid(x) with alpha 1/6 and beta 0.5, as the operator defines it.
Result<Built> build_hard_swish(const OpContext& op) {
  return build_unary_float(op, {}, [](float x, const UnaryParams&) {
    return x * std::max(0.0f, std::min(1.0f, x * (1.0f / 6.0f) + 0.5f));
  });
}

// The slope broadcasts to the input (one way: the output has the input's shape).
Result<Built> build_prelu(const OpContext& op) {
  if (op.input_count() != 2) return fail("expects two inputs");
  BASE_TRY(op.input_type(0, {DType::f32}));
  BASE_TRY(op.input_type(1, {DType::f32}));
  auto outputs = BASE_TRY(broadcast_output(op, DType::f32));
  const auto& xs = op.input(0)->shape;
  const auto& ys = outputs[0].shape;
  if (xs && ys && xs->size() != ys->size()) return fail("PRelu slope does not broadcast to the input");
  Built built{std::move(outputs), {}};
  built.kernel = [](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    auto prelu = [](float x, float slope) { return x < 0 ? x * slope : x; };
    auto done = apply_binary<float, float, float>(run, *in[0], *in[1], out[0], prelu);
    if (!done) return done;
    if (out[0].shape() != in[0]->shape()) return fail("PRelu slope does not broadcast to the input");
    return {};
  };
  return built;
}

Result<Built> build_not(const OpContext& op) {
  BASE_TRY(op.input_type(0, {DType::boolean}));
  Built built{{fact_of(DType::boolean, op.input(0)->shape)}, {}};
  built.kernel = [](const RunContext&, Inputs in, std::span<Tensor> out) -> Result<void> {
    out[0].reset(DType::boolean, in[0]->shape());
    auto x = in[0]->values<bool>();
    auto y = out[0].values<bool>();
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = !x[i];
    return {};
  };
  return built;
}

Result<Built> build_clip(const OpContext& op) {
  BASE_TRY(op.input_type(0, {DType::f32}));
  for (std::size_t i = 1; i < 3; ++i) {
    if (op.input(i)) BASE_TRY(op.input_type(i, {DType::f32}));
  }
  // Before opset 11 the bounds are attributes.
  float attr_lo = -std::numeric_limits<float>::infinity();
  float attr_hi = std::numeric_limits<float>::infinity();
  if (op.opset < 11) {
    attr_lo = BASE_TRY(op.attr_float("min", attr_lo));
    attr_hi = BASE_TRY(op.attr_float("max", attr_hi));
  }
  Built built{{fact_of(DType::f32, op.input(0)->shape)}, {}};
  built.kernel = [attr_lo, attr_hi](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    float lo = attr_lo;
    float hi = attr_hi;
    auto bound = [&](std::size_t i, float& value) -> Result<void> {
      if (in.size() <= i || !in[i]) return {};
      if (in[i]->size() != 1) return fail("the bounds of Clip must be scalars");
      value = in[i]->values<float>()[0];
      return {};
    };
    BASE_TRY(bound(1, lo));
    BASE_TRY(bound(2, hi));
    out[0].reset(DType::f32, in[0]->shape());
    const float* x = in[0]->values<float>().data();
    float* y = out[0].values<float>().data();
    run.executor.parallel_for(out[0].size(), kGrain, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) y[i] = std::isnan(x[i]) ? x[i] : std::min(std::max(x[i], lo), hi);
    });
    return {};
  };
  return built;
}

const OpEntry kElementwiseOps[] = {
    {"Add", build_arith<Arith::add>},
    {"Sub", build_arith<Arith::sub>},
    {"Mul", build_arith<Arith::mul>},
    {"Div", build_arith<Arith::div>},
    {"Max", build_arith<Arith::max>},
    {"Min", build_arith<Arith::min>},
    {"Pow", build_pow},
    {"Equal", build_compare<Compare::equal>},
    {"Less", build_compare<Compare::less>},
    {"Greater", build_compare<Compare::greater>},
    {"LessOrEqual", build_compare<Compare::less_equal>},
    {"GreaterOrEqual", build_compare<Compare::greater_equal>},
    {"And", build_logic<Logic::and_>},
    {"Or", build_logic<Logic::or_>},
    {"Xor", build_logic<Logic::xor_>},
    {"Not", build_not},
    {"Where", build_where},
    {"Sqrt", build_sqrt},
    {"Exp", build_exp},
    {"Log", build_log},
    {"Abs", build_abs},
    {"Neg", build_neg},
    {"Relu", build_relu},
    {"Sigmoid", build_sigmoid},
    {"Tanh", build_tanh},
    {"Erf", build_erf},
    {"Floor", build_floor},
    {"Ceil", build_ceil},
    {"Reciprocal", build_reciprocal},
    {"Softplus", build_softplus},
    {"LeakyRelu", build_leaky_relu},
    {"Clip", build_clip},
    {"HardSigmoid", build_hard_sigmoid},
    {"HardSwish", build_hard_swish},
    {"PRelu", build_prelu},
};

}  // namespace

std::span<const OpEntry> elementwise_ops() { return kElementwiseOps; }

}  // namespace infer::detail
