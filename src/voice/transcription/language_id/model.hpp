#pragma once
// One loaded spoken-language model: planned for 8 s of audio before it is used, and for 2 s and
// 4 s on a background thread so that short clips are not padded to 8 s; run on a small pool.

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "base/report.hpp"
#include "infer/executor.hpp"
#include "infer/model.hpp"
#include "infer/plan.hpp"

namespace tavrin::transcription::language_id::model {

inline constexpr std::size_t LANGUAGE_COUNT = 107;
using Scores = std::array<float, LANGUAGE_COUNT>;

inline constexpr std::size_t MAIN_LENGTH = 128'000;
inline constexpr std::array<std::size_t, 2> SHORTER_LENGTHS{32'000, 64'000};

// The model with its audio input fixed to [1, length] and its length input to [1], optimised
// and planned. Consumes the copy it is given.
base::Result<infer::Plan> plan_for(infer::Model model, std::size_t length);

// Pool threads for `parallelism` cores (0 when unknown): 1 (single-threaded) below 2 cores, half
// the cores below 8, else 4.
std::size_t pool_threads(std::size_t parallelism);

class LanguageDetector {
 public:
  static base::Result<LanguageDetector> load(const std::filesystem::path& path);
  // `parallelism` stands for the machine's available cores.
  static base::Result<LanguageDetector> load(const std::filesystem::path& path, std::size_t parallelism);

  // The first 128,000 samples are scored (longer clips are cut); fails for no samples.
  base::Result<Scores> scores(std::span<const float> samples) const;

  // The planned length a clip of `count` samples runs with now.
  std::size_t plan_length(std::size_t count) const;
  std::size_t threads() const { return threads_; }
  // Waits until the planning thread has filled what it could (tests).
  void wait_for_shorter_plans() const;

 private:
  struct Cell {
    std::atomic<bool> filled{false};
    std::optional<infer::Plan> plan;
  };
  struct Shorter {
    std::array<Cell, 2> cells;
    std::atomic<bool> done{false};
  };
  LanguageDetector(infer::Executor executor, infer::Plan main, std::shared_ptr<Shorter> shorter,
                   std::shared_ptr<std::jthread> planner, std::size_t threads)
      : executor_(std::move(executor)),
        main_(std::move(main)),
        shorter_(std::move(shorter)),
        planner_(std::move(planner)),
        threads_(threads) {}
  const infer::Plan* plan_for_count(std::size_t count, std::size_t& length) const;

  infer::Executor executor_;
  infer::Plan main_;
  std::shared_ptr<Shorter> shorter_;
  // The planning thread, joined when the last copy of the detector goes, so that no planning
  // outlives the detector it plans for.
  std::shared_ptr<std::jthread> planner_;
  std::size_t threads_;
};

}  // namespace tavrin::transcription::language_id::model
