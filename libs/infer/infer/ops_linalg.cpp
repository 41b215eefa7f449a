// MatMul and Gemm.

#include <vector>

#include "infer/gemm.hpp"
#include "infer/ops.hpp"

namespace infer::detail {
namespace {

using base::Result;

Result<Built> build_matmul(const OpContext& op) {
  BASE_TRY(op.input_type(0, {DType::f32}));
  BASE_TRY(op.input_type(1, {DType::f32}));
  std::optional<std::vector<Dim>> shape;
  const auto& sa = op.input(0)->shape;
  const auto& sb = op.input(1)->shape;
  if (sa && sb) {
    if (sa->empty() || sb->empty()) return fail("MatMul of a scalar");
    std::vector<Dim> a = *sa, b = *sb;
    bool vec_a = a.size() == 1, vec_b = b.size() == 1;
    if (vec_a) a.insert(a.begin(), Dim(1));
    if (vec_b) b.push_back(Dim(1));
    const Dim& ka = a.back();
    const Dim& kb = b[b.size() - 2];
    if (ka.is_fixed() && kb.is_fixed() && ka.value() != kb.value()) {
      return fail("MatMul of " + op.input(0)->shape->back().text() + " columns with " + kb.text() + " rows");
    }
    ValueFact batch_a = fact_of(DType::f32, std::vector<Dim>(a.begin(), a.end() - 2));
    ValueFact batch_b = fact_of(DType::f32, std::vector<Dim>(b.begin(), b.end() - 2));
    const ValueFact* facts[] = {&batch_a, &batch_b};
    // Both batch facts have a shape, so the broadcast has one too.
    auto broadcast = BASE_TRY(broadcast_facts(facts));
    std::vector<Dim> dims = broadcast ? std::move(*broadcast) : std::vector<Dim>();
    if (!vec_a) dims.push_back(a[a.size() - 2]);
    if (!vec_b) dims.push_back(b.back());
    shape = dims;
  }
  Built built{{fact_of(DType::f32, shape)}, {}};
  built.kernel = [](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    Shape a = in[0]->shape(), b = in[1]->shape();
    if (a.empty() || b.empty()) return fail("MatMul of a scalar");
    bool vec_a = a.size() == 1, vec_b = b.size() == 1;
    if (vec_a) a.insert(a.begin(), 1);
    if (vec_b) b.push_back(1);
    std::int64_t m = a[a.size() - 2], k = a.back(), n = b.back();
    if (b[b.size() - 2] != k) return fail("MatMul of " + shape_text(in[0]->shape()) + " with " + shape_text(in[1]->shape()));
    Shape batch_a(a.begin(), a.end() - 2), batch_b(b.begin(), b.end() - 2);
    const Shape* batches[] = {&batch_a, &batch_b};
    Shape batch = BASE_TRY(broadcast_shapes(batches));
    Shape shape = batch;
    if (!vec_a) shape.push_back(m);
    if (!vec_b) shape.push_back(n);
    out[0].reset(DType::f32, shape);
    const float* pa = in[0]->values<float>().data();
    const float* pb = in[1]->values<float>().data();
    float* pc = out[0].values<float>().data();
    if (batch.empty()) {
      sgemm(run.executor, m, n, k, pa, k, pb, n, pc, n, false);
      return {};
    }
    Shape rows_shape = batch;
    rows_shape.push_back(1);
    Shape padded_a = batch_a, padded_b = batch_b;
    padded_a.push_back(1);
    padded_b.push_back(1);
    // One "row" per batch entry: the walk gives each operand's batch offset.
    broadcast_rows<2>(rows_shape, {&padded_a, &padded_b}, [&](auto offsets, std::int64_t o, auto, std::int64_t) {
      sgemm(run.executor, m, n, k, pa + offsets[0] * m * k, k, pb + offsets[1] * k * n, n, pc + o * m * n, n, false);
    });
    return {};
  };
  return built;
}

Result<Built> build_gemm(const OpContext& op) {
  BASE_TRY(op.input_type(0, {DType::f32}));
  BASE_TRY(op.input_type(1, {DType::f32}));
  if (op.input(2)) BASE_TRY(op.input_type(2, {DType::f32}));
  bool trans_a = BASE_TRY(op.attr_int("transA", 0)) != 0;
  bool trans_b = BASE_TRY(op.attr_int("transB", 0)) != 0;
  float alpha = BASE_TRY(op.attr_float("alpha", 1.0f));
  float beta = BASE_TRY(op.attr_float("beta", 1.0f));
  std::optional<std::vector<Dim>> shape;
  const auto& sa = op.input(0)->shape;
  const auto& sb = op.input(1)->shape;
  if (sa && sb) {
    if (sa->size() != 2 || sb->size() != 2) return fail("Gemm needs matrices");
    Dim ka = (*sa)[trans_a ? 0 : 1], kb = (*sb)[trans_b ? 1 : 0];
    if (ka.is_fixed() && kb.is_fixed() && ka.value() != kb.value()) return fail("Gemm of mismatched matrices");
    shape = std::vector<Dim>{(*sa)[trans_a ? 1 : 0], (*sb)[trans_b ? 0 : 1]};
  }
  // A constant B is transposed once here rather than on every run.
  std::shared_ptr<const Tensor> b_ready;
  if (trans_b && op.input(1)->constant && op.input(1)->constant->rank() == 2) {
    const Tensor& b = *op.input(1)->constant;
    auto t = std::make_shared<Tensor>(DType::f32, Shape{b.shape()[1], b.shape()[0]});
    transpose(b.shape()[0], b.shape()[1], b.values<float>().data(), t->values<float>().data());
    b_ready = std::move(t);
  }
  Built built{{fact_of(DType::f32, shape)}, {}};
  built.kernel = [=](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    const Tensor& a = *in[0];
    const Tensor& b = *in[1];
    if (a.rank() != 2 || b.rank() != 2) return fail("Gemm needs matrices");
    std::int64_t m = a.shape()[trans_a ? 1 : 0], k = a.shape()[trans_a ? 0 : 1];
    std::int64_t n = b.shape()[trans_b ? 0 : 1];
    if (b.shape()[trans_b ? 1 : 0] != k) return fail("Gemm of " + shape_text(a.shape()) + " with " + shape_text(b.shape()));
    std::vector<float> ta, tb;
    const float* pa = a.values<float>().data();
    const float* pb = b.values<float>().data();
    if (trans_a) {
      ta.resize(static_cast<std::size_t>(m * k));
      transpose(k, m, pa, ta.data());
      pa = ta.data();
    }
    if (trans_b) {
      if (b_ready && b_ready->shape() == Shape{k, n}) {
        pb = b_ready->values<float>().data();
      } else {
        tb.resize(static_cast<std::size_t>(k * n));
        transpose(n, k, pb, tb.data());
        pb = tb.data();
      }
    }
    out[0].reset(DType::f32, {m, n});
    float* pc = out[0].values<float>().data();
    sgemm(run.executor, m, n, k, pa, k, pb, n, pc, n, false);
    if (alpha != 1.0f) {
      for (auto& v : out[0].values<float>()) v *= alpha;
    }
    if (in.size() > 2 && in[2] && beta != 0.0f) {
      Shape target{m, n};
      const Shape* shapes[] = {&in[2]->shape(), &target};
      Shape joined = BASE_TRY(broadcast_shapes(shapes));
      if (joined != target) return fail("Gemm's C of shape " + shape_text(in[2]->shape()) + " does not broadcast to " + shape_text(target));
      const float* pcin = in[2]->values<float>().data();
      broadcast_rows<1>(target, {&in[2]->shape()}, [&](auto offsets, std::int64_t o, auto steps, std::int64_t length) {
        for (std::int64_t i = 0; i < length; ++i) pc[o + i] += beta * pcin[offsets[0] + i * steps[0]];
      });
    }
    return {};
  };
  return built;
}

const OpEntry kLinalgOps[] = {
    {"MatMul", build_matmul},
    {"Gemm", build_gemm},
};

}  // namespace

std::span<const OpEntry> linalg_ops() { return kLinalgOps; }

}  // namespace infer::detail
