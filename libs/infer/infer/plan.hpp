#pragma once
// A runnable plan: the optimised graph's steps in order, with the slots each one reads and
// writes. A plan is immutable and cheap to copy (copies share it), so one plan serves many
// threads; each run keeps its buffers in a RunState, which can be reused from call to call.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/report.hpp"
#include "infer/executor.hpp"
#include "infer/tensor.hpp"

namespace infer {

namespace detail {
struct PlanData;
}

struct NamedTensor {
  std::string_view name;
  const Tensor& tensor;
};

class Plan {
 public:
  std::span<const ValueInfo> inputs() const;
  // The outputs' inferred facts.
  std::span<const ValueInfo> outputs() const;
  std::optional<std::size_t> input_index(std::string_view name) const;
  std::optional<std::size_t> output_index(std::string_view name) const;
  std::size_t step_count() const;

  // Runs once with a fresh run state. Inputs in the plan's input order; outputs likewise.
  base::Result<std::vector<Tensor>> run(std::span<const Tensor> inputs, const Executor& executor = {}) const;

 private:
  friend class Model;
  friend class RunState;
  explicit Plan(std::shared_ptr<const detail::PlanData> data) : data_(std::move(data)) {}
  std::shared_ptr<const detail::PlanData> data_;
};

// The buffers of runs of one plan. Not for use by two threads at once; a second thread makes
// its own.
class RunState {
 public:
  explicit RunState(Plan plan);
  RunState(RunState&&) noexcept;
  RunState& operator=(RunState&&) noexcept;
  ~RunState();

  const Plan& plan() const { return plan_; }

  // Checks each input against its fact (type, rank, fixed sizes, one value per symbol), then
  // runs every step. Errors name the failing node.
  base::Result<std::vector<Tensor>> run(std::span<const Tensor> inputs, const Executor& executor = {});
  // The same with inputs given by name; every input must be named once.
  base::Result<std::vector<Tensor>> run_named(std::span<const NamedTensor> inputs, const Executor& executor = {});

 private:
  struct Buffers;
  base::Result<std::vector<Tensor>> run_inputs(std::span<const Tensor* const> inputs, const Executor& executor);
  Plan plan_;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace infer
