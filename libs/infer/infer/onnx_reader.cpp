// Reads a serialized ModelProto into the engine's graph. The only file that sees protobuf.

#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "infer/graph.hpp"
#include "infer/ops.hpp"
#include "infer/model.hpp"
#include "onnx/onnx_pb.h"

namespace infer::detail {
namespace {

using base::Report;
using base::Result;

std::string ticked(std::string_view name) { return "`" + std::string(name) + "`"; }

Result<DType> dtype_from(int onnx_type, std::string_view what) {
  switch (onnx_type) {
    case onnx::TensorProto::FLOAT: return DType::f32;
    case onnx::TensorProto::INT64: return DType::i64;
    // 32-bit integers (shapes and indices in some exports) are widened to 64 bits on reading.
    case onnx::TensorProto::INT32: return DType::i64;
    case onnx::TensorProto::BOOL: return DType::boolean;
    default: break;
  }
  std::string name = onnx::TensorProto_DataType_IsValid(onnx_type)
                         ? onnx::TensorProto_DataType_Name(static_cast<onnx::TensorProto_DataType>(onnx_type))
                         : std::to_string(onnx_type);
  return std::unexpected(Report("unsupported data type " + name + " of " + std::string(what)));
}

template <class T, class Field>
void copy_field(const Field& field, std::span<T> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<T>(field.Get(static_cast<int>(i)));
}

Result<std::shared_ptr<const Tensor>> tensor_from(const onnx::TensorProto& proto, std::string_view what) {
  std::string label = std::string(what) + (proto.name().empty() ? "" : " " + ticked(proto.name()));
  if (proto.data_location() == onnx::TensorProto::EXTERNAL) {
    return std::unexpected(Report("external tensor data is not supported (" + label + ")"));
  }
  if (proto.has_segment()) return std::unexpected(Report("segmented tensors are not supported (" + label + ")"));
  DType dtype = BASE_TRY(dtype_from(proto.data_type(), label));
  Shape shape;
  std::int64_t count = 1;
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  for (auto d : proto.dims()) {
    if (d < 0) return std::unexpected(Report("negative dimension in " + label));
    if (d > 0 && count > kLimit / d) return std::unexpected(Report(label + " is too large"));
    count *= d;
    shape.push_back(d);
  }
  auto tensor = std::make_shared<Tensor>(dtype, shape);
  auto n = static_cast<std::size_t>(count);
  if (proto.data_type() == onnx::TensorProto::INT32) {
    auto out = tensor->values<std::int64_t>();
    if (proto.has_raw_data()) {
      const std::string& raw = proto.raw_data();
      if (raw.size() != n * 4) {
        return std::unexpected(Report(label + " holds " + std::to_string(raw.size()) + " bytes, expected " + std::to_string(n * 4)));
      }
      for (std::size_t i = 0; i < n; ++i) {
        std::int32_t v;
        std::memcpy(&v, raw.data() + 4 * i, 4);
        out[i] = v;
      }
      return tensor;
    }
    if (static_cast<std::size_t>(proto.int32_data_size()) != n) {
      return std::unexpected(Report(label + " holds " + std::to_string(proto.int32_data_size()) + " values, expected " + std::to_string(n)));
    }
    copy_field(proto.int32_data(), out);
    return tensor;
  }
  if (proto.has_raw_data()) {
    const std::string& raw = proto.raw_data();
    if (raw.size() != n * dtype_size(dtype)) {
      return std::unexpected(Report(label + " holds " + std::to_string(raw.size()) + " bytes, expected " +
                                    std::to_string(n * dtype_size(dtype))));
    }
    if (dtype == DType::boolean) {
      auto out = tensor->values<bool>();
      for (std::size_t i = 0; i < n; ++i) out[i] = raw[i] != 0;
    } else {
      copy_bytes(tensor->bytes().data(), raw.data(), raw.size());
    }
    return tensor;
  }
  auto mismatch = [&](int have) {
    return std::unexpected(Report(label + " holds " + std::to_string(have) + " values, expected " + std::to_string(n)));
  };
  switch (dtype) {
    case DType::f32:
      if (static_cast<std::size_t>(proto.float_data_size()) != n) return mismatch(proto.float_data_size());
      copy_field(proto.float_data(), tensor->values<float>());
      break;
    case DType::i64:
      if (static_cast<std::size_t>(proto.int64_data_size()) != n) return mismatch(proto.int64_data_size());
      copy_field(proto.int64_data(), tensor->values<std::int64_t>());
      break;
    case DType::boolean:
      if (static_cast<std::size_t>(proto.int32_data_size()) != n) return mismatch(proto.int32_data_size());
      copy_field(proto.int32_data(), tensor->values<bool>());
      break;
  }
  return tensor;
}

Result<Fact> fact_from(const onnx::ValueInfoProto& info, std::string_view role) {
  std::string what = std::string(role) + " " + ticked(info.name());
  if (!info.type().has_tensor_type()) return std::unexpected(Report(what + " is not a tensor"));
  const auto& type = info.type().tensor_type();
  Fact fact{BASE_TRY(dtype_from(type.elem_type(), what)), std::nullopt};
  if (type.has_shape()) {
    std::vector<Dim> dims;
    for (const auto& d : type.shape().dim()) {
      // Exporters write a dynamic dimension as a name, as -1 or as 0; the two numbers mean
      // "any size" there, so all three become a dimension the first input given fixes.
      if (d.has_dim_value() && d.dim_value() > 0) {
        dims.emplace_back(static_cast<std::int64_t>(d.dim_value()));
      } else if (d.has_dim_value()) {
        dims.push_back(Dim::unknown());
      } else {
        dims.push_back(Dim::symbol(d.dim_param()));
      }
    }
    fact.shape = std::move(dims);
  }
  return fact;
}

Result<Attribute> attribute_from(const onnx::AttributeProto& proto, const std::string& node) {
  std::string what = "attribute " + ticked(proto.name()) + " of node " + node;
  if (!proto.ref_attr_name().empty()) return std::unexpected(Report("unsupported reference " + what));
  switch (proto.type()) {
    case onnx::AttributeProto::INT: return Attribute(static_cast<std::int64_t>(proto.i()));
    case onnx::AttributeProto::FLOAT: return Attribute(proto.f());
    case onnx::AttributeProto::STRING: return Attribute(proto.s());
    case onnx::AttributeProto::INTS: return Attribute(std::vector<std::int64_t>(proto.ints().begin(), proto.ints().end()));
    case onnx::AttributeProto::FLOATS: return Attribute(std::vector<float>(proto.floats().begin(), proto.floats().end()));
    case onnx::AttributeProto::STRINGS:
      return Attribute(std::vector<std::string>(proto.strings().begin(), proto.strings().end()));
    case onnx::AttributeProto::TENSOR: return Attribute(BASE_TRY(tensor_from(proto.t(), what)));
    default: return std::unexpected(Report("unsupported kind of " + what));
  }
}

}  // namespace

Result<std::unique_ptr<Graph>> read_onnx(std::span<const std::byte> bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(Report("the model is larger than 2 GiB"));
  onnx::ModelProto model;
  if (!model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return std::unexpected(Report("not an ONNX model (the data is truncated or of another format)"));
  }
  if (model.ir_version() < 3 || !model.has_graph()) return std::unexpected(Report("not an ONNX model (no graph)"));

  auto graph = std::make_unique<Graph>();
  graph->ir_version = model.ir_version();
  for (const auto& import : model.opset_import()) {
    if (import.domain().empty() || import.domain() == "ai.onnx") graph->opset = import.version();
  }
  if (graph->opset == 0) return std::unexpected(Report("the model declares no opset for the default domain"));
  if (graph->opset < min_opset || graph->opset > max_opset) {
    return std::unexpected(Report("opset " + std::to_string(graph->opset) + " is not supported (supported: " +
                                  std::to_string(min_opset) + " to " + std::to_string(max_opset) + ")"));
  }

  const auto& proto = model.graph();
  std::map<std::string, int, std::less<>> ids;
  auto new_value = [&](const std::string& name) {
    int id = static_cast<int>(graph->values.size());
    graph->values.push_back({name, {}});
    if (!name.empty()) ids[name] = id;
    return id;
  };

  for (const auto& init : proto.initializer()) {
    if (ids.contains(init.name())) return std::unexpected(Report("duplicate initializer " + ticked(init.name())));
    auto tensor = BASE_TRY(tensor_from(init, "initializer"));
    graph->values[new_value(init.name())].fact = fact_of(std::move(tensor));
  }
  if (proto.sparse_initializer_size() > 0) return std::unexpected(Report("sparse initializers are not supported"));

  for (const auto& input : proto.input()) {
    if (ids.contains(input.name())) continue;  // an initializer listed as an input is a constant
    Fact fact = BASE_TRY(fact_from(input, "input"));
    int id = new_value(input.name());
    graph->values[id].fact = fact_of(fact.dtype, fact.shape);
    graph->inputs.push_back(id);
    graph->input_infos.push_back({input.name(), std::move(fact)});
  }

  // Every node output gets its value first, so that the check below accepts any node order.
  for (const auto& node : proto.node()) {
    for (const auto& output : node.output()) {
      if (output.empty()) continue;
      if (ids.contains(output)) return std::unexpected(Report("value " + ticked(output) + " is produced twice"));
      new_value(output);
    }
  }

  std::vector<Node> nodes;
  for (const auto& node_proto : proto.node()) {
    Node node;
    node.name = node_proto.name();
    node.op = node_proto.op_type();
    if (!node_proto.domain().empty() && node_proto.domain() != "ai.onnx") {
      return std::unexpected(
          Report("unsupported operator " + ticked(node_proto.domain() + "." + node.op) + " (node " + ticked(node.name) + ")"));
    }
    if (!find_op(node.op)) {
      return std::unexpected(Report("unsupported operator " + ticked(node.op) + " (node " + ticked(node.name) + ")"));
    }
    for (const auto& input : node_proto.input()) {
      if (input.empty()) {
        node.inputs.push_back(-1);
        continue;
      }
      auto found = ids.find(input);
      if (found == ids.end()) {
        return std::unexpected(Report("node " + node.label() + " reads " + ticked(input) +
                                      ", which no initializer, input or node provides"));
      }
      node.inputs.push_back(found->second);
    }
    for (const auto& output : node_proto.output()) {
      node.outputs.push_back(output.empty() ? new_value("") : ids.at(output));
    }
    for (const auto& attribute : node_proto.attribute()) {
      node.attributes[attribute.name()] = BASE_TRY(attribute_from(attribute, node.label()));
    }
    nodes.push_back(std::move(node));
  }

  for (const auto& output : proto.output()) {
    auto found = ids.find(output.name());
    if (found == ids.end()) {
      return std::unexpected(Report("output " + ticked(output.name()) + " is not produced by the graph"));
    }
    Fact fact = BASE_TRY(fact_from(output, "output"));
    graph->outputs.push_back(found->second);
    graph->output_infos.push_back({output.name(), std::move(fact)});
  }
  if (graph->outputs.empty()) return std::unexpected(Report("the graph has no outputs"));

  // Order the nodes so that each follows its producers (the format asks for this, not every
  // writer obeys); a cycle leaves nodes unordered.
  std::vector<int> producer(graph->values.size(), -1);
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    for (int out : nodes[n].outputs) producer[out] = static_cast<int>(n);
  }
  std::vector<int> state(nodes.size(), 0);  // 0 new, 1 visiting, 2 placed
  std::vector<int> stack;
  for (std::size_t start = 0; start < nodes.size(); ++start) {
    if (state[start]) continue;
    stack.push_back(static_cast<int>(start));
    while (!stack.empty()) {
      int n = stack.back();
      if (state[n] == 0) {
        state[n] = 1;
        for (int in : nodes[n].inputs) {
          if (in < 0 || producer[in] < 0) continue;
          int p = producer[in];
          if (state[p] == 1) return std::unexpected(Report("the graph has a cycle through node " + nodes[p].label()));
          if (state[p] == 0) stack.push_back(p);
        }
      } else {
        stack.pop_back();
        if (state[n] == 1) {
          state[n] = 2;
          graph->nodes.push_back(std::move(nodes[n]));
        }
      }
    }
  }
  return graph;
}

}  // namespace infer::detail
