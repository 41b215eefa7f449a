#pragma once
// Builds ONNX models in tests with the protobuf classes, so that no model file is needed.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "infer/tensor.hpp"
#include "onnx/onnx_pb.h"

namespace infer::testing {

onnx::TensorProto tensor_proto(const Tensor& tensor, const std::string& name = "");

using AttrValue = std::variant<std::int64_t, float, std::string, std::vector<std::int64_t>, std::vector<float>,
                               std::vector<std::string>, Tensor>;
void set_attr(onnx::NodeProto& node, const std::string& name, const AttrValue& value);

class GraphBuilder {
 public:
  explicit GraphBuilder(std::int64_t opset = 15);

  // Dims: fixed sizes or symbols; no dims at all with `ranked` false leaves the shape unknown.
  GraphBuilder& input(const std::string& name, DType dtype, const std::vector<Dim>& dims, bool ranked = true);
  // An output with its type only, or with its declared dims as well.
  GraphBuilder& output(const std::string& name, DType dtype);
  GraphBuilder& output(const std::string& name, DType dtype, const std::vector<Dim>& dims);
  GraphBuilder& initializer(const std::string& name, const Tensor& value);
  onnx::NodeProto& node(const std::string& op, const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs);

  onnx::ModelProto& proto() { return model_; }
  std::string bytes() const;

 private:
  onnx::ModelProto model_;
};

}  // namespace infer::testing
