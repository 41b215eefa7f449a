#include "vision/models/runtime.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/thread.hpp"
#include "infer/model.hpp"

namespace tavrin::vision::models {

std::optional<std::size_t> available_processors() { return base::usable_cores(); }

std::optional<std::size_t> pool_threads(std::optional<std::size_t> processors) {
  if (!processors || *processors < 4) return std::nullopt;
  return std::min<std::size_t>(*processors / 2, 4);
}

base::Result<std::optional<infer::Executor>> model_pool(const std::string& name) {
  auto threads = pool_threads(available_processors());
  if (!threads) return std::optional<infer::Executor>{};
  auto pool = infer::Executor::pool(name, *threads);
  if (!pool) return std::unexpected(std::move(pool.error()).context("could not start the worker pool " + name));
  return std::optional<infer::Executor>{std::move(*pool)};
}

base::Result<std::shared_ptr<const infer::Plan>> plan_for(const infer::Model& loaded, std::int64_t height,
                                                          std::int64_t width) {
  infer::Model model = loaded;
  BASE_TRY(model.set_input(0, infer::Fact{infer::DType::f32, std::vector<infer::Dim>{1, 3, height, width}}));
  BASE_TRY(model.optimise());
  infer::Plan plan = BASE_TRY(model.plan());
  return std::make_shared<const infer::Plan>(std::move(plan));
}

base::Result<std::shared_ptr<const infer::Plan>> load_plan(const std::filesystem::path& path, std::int64_t height,
                                                           std::int64_t width) {
  infer::Model model = BASE_TRY(infer::Model::from_file(path));
  return plan_for(model, height, width);
}

base::Result<infer::Tensor> input_tensor(std::vector<float> values, std::int64_t height, std::int64_t width) {
  std::size_t want = static_cast<std::size_t>(3 * height * width);
  if (values.size() != want) {
    return std::unexpected(base::Report("input of " + std::to_string(values.size()) + " values for shape [1, 3, " +
                                        std::to_string(height) + ", " + std::to_string(width) + "], which holds " +
                                        std::to_string(want)));
  }
  return infer::Tensor::from<float>({1, 3, height, width}, values);
}

base::Result<std::vector<infer::Tensor>> run_plan(const PlannedModel& model, const infer::Tensor& input) {
  if (!model.plan) return std::unexpected(base::Report("no plan"));
  const infer::Executor caller;
  return model.plan->run(std::span<const infer::Tensor>(&input, 1), model.pool ? *model.pool : caller);
}

Letterbox letterbox(std::uint32_t width, std::uint32_t height, std::uint32_t limit_width, std::uint32_t limit_height) {
  Letterbox box;
  box.scale = std::min(static_cast<float>(limit_width) / static_cast<float>(std::max<std::uint32_t>(width, 1)),
                       static_cast<float>(limit_height) / static_cast<float>(std::max<std::uint32_t>(height, 1)));
  auto side = [&](std::uint32_t n, std::uint32_t limit) {
    auto v = static_cast<std::int64_t>(std::round(box.scale * static_cast<float>(n)));
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, limit));
  };
  box.width = side(width, limit_width);
  box.height = side(height, limit_height);
  return box;
}

base::Result<std::span<const float>> float_values(const infer::Tensor& output) {
  auto values = output.checked_values<float>();
  if (!values) return std::unexpected(std::move(values.error()));
  return *values;
}

}  // namespace tavrin::vision::models
