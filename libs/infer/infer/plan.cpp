#include "infer/plan.hpp"

#include <algorithm>
#include <map>
#include <new>
#include <stdexcept>

#include "infer/plan_data.hpp"

namespace infer {

using base::Report;
using base::Result;
using detail::SlotKind;

std::span<const ValueInfo> Plan::inputs() const { return data_->inputs; }
std::span<const ValueInfo> Plan::outputs() const { return data_->outputs; }
std::size_t Plan::step_count() const { return data_->steps.size(); }

namespace {
std::optional<std::size_t> index_of(std::span<const ValueInfo> infos, std::string_view name) {
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (infos[i].name == name) return i;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::size_t> Plan::input_index(std::string_view name) const { return index_of(data_->inputs, name); }
std::optional<std::size_t> Plan::output_index(std::string_view name) const { return index_of(data_->outputs, name); }

Result<std::vector<Tensor>> Plan::run(std::span<const Tensor> inputs, const Executor& executor) const {
  RunState state(*this);
  return state.run(inputs, executor);
}

namespace detail {

// A model may ask for tensors larger than the memory (its shapes are its own): that is the run's
// error, never the end of the process.
Result<void> run_kernel(const Kernel& kernel, const RunContext& context, Inputs inputs, std::span<Tensor> outputs) {
  try {
    return kernel(context, inputs, outputs);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Report("not enough memory for its output"));
  } catch (const std::length_error& error) {
    return std::unexpected(Report(error.what()));
  }
}

}  // namespace detail

struct RunState::Buffers {
  std::vector<Tensor> slots;
  std::vector<std::vector<std::byte>> spare;  // storage of slots no longer read

  // Gives a computed slot a spare buffer: the smallest that fits when the size is known, else
  // the largest.
  void equip(Tensor& tensor, std::optional<std::size_t> bytes) {
    auto& storage = detail::TensorAccess::storage(tensor);
    if (storage.capacity() > 0 || spare.empty()) {
      if (bytes && storage.capacity() < *bytes) storage.reserve(*bytes);
      return;
    }
    auto best = spare.end();
    for (auto it = spare.begin(); it != spare.end(); ++it) {
      if (bytes) {
        if (it->capacity() >= *bytes && (best == spare.end() || it->capacity() < best->capacity())) best = it;
      } else if (best == spare.end() || it->capacity() > best->capacity()) {
        best = it;
      }
    }
    if (best != spare.end()) {
      storage = std::move(*best);
      spare.erase(best);
    }
    if (bytes && storage.capacity() < *bytes) storage.reserve(*bytes);
  }

