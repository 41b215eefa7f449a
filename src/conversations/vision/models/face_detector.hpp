#pragma once
// The face detector: YuNet (its 2023 release) on a 640 × 640 letterbox of the frame, its twelve
// output maps decoded into boxes with five landmarks and a score, overlaps removed.

#include <filesystem>
#include <vector>

#include "base/report.hpp"
#include "vision/image.hpp"
#include "vision/models/runtime.hpp"

namespace tavrin::vision::models {

// One face, in pixels of the frame given to `detect`.
struct FaceDetection {
  float x = 0, y = 0, width = 0, height = 0;
  Landmarks landmarks{};
  float score = 0;
};

inline constexpr std::int64_t YUNET_SIDE = 640;

class FaceDetector {
 public:
  // Fails with "could not load YuNet {path}: {engine's text}".
  static base::Result<FaceDetector> load(const std::filesystem::path& path);

  // The faces scoring at least `score_threshold`, highest score first, after suppressing
  // overlaps of `overlap_threshold` or more.
  base::Result<std::vector<FaceDetection>> detect(const RgbImage& frame, float score_threshold,
                                                  float overlap_threshold) const;

 private:
  explicit FaceDetector(PlannedModel model) : model_(std::move(model)) {}
  PlannedModel model_;
};

// Intersection over union of two boxes; 0 when the union is empty.
float overlap(const FaceDetection& a, const FaceDetection& b);

// Keeps, highest score first (equal scores in their given order), each detection whose overlap
// with every one already kept stays below `threshold`.
std::vector<FaceDetection> non_max_suppression(std::vector<FaceDetection> candidates, float threshold);

}  // namespace tavrin::vision::models
