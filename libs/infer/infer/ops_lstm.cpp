// LSTM with the default activations (sigmoid for the gates, tanh for the cell and output),
// forward, reverse or both directions, optional peepholes and clipping.

#include <algorithm>
#include <cmath>
#include <vector>

#include "infer/gemm.hpp"
#include "infer/ops.hpp"

namespace infer::detail {
namespace {

using base::Result;

float sigmoid(float x) { return x >= 0 ? 1.0f / (1.0f + std::exp(-x)) : std::exp(x) / (1.0f + std::exp(x)); }

Result<Built> build_lstm(const OpContext& op) {
  for (std::size_t i : {0, 1, 2}) BASE_TRY(op.input_type(i, {DType::f32}));
  if (op.input(3)) BASE_TRY(op.input_type(3, {DType::f32}));
  if (op.input(4)) return fail("LSTM with sequence_lens is not supported");
  for (std::size_t i : {5, 6, 7}) {
    if (op.input(i)) BASE_TRY(op.input_type(i, {DType::f32}));
  }
  std::string direction = BASE_TRY(op.attr_string("direction", "forward"));
  if (direction != "forward" && direction != "reverse" && direction != "bidirectional") {
    return fail("unsupported LSTM direction \"" + direction + "\"");
  }
  std::int64_t dirs = direction == "bidirectional" ? 2 : 1;
  if (op.attribute("activations")) {
    auto names = BASE_TRY(op.attr_strings("activations"));
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] != (i % 3 == 0 ? "Sigmoid" : "Tanh")) return fail("unsupported LSTM activation \"" + names[i] + "\"");
    }
  }
  if (BASE_TRY(op.attr_int("input_forget", 0)) != 0) return fail("LSTM with input_forget is not supported");
  if (BASE_TRY(op.attr_int("layout", 0)) != 0) return fail("LSTM with layout 1 is not supported");
  std::optional<float> clip;
  if (op.attribute("clip")) clip = BASE_TRY(op.attr_float("clip"));
  std::optional<std::int64_t> hidden_attr;
  if (op.attribute("hidden_size")) hidden_attr = BASE_TRY(op.attr_int("hidden_size"));

  Dim hidden = hidden_attr ? Dim(*hidden_attr) : Dim::unknown();
  if (!hidden_attr && op.input(2)->shape && op.input(2)->shape->size() == 3) hidden = (*op.input(2)->shape)[2];
  std::vector<ValueFact> outputs(op.output_count(), fact_of(DType::f32, std::nullopt));
  if (const auto& xs = op.input(0)->shape; xs && xs->size() == 3) {
    if (!outputs.empty()) outputs[0].shape = std::vector<Dim>{(*xs)[0], Dim(dirs), (*xs)[1], hidden};
    for (std::size_t i = 1; i < outputs.size(); ++i) outputs[i].shape = std::vector<Dim>{Dim(dirs), (*xs)[1], hidden};
  }
  Built built{outputs, {}};
  built.kernel = [=](const RunContext& run, Inputs in, std::span<Tensor> out) -> Result<void> {
    auto arg = [&](std::size_t i) -> const Tensor* { return i < in.size() ? in[i] : nullptr; };
    const Tensor& x = *in[0];
    const Tensor& w = *in[1];
    const Tensor& r = *in[2];
    if (x.rank() != 3 || w.rank() != 3 || r.rank() != 3) return fail("LSTM inputs must be of rank 3");
    std::int64_t steps = x.shape()[0], batch = x.shape()[1], width = x.shape()[2];
    std::int64_t h = r.shape()[2];
    if (hidden_attr && *hidden_attr != h) return fail("LSTM hidden_size does not match its weights");
    if (w.shape() != Shape{dirs, 4 * h, width}) return fail("LSTM W of shape " + shape_text(w.shape()) + " does not fit");
    if (r.shape() != Shape{dirs, 4 * h, h}) return fail("LSTM R of shape " + shape_text(r.shape()) + " does not fit");
    const Tensor* b = arg(3);
    const Tensor* h0 = arg(5);
    const Tensor* c0 = arg(6);
    const Tensor* peep = arg(7);
    if (b && b->shape() != Shape{dirs, 8 * h}) return fail("LSTM B of shape " + shape_text(b->shape()) + " does not fit");
    Shape state_shape{dirs, batch, h};
    if (h0 && h0->shape() != state_shape) return fail("LSTM initial_h of shape " + shape_text(h0->shape()) + ", expected " + shape_text(state_shape));
    if (c0 && c0->shape() != state_shape) return fail("LSTM initial_c of shape " + shape_text(c0->shape()) + ", expected " + shape_text(state_shape));
    if (peep && peep->shape() != Shape{dirs, 3 * h}) return fail("LSTM P of shape " + shape_text(peep->shape()) + " does not fit");

    Tensor y(DType::f32, {steps, dirs, batch, h});
    Tensor yh(DType::f32, state_shape), yc(DType::f32, state_shape);
    std::vector<float> gates_x(static_cast<std::size_t>(steps * batch * 4 * h));
    std::vector<float> w_t(steps * batch < 8 ? 0 : static_cast<std::size_t>(width * 4 * h)), r_t;
    std::vector<float> gates(static_cast<std::size_t>(batch * 4 * h));
    for (std::int64_t d = 0; d < dirs; ++d) {
      const float* wd = w.values<float>().data() + d * 4 * h * width;
      const float* rd = r.values<float>().data() + d * 4 * h * h;
      // All inputs' contributions at once: X[steps*batch, width] · W^T. A few rows (a streaming
      // step) are cheaper as dot products with W's rows than transposing W first.
      const float* px = x.values<float>().data();
      if (steps * batch < 8) {
        std::fill(gates_x.begin(), gates_x.end(), 0.0f);
        for (std::int64_t row = 0; row < steps * batch; ++row) {
          sgemv_rows(4 * h, width, wd, px + row * width, gates_x.data() + row * 4 * h);
        }
      } else {
        transpose(4 * h, width, wd, w_t.data());
        sgemm(run.executor, steps * batch, 4 * h, width, px, width, w_t.data(), 4 * h, gates_x.data(), 4 * h, false);
      }
      if (batch > 1 && r_t.empty()) r_t.resize(static_cast<std::size_t>(h * 4 * h));
      if (batch > 1) transpose(4 * h, h, rd, r_t.data());
      float* hd = yh.values<float>().data() + d * batch * h;
      float* cd = yc.values<float>().data() + d * batch * h;
      if (h0) std::copy_n(h0->values<float>().data() + d * batch * h, batch * h, hd);
      if (c0) std::copy_n(c0->values<float>().data() + d * batch * h, batch * h, cd);
      const float* bias = b ? b->values<float>().data() + d * 8 * h : nullptr;
      const float* pd = peep ? peep->values<float>().data() + d * 3 * h : nullptr;
      bool backward = direction == "reverse" || d == 1;
      for (std::int64_t s = 0; s < steps; ++s) {
        std::int64_t t = backward ? steps - 1 - s : s;
        std::copy_n(gates_x.data() + t * batch * 4 * h, batch * 4 * h, gates.data());
        if (batch == 1) sgemv_rows(4 * h, h, rd, hd, gates.data());
        else sgemm(run.executor, batch, 4 * h, h, hd, h, r_t.data(), 4 * h, gates.data(), 4 * h, true);
        for (std::int64_t n = 0; n < batch; ++n) {
          float* g = gates.data() + n * 4 * h;
          float* hn = hd + n * h;
          float* cn = cd + n * h;
          for (std::int64_t j = 0; j < h; ++j) {
            // Gate order in the weights: input, output, forget, cell.
            float gi = g[j], go = g[h + j], gf = g[2 * h + j], gc = g[3 * h + j];
            if (bias) {
              gi += bias[j] + bias[4 * h + j];
              go += bias[h + j] + bias[5 * h + j];
              gf += bias[2 * h + j] + bias[6 * h + j];
              gc += bias[3 * h + j] + bias[7 * h + j];
            }
            if (pd) {
              gi += pd[j] * cn[j];
              gf += pd[2 * h + j] * cn[j];
            }
            if (clip) {
              gi = std::clamp(gi, -*clip, *clip);
              gf = std::clamp(gf, -*clip, *clip);
              gc = std::clamp(gc, -*clip, *clip);
            }
            float c = sigmoid(gf) * cn[j] + sigmoid(gi) * std::tanh(gc);
            if (pd) go += pd[h + j] * c;
            if (clip) go = std::clamp(go, -*clip, *clip);
            cn[j] = c;
            hn[j] = sigmoid(go) * std::tanh(c);
          }
        }
        std::copy_n(hd, batch * h, y.values<float>().data() + (t * dirs + d) * batch * h);
      }
    }
    if (out.size() > 0) out[0] = std::move(y);
    if (out.size() > 1) out[1] = std::move(yh);
    if (out.size() > 2) out[2] = std::move(yc);
    return {};
  };
  return built;
}

const OpEntry kLstmOps[] = {
    {"LSTM", build_lstm},
};

}  // namespace

std::span<const OpEntry> lstm_ops() { return kLstmOps; }

}  // namespace infer::detail
