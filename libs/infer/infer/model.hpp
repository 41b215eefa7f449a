#pragma once
// An ONNX model read into the engine: its inputs can be fixed to a type and a shape (with
// symbolic dimensions), it can be optimised (shapes inferred through the graph, constant parts
// folded, no-op nodes removed) and turned into a runnable plan.
//
// Typical use:
//   auto model = BASE_TRY(infer::Model::from_bytes(bytes));
//   BASE_TRY(model.set_input(0, {infer::DType::f32, {{infer::Dim::symbol("batch"), 576}}}));
//   BASE_TRY(model.optimise());
//   infer::Plan plan = BASE_TRY(model.plan());

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "base/report.hpp"
#include "infer/plan.hpp"
#include "infer/tensor.hpp"

namespace infer {

namespace detail {
struct Graph;
}

// The default-domain operator set versions the kernels implement.
inline constexpr std::int64_t min_opset = 9;
inline constexpr std::int64_t max_opset = 17;

class Model {
 public:
  // Reads a serialized ModelProto. Refuses, with a message naming the cause, bytes that are not
  // an ONNX model, operators and data types the engine lacks, values nothing provides, external
  // tensor data, and opsets outside [min_opset, max_opset].
  static base::Result<Model> from_bytes(std::span<const std::byte> bytes);
  static base::Result<Model> from_bytes(std::string_view bytes);
  static base::Result<Model> from_file(const std::filesystem::path& path);

  Model(const Model& other);
  Model(Model&& other) noexcept;
  Model& operator=(const Model& other);
  Model& operator=(Model&& other) noexcept;
  ~Model();

  std::span<const ValueInfo> inputs() const;
  std::span<const ValueInfo> outputs() const;
  std::int64_t opset() const;
  // Nodes left in the graph (fewer after optimise() folds or removes some).
  std::size_t node_count() const;

  // Fixes an input's type and shape. The type must be the one the model declares; a declared
  // fixed dimension may only be fixed to the same size. Only before optimise().
  base::Result<void> set_input(std::size_t index, Fact fact);
  base::Result<void> set_input(std::string_view name, Fact fact);
  // Gives a symbol a fixed value in every input shape. Only before optimise().
  base::Result<void> bind(std::string_view symbol, std::int64_t value);

  // Infers types and shapes through the graph, folds what depends only on constants, removes
  // no-op and unused nodes, and folds a batch normalisation or an activation that alone reads a
  // convolution into it. Fails when the graph cannot run on the fixed inputs.
  base::Result<void> optimise();
  // A runnable plan; optimises first when that has not been done.
  base::Result<Plan> plan();

 private:
  explicit Model(std::unique_ptr<detail::Graph> graph);
  std::unique_ptr<detail::Graph> graph_;
};

}  // namespace infer
