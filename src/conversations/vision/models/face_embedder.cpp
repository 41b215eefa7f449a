#include "vision/models/face_embedder.hpp"

#include <cmath>
#include <string>

namespace tavrin::vision::models {

base::Result<FaceEmbedder> FaceEmbedder::load(const std::filesystem::path& path) {
  auto plan = load_plan(path, SFACE_SIDE, SFACE_SIDE);
  if (!plan) return std::unexpected(std::move(plan.error()).context("could not load SFace " + path.string()));
  auto pool = BASE_TRY(model_pool("tavrin-vision-sface"));
  return FaceEmbedder(PlannedModel{std::move(pool), std::move(*plan)});
}

base::Result<std::vector<float>> FaceEmbedder::embed(const RgbImage& face) const {
  if (face.width() != SFACE_SIDE || face.height() != SFACE_SIDE) {
    return std::unexpected(base::Report("SFace requires 112x112 input, got " + std::to_string(face.width()) + "x" +
                                        std::to_string(face.height())));
  }
  // Planes R, G, B as plain numbers 0..255 (the detector's order is the other way round).
  constexpr std::size_t plane = static_cast<std::size_t>(SFACE_SIDE * SFACE_SIDE);
  std::vector<float> input(3 * plane);
  const std::vector<std::uint8_t>& bytes = face.bytes();
  for (std::size_t n = 0; n < plane; ++n) {
    input[n] = bytes[3 * n];
    input[plane + n] = bytes[3 * n + 1];
    input[2 * plane + n] = bytes[3 * n + 2];
  }
  infer::Tensor tensor = BASE_TRY(input_tensor(std::move(input), SFACE_SIDE, SFACE_SIDE));
  auto outputs = run_plan(model_, tensor);
  if (!outputs) return std::unexpected(std::move(outputs.error()).context("SFace inference failed"));
  if (outputs->empty()) return std::unexpected(base::Report("unexpected SFace embedding dim: 0"));
  std::span<const float> raw = BASE_TRY(float_values(outputs->front()));
  if (raw.size() != SFACE_DIM) {
    return std::unexpected(base::Report("unexpected SFace embedding dim: " + std::to_string(raw.size())));
  }
  std::vector<float> values(raw.begin(), raw.end());
  double sum = 0;
  for (float v : values) sum += static_cast<double>(v) * static_cast<double>(v);
  const double length = std::sqrt(sum);
  if (length > 1e-12) {
    for (float& v : values) v = static_cast<float>(static_cast<double>(v) / length);
  }
  return values;
}

}  // namespace tavrin::vision::models
