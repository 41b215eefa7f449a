#include "transcription/language_id/model.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::transcription::language_id::model {
namespace {

constexpr const char* kTarget = "tavrin::transcription::language_id::model";

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

base::Result<infer::Plan> plan_for(infer::Model model, std::size_t length) {
  const auto samples = static_cast<std::int64_t>(length);
  BASE_TRY(model.set_input(0, infer::Fact{infer::DType::f32, std::vector<infer::Dim>{1, samples}}));
  BASE_TRY(model.set_input(1, infer::Fact{infer::DType::i64, std::vector<infer::Dim>{1}}));
  BASE_TRY(model.optimise());
  return model.plan();
}

std::size_t pool_threads(std::size_t parallelism) {
  if (parallelism < 2) return 1;
  return parallelism < 8 ? parallelism / 2 : 4;
}

base::Result<LanguageDetector> LanguageDetector::load(const std::filesystem::path& path) {
  return load(path, base::usable_cores());
}

base::Result<LanguageDetector> LanguageDetector::load(const std::filesystem::path& path, std::size_t parallelism) {
  const auto start = std::chrono::steady_clock::now();
  const std::string failed = "could not load " + path.string();
  auto model = BASE_TRY(infer::Model::from_file(path).context(failed));
  if (model.inputs().size() < 2 || model.outputs().empty()) {
    return std::unexpected(base::Report(failed).caused_by("the model needs the audio and length inputs and an output"));
  }
  auto main = BASE_TRY(plan_for(model, MAIN_LENGTH).context(failed));

  auto shorter = std::make_shared<Shorter>();
  auto planner = base::try_spawn("tavrin-language-id-plan", [model = std::move(model), shorter]() mutable {
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < SHORTER_LENGTHS.size(); ++i) {
      auto plan = plan_for(i + 1 < SHORTER_LENGTHS.size() ? model : std::move(model), SHORTER_LENGTHS[i]);
      if (!plan) {
        BASE_WARN(kTarget, "could not plan the language detector", {"error", plan.error().alternate()},
                  {"window", SHORTER_LENGTHS[i]});
        continue;
      }
      Cell& cell = shorter->cells[i];
      if (!cell.filled.load(std::memory_order_acquire)) {
        cell.plan = std::move(*plan);
        cell.filled.store(true, std::memory_order_release);
      }
    }
    BASE_INFO(kTarget, "planned the language detector's shorter lengths", {"plan_ms", elapsed_ms(began)});
    shorter->done.store(true, std::memory_order_release);
    shorter->done.notify_all();
  });
  std::shared_ptr<std::jthread> planning;
  if (planner) {
    planning = std::make_shared<std::jthread>(std::move(*planner));
  } else {
    BASE_WARN(kTarget, "could not plan the shorter lengths", {"error", planner.error().alternate()});
    shorter->done.store(true);
  }

  const std::size_t threads = pool_threads(parallelism);
  infer::Executor executor;
  if (threads >= 2) executor = BASE_TRY(infer::Executor::pool("tavrin-language-id", threads).context(failed));
  BASE_INFO(kTarget, "loaded the language detector", {"load_ms", elapsed_ms(start)}, {"threads", threads});
  return LanguageDetector(std::move(executor), std::move(main), std::move(shorter), std::move(planning), threads);
}

const infer::Plan* LanguageDetector::plan_for_count(std::size_t count, std::size_t& length) const {
  auto cell = [&](std::size_t i) -> const infer::Plan* {
    const Cell& c = shorter_->cells[i];
    if (!c.filled.load(std::memory_order_acquire)) return nullptr;
    length = SHORTER_LENGTHS[i];
    return &*c.plan;
  };
  const infer::Plan* plan = nullptr;
  if (count <= SHORTER_LENGTHS[0]) plan = cell(0);
  if (plan == nullptr && count <= SHORTER_LENGTHS[1]) plan = cell(1);
  if (plan != nullptr) return plan;
  length = MAIN_LENGTH;
  return &main_;
}

std::size_t LanguageDetector::plan_length(std::size_t count) const {
  std::size_t length = 0;
  plan_for_count(count, length);
  return length;
}

void LanguageDetector::wait_for_shorter_plans() const { shorter_->done.wait(false, std::memory_order_acquire); }

base::Result<Scores> LanguageDetector::scores(std::span<const float> samples) const {
  if (samples.empty()) return std::unexpected(base::Report("no audio to identify"));
  std::size_t length = 0;
  const infer::Plan* plan = plan_for_count(samples.size(), length);
  const std::size_t used = std::min(samples.size(), MAIN_LENGTH);

  std::vector<infer::Tensor> inputs;
  inputs.emplace_back(infer::DType::f32, infer::Shape{1, static_cast<std::int64_t>(length)});
  std::ranges::copy(samples.first(used), inputs[0].values<float>().begin());
  inputs.push_back(infer::Tensor::from<std::int64_t>({1}, {static_cast<std::int64_t>(used)}));

  auto outputs = plan->run(inputs, executor_);
  if (!outputs) return std::unexpected(base::Report("language detection failed: " + outputs.error().alternate()));
  if (outputs->empty()) return std::unexpected(base::Report("the language detector gave 0 scores"));
  auto values = (*outputs)[0].checked_values<float>();
  if (!values) return std::unexpected(base::Report("language detection failed: " + values.error().alternate()));
  if (values->size() != LANGUAGE_COUNT) {
    return std::unexpected(base::Report("the language detector gave " + std::to_string(values->size()) + " scores"));
  }
  Scores scores{};
  std::ranges::copy(*values, scores.begin());
  return scores;
}

}  // namespace tavrin::transcription::language_id::model
