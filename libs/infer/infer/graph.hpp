#pragma once
// The engine's own form of a model graph (internal to the library): values with what is known
// of them, and nodes that read and write values by index.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/report.hpp"
#include "infer/executor.hpp"
#include "infer/tensor.hpp"

namespace infer::detail {

struct TensorAccess {
  static std::vector<std::byte>& storage(Tensor& tensor) { return tensor.data_; }
};

using Attribute = std::variant<std::int64_t, float, std::string, std::vector<std::int64_t>, std::vector<float>,
                               std::vector<std::string>, std::shared_ptr<const Tensor>>;

// What shape inference knows of a value.
struct ValueFact {
  std::optional<DType> dtype;
  std::optional<std::vector<Dim>> shape;
  std::shared_ptr<const Tensor> constant;
  // For a small int64 tensor of rank 0 or 1 that holds sizes (the output of Shape and what is
  // computed from it): its elements as dims, some of them symbols.
  std::optional<std::vector<Dim>> dims_value;

  bool fully_known() const;  // type and every dimension fixed
  std::optional<Shape> fixed_shape() const;
};

ValueFact fact_of(std::shared_ptr<const Tensor> constant);
ValueFact fact_of(DType dtype, std::optional<std::vector<Dim>> shape);

// An activation that the optimiser moved into the node before it (a convolution), which applies
// it to each result as it is written instead of in a pass of its own.
struct Activation {
  enum class Kind { none, relu, leaky_relu, clip, hard_sigmoid, hard_swish, sigmoid };
  Kind kind = Kind::none;
  float alpha = 0, beta = 0;  // LeakyRelu's slope; Clip's bounds; HardSigmoid's alpha and beta
};

struct Node {
  std::string name;
  std::string op;
  std::vector<int> inputs;   // value indices; -1 for an absent optional input
  std::vector<int> outputs;  // value indices; -1 for an output nobody asked for
  std::map<std::string, Attribute, std::less<>> attributes;
  Activation activation;  // set by the optimiser only
  // A 1×1 convolution or a 2×2 max pool of stride 2 that the optimiser merged into this
  // convolution (set by the optimiser only). It reads this node's result band by band while the
  // band is in the cache, so that the result is never written out in full; a 1×1 convolution's
  // weight and bias are this node's inputs 3 and 4, and this node's outputs are the merged one's.
  std::shared_ptr<const Node> merged;

  std::string label() const;  // "`name` (Op)"
};

struct Value {
  std::string name;
  ValueFact fact;
};

struct Graph {
  std::int64_t ir_version = 0;
  std::int64_t opset = 0;
  std::vector<Value> values;
  std::vector<Node> nodes;  // in an order where every node follows what it reads
  std::vector<int> inputs;
  std::vector<int> outputs;
  std::vector<ValueInfo> input_infos;
  std::vector<ValueInfo> output_infos;
  bool optimised = false;
};

base::Result<std::unique_ptr<Graph>> read_onnx(std::span<const std::byte> bytes);

// What a kernel runs with.
struct RunContext {
  const Executor& executor;
};

using Inputs = std::span<const Tensor* const>;
using Kernel = std::function<base::Result<void>(const RunContext&, Inputs, std::span<Tensor>)>;

// Runs a kernel; a tensor larger than the memory or the engine's limit becomes an error value.
base::Result<void> run_kernel(const Kernel& kernel, const RunContext& context, Inputs inputs, std::span<Tensor> outputs);

// A node checked against its inputs' facts: what it yields and how to run it.
struct Built {
  std::vector<ValueFact> outputs;
  Kernel kernel;
};

struct OpContext {
  const Node& node;
  std::span<const ValueFact* const> inputs;  // nullptr for absent inputs
  std::int64_t opset;

  std::size_t input_count() const { return inputs.size(); }
  const ValueFact* input(std::size_t i) const { return i < inputs.size() ? inputs[i] : nullptr; }
  std::size_t output_count() const { return node.outputs.size(); }

  const Attribute* attribute(std::string_view name) const;
  base::Result<std::int64_t> attr_int(std::string_view name, std::optional<std::int64_t> fallback = std::nullopt) const;
  base::Result<float> attr_float(std::string_view name, std::optional<float> fallback = std::nullopt) const;
  base::Result<std::string> attr_string(std::string_view name, std::optional<std::string> fallback = std::nullopt) const;
  base::Result<std::vector<std::int64_t>> attr_ints(std::string_view name,
                                                    std::optional<std::vector<std::int64_t>> fallback = std::nullopt) const;
  base::Result<std::vector<float>> attr_floats(std::string_view name) const;
  base::Result<std::vector<std::string>> attr_strings(std::string_view name) const;
  base::Result<std::shared_ptr<const Tensor>> attr_tensor(std::string_view name) const;

  // Requires input i to be present with a type among `allowed`.
  base::Result<DType> input_type(std::size_t i, std::initializer_list<DType> allowed) const;
};

using Builder = base::Result<Built> (*)(const OpContext&);

// The kernel table: nullptr for an operator the engine lacks.
Builder find_op(std::string_view op);
// Operators that merely pass their first input on (removed by the optimiser).
bool is_passthrough(const Node& node);

// Folds each BatchNormalization of constant parameters that alone reads a convolution of constant
// weights into those weights, and moves an activation that alone reads a convolution into it;
// then merges each 1×1 convolution or 2×2 max pool that alone reads a two-dimensional
// convolution into it (`Node::merged`).
// Runs on an optimised graph (constants folded, dead nodes dropped).
void fuse_convolutions(Graph& graph);

}  // namespace infer::detail
