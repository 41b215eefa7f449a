#pragma once
// The common runtime of the vision models: a model file becomes an optimised plan with its input
// fixed to 1 × 3 × H × W floats, with the worker pool the model owns, and runs through it.
//
// Plans are immutable and pools shared, so a loaded model may run from several threads at once;
// each run has its own state and runs on its own model's pool (or on the calling thread when the
// machine has too few processors for one).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/report.hpp"
#include "infer/executor.hpp"
#include "infer/model.hpp"
#include "infer/plan.hpp"
#include "infer/tensor.hpp"

namespace tavrin::vision::models {

// A loaded model: its pool (none: runs on the caller's thread) and its plan. Copies share both.
struct PlannedModel {
  std::optional<infer::Executor> pool;
  std::shared_ptr<const infer::Plan> plan;
};

// The processors the process may run on (its affinity mask), or none when that can't be read.
std::optional<std::size_t> available_processors();
// Threads of one model's pool for `processors`: none below 4 (or unknown), else min(n / 2, 4).
std::optional<std::size_t> pool_threads(std::optional<std::size_t> processors);
// The pool named `name` sized for this machine, or none when the model runs on its caller.
base::Result<std::optional<infer::Executor>> model_pool(const std::string& name);

// A model of the ONNX file at `path` whose input 0 is fixed to f32 [1, 3, height, width],
// optimised and planned; errors are the engine's (the loaders wrap them in their own words).
base::Result<std::shared_ptr<const infer::Plan>> load_plan(const std::filesystem::path& path, std::int64_t height,
                                                           std::int64_t width);
// The same from one model read once (the recognizer's three widths share the read).
base::Result<std::shared_ptr<const infer::Plan>> plan_for(const infer::Model& model, std::int64_t height,
                                                          std::int64_t width);

// The 1 × 3 × height × width input from 3 × height × width values; another count fails.
base::Result<infer::Tensor> input_tensor(std::vector<float> values, std::int64_t height, std::int64_t width);

// Runs the plan on its pool with `input` as its only input.
base::Result<std::vector<infer::Tensor>> run_plan(const PlannedModel& model, const infer::Tensor& input);

// How an image of width × height fits an input of limit_width × limit_height without centring:
// the scale min(limit_w / w, limit_h / h) and the scaled sides round(scale × n) (halves away from
// zero), each within 1..its limit.
struct Letterbox {
  float scale = 1;
  std::uint32_t width = 1, height = 1;
};
Letterbox letterbox(std::uint32_t width, std::uint32_t height, std::uint32_t limit_width, std::uint32_t limit_height);

// An output's values as floats ("unexpected element type …" for another type).
base::Result<std::span<const float>> float_values(const infer::Tensor& output);

}  // namespace tavrin::vision::models
