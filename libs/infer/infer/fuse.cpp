// Convolutions with what follows them folded in: a batch normalisation into the weights, an
// activation into the kernel's epilogue, a 1×1 convolution or a max pool into the kernel's
// bands. Each saves a pass over the convolution's whole output.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "infer/graph.hpp"

namespace infer::detail {
namespace {

const Tensor* constant_f32(const Graph& g, const Node& node, std::size_t i) {
  if (i >= node.inputs.size() || node.inputs[i] < 0) return nullptr;
  const Tensor* t = g.values[node.inputs[i]].fact.constant.get();
  return t && t->dtype() == DType::f32 ? t : nullptr;
}

float float_attr(const Node& node, std::string_view name, float fallback) {
  auto found = node.attributes.find(name);
  if (found == node.attributes.end()) return fallback;
  if (const float* v = std::get_if<float>(&found->second)) return *v;
  return std::numeric_limits<float>::quiet_NaN();
}

bool has_extra_outputs(const Node& node) {
  for (std::size_t i = 1; i < node.outputs.size(); ++i) {
    if (node.outputs[i] >= 0) return true;
  }
  return false;
}

int add_constant(Graph& g, const std::string& name, Tensor tensor) {
  g.values.push_back(Value{name, fact_of(std::make_shared<const Tensor>(std::move(tensor)))});
  return static_cast<int>(g.values.size()) - 1;
}

// Rewrites the convolution's weight and bias so that it computes BatchNormalization(Conv(x)).
// False when the normalisation's parameters or the weights are not constants of matching size.
bool fold_batch_norm(Graph& g, Node& conv, const Node& norm) {
  if (norm.inputs.size() < 5 || has_extra_outputs(norm)) return false;
  auto training = norm.attributes.find("training_mode");
  if (training != norm.attributes.end()) {
    const auto* mode = std::get_if<std::int64_t>(&training->second);
    if (!mode || *mode != 0) return false;
  }
  const Tensor* w = constant_f32(g, conv, 1);
  if (!w || w->rank() < 3) return false;
  const std::int64_t maps = w->shape()[0];
  const Tensor* bias = constant_f32(g, conv, 2);
  if (conv.inputs.size() > 2 && conv.inputs[2] >= 0 && (!bias || static_cast<std::int64_t>(bias->size()) != maps)) return false;
  const Tensor* params[4];
  for (std::size_t i = 0; i < 4; ++i) {
    params[i] = constant_f32(g, norm, i + 1);
    if (!params[i] || static_cast<std::int64_t>(params[i]->size()) != maps) return false;
  }
  const float epsilon = float_attr(norm, "epsilon", 1e-5f);
  if (std::isnan(epsilon)) return false;
  auto scale = params[0]->values<float>(), shift = params[1]->values<float>(), mean = params[2]->values<float>(),
       var = params[3]->values<float>();
  Tensor folded_w(DType::f32, w->shape());
  Tensor folded_b(DType::f32, {maps});
  const std::int64_t per_map = static_cast<std::int64_t>(w->size()) / std::max<std::int64_t>(maps, 1);
  auto from = w->values<float>();
  auto to = folded_w.values<float>();
  for (std::int64_t m = 0; m < maps; ++m) {
    // The normalisation's own arithmetic: y = x * a + b.
    const float a = scale[m] / std::sqrt(var[m] + epsilon);
    const float b = shift[m] - mean[m] * a;
    for (std::int64_t i = 0; i < per_map; ++i) to[m * per_map + i] = from[m * per_map + i] * a;
    folded_b.values<float>()[m] = (bias ? bias->values<float>()[m] * a : 0.0f) + b;
  }
  // A copy: adding the constants grows the graph's values, which would leave a reference dangling.
  const std::string tag = g.values[norm.outputs[0]].name;
  const int wi = add_constant(g, tag + "/folded_weight", std::move(folded_w));
  const int bi = add_constant(g, tag + "/folded_bias", std::move(folded_b));
  conv.inputs.resize(3, -1);
  conv.inputs[1] = wi;
  conv.inputs[2] = bi;
  return true;
}

// The activation `node` computes, when the convolution's epilogue can apply it.
std::optional<Activation> activation_of(const Graph& g, const Node& node) {
  using Kind = Activation::Kind;
  if (has_extra_outputs(node)) return std::nullopt;
  if (node.op == "Relu") return Activation{Kind::relu};
  if (node.op == "Sigmoid") return Activation{Kind::sigmoid};
  if (node.op == "HardSwish") return Activation{Kind::hard_swish};
  if (node.op == "LeakyRelu") {
    float alpha = float_attr(node, "alpha", 0.01f);
    if (std::isnan(alpha)) return std::nullopt;
    return Activation{Kind::leaky_relu, alpha};
  }
  if (node.op == "HardSigmoid") {
    float alpha = float_attr(node, "alpha", 0.2f), beta = float_attr(node, "beta", 0.5f);
    if (std::isnan(alpha) || std::isnan(beta)) return std::nullopt;
    return Activation{Kind::hard_sigmoid, alpha, beta};
  }
  if (node.op == "Clip") {
    float lo = -std::numeric_limits<float>::infinity(), hi = std::numeric_limits<float>::infinity();
    if (g.opset < 11) {
      lo = float_attr(node, "min", lo);
      hi = float_attr(node, "max", hi);
      if (std::isnan(lo) || std::isnan(hi)) return std::nullopt;
    }
    for (std::size_t i = 1; i < node.inputs.size(); ++i) {
      if (node.inputs[i] < 0) continue;
      const Tensor* bound = constant_f32(g, node, i);
      if (!bound || bound->size() != 1) return std::nullopt;
      (i == 1 ? lo : hi) = bound->values<float>()[0];
    }
    return Activation{Kind::clip, lo, hi};
  }
  return std::nullopt;
}

// Whether a list attribute is absent or every element is `want`.
bool ints_all(const Node& node, std::string_view name, std::int64_t want) {
  auto found = node.attributes.find(name);
  if (found == node.attributes.end()) return true;
  const auto* values = std::get_if<std::vector<std::int64_t>>(&found->second);
  return values && std::all_of(values->begin(), values->end(), [&](std::int64_t v) { return v == want; });
}

// Whether `next`, which reads the result of `conv` alone, is a 1×1 convolution of stride 1
// without padding, in one group, of constant weights over every map of `conv`: one that can read
// that result a band of rows at a time.
bool mergeable_pointwise(const Graph& g, const Node& conv, const Node& next) {
  if (next.op != "Conv" || next.merged || has_extra_outputs(next) || next.inputs.size() < 2) return false;
  const Tensor* w = constant_f32(g, conv, 1);
  const Tensor* v = constant_f32(g, next, 1);
  if (!w || !v || w->rank() != 4 || v->rank() != 4) return false;
  if (v->shape()[1] != w->shape()[0] || v->shape()[2] != 1 || v->shape()[3] != 1) return false;
  if (conv.inputs.size() > 2 && conv.inputs[2] >= 0 && !constant_f32(g, conv, 2)) return false;
  if (next.inputs.size() > 2 && next.inputs[2] >= 0) {
    const Tensor* bias = constant_f32(g, next, 2);
    if (!bias || static_cast<std::int64_t>(bias->size()) != v->shape()[0]) return false;
  }
  if (!ints_all(next, "strides", 1) || !ints_all(next, "pads", 0) || !ints_all(next, "kernel_shape", 1)) return false;
  auto group = next.attributes.find("group");
  if (group != next.attributes.end()) {
    const auto* value = std::get_if<std::int64_t>(&group->second);
    if (!value || *value != 1) return false;
  }
  // A padding of its own choice is none for a 1×1 kernel at stride 1.
  auto pad = next.attributes.find("auto_pad");
  if (pad != next.attributes.end()) {
    const auto* value = std::get_if<std::string>(&pad->second);
    if (!value || (*value != "NOTSET" && *value != "VALID" && *value != "SAME_UPPER" && *value != "SAME_LOWER")) return false;
  }
  return true;
}

// Whether `next`, which reads the result of a two-dimensional convolution alone, is a 2×2 max
// pool of stride 2 without padding: one that can read that result two rows at a time.
bool mergeable_max_pool(const Graph& g, const Node& conv, const Node& next) {
  if (next.op != "MaxPool" || has_extra_outputs(next)) return false;
  const Tensor* w = constant_f32(g, conv, 1);
  if (!w || w->rank() != 4) return false;
  const std::vector<std::int64_t> two{2, 2};
  for (const char* name : {"kernel_shape", "strides"}) {
    auto found = next.attributes.find(name);
    const auto* values = found == next.attributes.end() ? nullptr : std::get_if<std::vector<std::int64_t>>(&found->second);
    if (!values || *values != two) return false;
  }
  if (!ints_all(next, "pads", 0) || !ints_all(next, "dilations", 1)) return false;
  for (const char* name : {"ceil_mode", "storage_order"}) {
    auto found = next.attributes.find(name);
    if (found == next.attributes.end()) continue;
    const auto* value = std::get_if<std::int64_t>(&found->second);
    if (!value || *value != 0) return false;
  }
  auto pad = next.attributes.find("auto_pad");
  if (pad != next.attributes.end()) {
    const auto* value = std::get_if<std::string>(&pad->second);
    if (!value || (*value != "NOTSET" && *value != "VALID")) return false;
  }
  return true;
}

// Counts each value's readers (the graph's outputs among them, as read from outside) and notes
// the node that reads a value read once.
void count_readers(const Graph& g, std::vector<int>& readers, std::vector<int>& reader) {
  readers.assign(g.values.size(), 0);
  reader.assign(g.values.size(), -1);
  for (std::size_t n = 0; n < g.nodes.size(); ++n) {
    for (int in : g.nodes[n].inputs) {
      if (in < 0) continue;
      ++readers[in];
      reader[in] = static_cast<int>(n);
    }
  }
  for (int out : g.outputs) ++readers[out];
}

void drop_removed(Graph& g, const std::vector<bool>& removed) {
  std::vector<Node> kept;
  for (std::size_t n = 0; n < g.nodes.size(); ++n) {
    if (!removed[n]) kept.push_back(std::move(g.nodes[n]));
  }
  g.nodes = std::move(kept);
}

// Merges each 1×1 convolution or 2×2 max pool that alone reads a convolution's result into that
// convolution.
void merge_followers(Graph& g) {
  std::vector<int> readers, reader;
  count_readers(g, readers, reader);
  std::vector<bool> removed(g.nodes.size(), false);
  for (std::size_t n = 0; n < g.nodes.size(); ++n) {
    Node& conv = g.nodes[n];
    if (removed[n] || conv.op != "Conv" || conv.merged || conv.outputs.empty() || conv.outputs[0] < 0) continue;
    if (has_extra_outputs(conv)) continue;
    const int out = conv.outputs[0];
    if (readers[out] != 1 || reader[out] < 0) continue;
    const Node& next = g.nodes[reader[out]];
    if (next.inputs[0] != out || next.outputs.empty() || next.outputs[0] < 0) continue;
    if (mergeable_pointwise(g, conv, next)) {
      conv.inputs.resize(3, -1);
      conv.inputs.push_back(next.inputs[1]);
      conv.inputs.push_back(next.inputs.size() > 2 ? next.inputs[2] : -1);
    } else if (!mergeable_max_pool(g, conv, next)) {
      continue;
    }
    conv.outputs[0] = next.outputs[0];
    conv.merged = std::make_shared<const Node>(next);
    removed[reader[out]] = true;
  }
  drop_removed(g, removed);
}

}  // namespace

void fuse_convolutions(Graph& g) {
  std::vector<int> readers, reader;  // reader: the node that reads a value, when one does
  count_readers(g, readers, reader);
  std::vector<bool> removed(g.nodes.size(), false);
  for (std::size_t n = 0; n < g.nodes.size(); ++n) {
    Node& conv = g.nodes[n];
    if (removed[n] || conv.op != "Conv" || conv.outputs.empty() || conv.outputs[0] < 0) continue;
    for (;;) {
      const int out = conv.outputs[0];
      if (readers[out] != 1 || reader[out] < 0) break;
      const Node& next = g.nodes[reader[out]];
      if (next.inputs.empty() || next.inputs[0] != out || next.outputs.empty() || next.outputs[0] < 0) break;
      if (conv.activation.kind != Activation::Kind::none) break;
      if (next.op == "BatchNormalization") {
        if (!fold_batch_norm(g, conv, next)) break;
      } else if (auto activation = activation_of(g, next)) {
        conv.activation = *activation;
      } else {
        break;
      }
      // The folded inputs were added after the counts were taken.
      readers.resize(g.values.size(), 0);
      reader.resize(g.values.size(), -1);
      removed[reader[out]] = true;
      conv.outputs[0] = next.outputs[0];
    }
  }
  drop_removed(g, removed);
  merge_followers(g);
}

}  // namespace infer::detail
