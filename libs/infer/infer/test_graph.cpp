#include "infer/test_graph.hpp"

namespace infer::testing {

onnx::TensorProto tensor_proto(const Tensor& tensor, const std::string& name) {
  onnx::TensorProto proto;
  proto.set_name(name);
  for (auto d : tensor.shape()) proto.add_dims(d);
  switch (tensor.dtype()) {
    case DType::f32: proto.set_data_type(onnx::TensorProto::FLOAT); break;
    case DType::i64: proto.set_data_type(onnx::TensorProto::INT64); break;
    case DType::boolean: proto.set_data_type(onnx::TensorProto::BOOL); break;
  }
  auto bytes = tensor.bytes();
  proto.set_raw_data(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return proto;
}

void set_attr(onnx::NodeProto& node, const std::string& name, const AttrValue& value) {
  auto* attr = node.add_attribute();
  attr->set_name(name);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          attr->set_type(onnx::AttributeProto::INT);
          attr->set_i(v);
        } else if constexpr (std::is_same_v<T, float>) {
          attr->set_type(onnx::AttributeProto::FLOAT);
          attr->set_f(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          attr->set_type(onnx::AttributeProto::STRING);
          attr->set_s(v);
        } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
          attr->set_type(onnx::AttributeProto::INTS);
          for (auto x : v) attr->add_ints(x);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          attr->set_type(onnx::AttributeProto::FLOATS);
          for (auto x : v) attr->add_floats(x);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          attr->set_type(onnx::AttributeProto::STRINGS);
          for (const auto& x : v) attr->add_strings(x);
        } else {
          attr->set_type(onnx::AttributeProto::TENSOR);
          *attr->mutable_t() = tensor_proto(v);
        }
      },
      value);
}

namespace {
int onnx_type(DType dtype) {
  switch (dtype) {
    case DType::f32: return onnx::TensorProto::FLOAT;
    case DType::i64: return onnx::TensorProto::INT64;
    case DType::boolean: return onnx::TensorProto::BOOL;
  }
  return 0;
}
}  // namespace

GraphBuilder::GraphBuilder(std::int64_t opset) {
  model_.set_ir_version(8);
  model_.set_producer_name("infer-tests");
  auto* import = model_.add_opset_import();
  import->set_domain("");
  import->set_version(opset);
  model_.mutable_graph()->set_name("test");
}

namespace {

void declare(onnx::ValueInfoProto& info, const std::string& name, DType dtype, const std::vector<Dim>* dims) {
  info.set_name(name);
  auto* type = info.mutable_type()->mutable_tensor_type();
  type->set_elem_type(onnx_type(dtype));
  if (dims == nullptr) return;
  auto* shape = type->mutable_shape();
  for (const Dim& d : *dims) {
    auto* dim = shape->add_dim();
    if (d.is_fixed()) dim->set_dim_value(d.value());
    else if (!d.symbol_name().empty()) dim->set_dim_param(d.symbol_name());
  }
}

}  // namespace

GraphBuilder& GraphBuilder::input(const std::string& name, DType dtype, const std::vector<Dim>& dims, bool ranked) {
  declare(*model_.mutable_graph()->add_input(), name, dtype, ranked ? &dims : nullptr);
  return *this;
}

GraphBuilder& GraphBuilder::output(const std::string& name, DType dtype) {
  declare(*model_.mutable_graph()->add_output(), name, dtype, nullptr);
  return *this;
}

GraphBuilder& GraphBuilder::output(const std::string& name, DType dtype, const std::vector<Dim>& dims) {
  declare(*model_.mutable_graph()->add_output(), name, dtype, &dims);
  return *this;
}

GraphBuilder& GraphBuilder::initializer(const std::string& name, const Tensor& value) {
  *model_.mutable_graph()->add_initializer() = tensor_proto(value, name);
  return *this;
}

onnx::NodeProto& GraphBuilder::node(const std::string& op, const std::vector<std::string>& inputs,
                                    const std::vector<std::string>& outputs) {
  auto* node = model_.mutable_graph()->add_node();
  node->set_op_type(op);
  node->set_name(op + "_" + std::to_string(model_.graph().node_size()));
  for (const auto& in : inputs) node->add_input(in);
  for (const auto& out : outputs) node->add_output(out);
  return *node;
}

std::string GraphBuilder::bytes() const { return model_.SerializeAsString(); }

}  // namespace infer::testing
