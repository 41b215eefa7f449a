#pragma once
// The inside of a plan (internal): steps over numbered slots.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infer/graph.hpp"

namespace infer::detail {

struct Step {
  Kernel kernel;
  std::string label;               // the node, for errors
  std::vector<int> inputs;         // slots; -1 for an absent input
  std::vector<int> outputs;        // slots
  std::vector<int> release;        // computed slots read for the last time here
};

enum class SlotKind { input, constant, computed };

struct Slot {
  SlotKind kind = SlotKind::computed;
  std::size_t input = 0;                   // for SlotKind::input
  std::shared_ptr<const Tensor> constant;  // for SlotKind::constant
  std::optional<std::size_t> bytes;        // a computed slot's size when planning knows it
};

struct PlanData {
  std::vector<ValueInfo> inputs;
  std::vector<ValueInfo> outputs;
  std::vector<Slot> slots;
  std::vector<Step> steps;
  std::vector<int> output_slots;
};

}  // namespace infer::detail
