#pragma once
// The face embedder: SFace (its December 2021 release) turns an aligned 112 × 112 face into 128
// values of unit length, close in cosine similarity for the same person.

#include <filesystem>
#include <vector>

#include "base/report.hpp"
#include "vision/image.hpp"
#include "vision/models/runtime.hpp"

namespace tavrin::vision::models {

inline constexpr std::int64_t SFACE_SIDE = 112;
inline constexpr std::size_t SFACE_DIM = 128;

class FaceEmbedder {
 public:
  // Fails with "could not load SFace {path}: {engine's text}".
  static base::Result<FaceEmbedder> load(const std::filesystem::path& path);

  // The embedding of a 112 × 112 face: unit length, or all zeros when the model gives zeros.
  base::Result<std::vector<float>> embed(const RgbImage& face) const;

 private:
  explicit FaceEmbedder(PlannedModel model) : model_(std::move(model)) {}
  PlannedModel model_;
};

}  // namespace tavrin::vision::models