  void give_back(Tensor& tensor) {
    auto& storage = detail::TensorAccess::storage(tensor);
    if (storage.capacity() > 0) spare.push_back(std::move(storage));
    tensor = Tensor();
  }
};

RunState::RunState(Plan plan) : plan_(std::move(plan)), buffers_(std::make_unique<Buffers>()) {
  const detail::PlanData& data = *plan_.data_;
  buffers_->slots.resize(data.slots.size());
  // Lay out the buffers of every size planning knows, in the order runs will use them.
  // A size the memory cannot hold is left to the run, which reports it.
  try {
    for (const detail::Step& step : data.steps) {
      for (int out : step.outputs) {
        if (data.slots[out].bytes) buffers_->equip(buffers_->slots[out], data.slots[out].bytes);
      }
      for (int slot : step.release) buffers_->give_back(buffers_->slots[slot]);
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

RunState::RunState(RunState&&) noexcept = default;
RunState& RunState::operator=(RunState&&) noexcept = default;
RunState::~RunState() = default;

namespace {

Result<void> check_inputs(const detail::PlanData& data, std::span<const Tensor* const> inputs) {
  if (inputs.size() != data.inputs.size()) {
    return std::unexpected(Report("the plan takes " + std::to_string(data.inputs.size()) + " inputs, " +
                                  std::to_string(inputs.size()) + " given"));
  }
  std::map<std::string, std::pair<std::int64_t, std::string>, std::less<>> symbols;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const ValueInfo& info = data.inputs[i];
    const Tensor& tensor = *inputs[i];
    auto refuse = [&] {
      return std::unexpected(Report("input `" + info.name + "` is " + tensor.describe() + ", expected " + info.fact.text()));
    };
    if (tensor.dtype() != info.fact.dtype) return refuse();
    if (!info.fact.shape) continue;
    const auto& dims = *info.fact.shape;
    if (dims.size() != tensor.rank()) return refuse();
    for (std::size_t d = 0; d < dims.size(); ++d) {
      std::int64_t size = tensor.shape()[d];
      if (dims[d].is_fixed()) {
        if (dims[d].value() != size) return refuse();
        continue;
      }
      const std::string& name = dims[d].symbol_name();
      if (name.empty()) continue;
      auto [it, fresh] = symbols.try_emplace(name, size, info.name);
      if (!fresh && it->second.first != size) {
        return std::unexpected(Report("symbol `" + name + "` is " + std::to_string(it->second.first) + " in input `" +
                                      it->second.second + "` but " + std::to_string(size) + " in input `" + info.name + "`"));
      }
    }
  }
  return {};
}

}  // namespace

Result<std::vector<Tensor>> RunState::run(std::span<const Tensor> inputs, const Executor& executor) {
  std::vector<const Tensor*> pointers;
  for (const Tensor& t : inputs) pointers.push_back(&t);
  return run_inputs(pointers, executor);
}

Result<std::vector<Tensor>> RunState::run_inputs(std::span<const Tensor* const> pointers, const Executor& executor) {
  const detail::PlanData& data = *plan_.data_;
  BASE_TRY(check_inputs(data, pointers));

  Buffers& buffers = *buffers_;
  auto view = [&](int slot) -> const Tensor* {
    if (slot < 0) return nullptr;
    const detail::Slot& s = data.slots[slot];
    switch (s.kind) {
      case SlotKind::input: return pointers[s.input];
      case SlotKind::constant: return s.constant.get();
      case SlotKind::computed: break;
    }
    return &buffers.slots[slot];
  };
  detail::RunContext context{executor};
  std::vector<const Tensor*> ins;
  std::vector<Tensor> outs;
  for (const detail::Step& step : data.steps) {
    ins.clear();
    for (int in : step.inputs) ins.push_back(view(in));
    outs.resize(step.outputs.size());
    for (std::size_t i = 0; i < step.outputs.size(); ++i) {
      Tensor& slot = buffers.slots[step.outputs[i]];
      buffers.equip(slot, data.slots[step.outputs[i]].bytes);
      outs[i] = std::move(slot);
    }
    auto ran = detail::run_kernel(step.kernel, context, ins, outs);
    for (std::size_t i = 0; i < step.outputs.size(); ++i) buffers.slots[step.outputs[i]] = std::move(outs[i]);
    if (!ran) return std::unexpected(std::move(ran).error().context(step.label));
    for (int slot : step.release) buffers.give_back(buffers.slots[slot]);
  }

  std::vector<Tensor> results;
  std::vector<bool> taken(data.slots.size(), false);
  for (int slot : data.output_slots) {
    if (data.slots[slot].kind == SlotKind::computed && !taken[slot]) {
      taken[slot] = true;
      results.push_back(std::move(buffers.slots[slot]));
      buffers.slots[slot] = Tensor();
    } else if (data.slots[slot].kind == SlotKind::computed) {
      results.push_back(results[static_cast<std::size_t>(
          std::find(data.output_slots.begin(), data.output_slots.end(), slot) - data.output_slots.begin())]);
    } else {
      results.push_back(*view(slot));
    }
  }
  return results;
}

Result<std::vector<Tensor>> RunState::run_named(std::span<const NamedTensor> inputs, const Executor& executor) {
  const detail::PlanData& data = *plan_.data_;
  std::vector<const Tensor*> ordered(data.inputs.size(), nullptr);
  for (const NamedTensor& named : inputs) {
    auto index = plan_.input_index(named.name);
    if (!index) return std::unexpected(Report("the plan has no input `" + std::string(named.name) + "`"));
    if (ordered[*index]) return std::unexpected(Report("input `" + std::string(named.name) + "` is given twice"));
    ordered[*index] = &named.tensor;
  }
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (!ordered[i]) return std::unexpected(Report("input `" + data.inputs[i].name + "` is missing"));
  }
  return run_inputs(ordered, executor);
}

}  // namespace infer
