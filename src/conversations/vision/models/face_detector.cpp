#include "vision/models/face_detector.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <string>

namespace tavrin::vision::models {
namespace {

struct Maps {
  std::span<const float> cls, obj, bbox, kps;
};

}  // namespace

base::Result<FaceDetector> FaceDetector::load(const std::filesystem::path& path) {
  auto plan = load_plan(path, YUNET_SIDE, YUNET_SIDE);
  if (!plan) return std::unexpected(std::move(plan.error()).context("could not load YuNet " + path.string()));
  auto pool = BASE_TRY(model_pool("tavrin-vision-yunet"));
  return FaceDetector(PlannedModel{std::move(pool), std::move(*plan)});
}

base::Result<std::vector<FaceDetection>> FaceDetector::detect(const RgbImage& frame, float score_threshold,
                                                              float overlap_threshold) const {
  const std::uint32_t w = frame.width(), h = frame.height();
  const Letterbox fit = letterbox(w, h, YUNET_SIDE, YUNET_SIDE);
  const float scale = fit.scale;
  const std::uint32_t new_w = fit.width, new_h = fit.height;
  RgbImage resized = frame.resize(new_w, new_h);
  // Planes B, G, R as plain numbers 0..255; the rest of the letterbox stays 0.
  constexpr std::size_t plane = static_cast<std::size_t>(YUNET_SIDE * YUNET_SIDE);
  std::vector<float> input(3 * plane, 0.0f);
  if (!resized.empty()) {
    for (std::uint32_t py = 0; py < new_h; ++py) {
      for (std::uint32_t px = 0; px < new_w; ++px) {
        const std::uint8_t* p = resized.pixel(px, py);
        std::size_t at = static_cast<std::size_t>(py) * YUNET_SIDE + px;
        input[at] = p[2];
        input[plane + at] = p[1];
        input[2 * plane + at] = p[0];
      }
    }
  }
  infer::Tensor tensor = BASE_TRY(input_tensor(std::move(input), YUNET_SIDE, YUNET_SIDE));
  auto outputs = run_plan(model_, tensor);
  if (!outputs) return std::unexpected(std::move(outputs.error()).context("YuNet inference failed"));
  if (outputs->size() < 12) {
    return std::unexpected(base::Report("unexpected YuNet output count: " + std::to_string(outputs->size())));
  }

  std::vector<FaceDetection> candidates;
  const int strides[] = {8, 16, 32};
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  for (int si = 0; si < 3; ++si) {
    const int s = strides[si];
    const std::int64_t c = YUNET_SIDE / s;
    const std::size_t cells = static_cast<std::size_t>(c * c);
    Maps m{BASE_TRY(float_values((*outputs)[si])), BASE_TRY(float_values((*outputs)[3 + si])),
           BASE_TRY(float_values((*outputs)[6 + si])), BASE_TRY(float_values((*outputs)[9 + si]))};
    if (m.cls.size() < cells || m.obj.size() < cells || m.bbox.size() < 4 * cells || m.kps.size() < 10 * cells) {
      return std::unexpected(base::Report("YuNet outputs for stride " + std::to_string(s) + " are too small"));
    }
    const float fs = static_cast<float>(s);
    for (std::int64_t r = 0; r < c; ++r) {
      for (std::int64_t k = 0; k < c; ++k) {
        const std::size_t i = static_cast<std::size_t>(r * c + k);
        const float score = std::sqrt(std::clamp(m.cls[i], 0.0f, 1.0f) * std::clamp(m.obj[i], 0.0f, 1.0f));
        if (!(score >= score_threshold)) continue;
        const float* box = m.bbox.data() + 4 * i;
        const float bw = std::exp(box[2]) * fs, bh = std::exp(box[3]) * fs;
        const float cx = (box[0] + static_cast<float>(k)) * fs, cy = (box[1] + static_cast<float>(r)) * fs;
        FaceDetection d;
        d.x = std::clamp((cx - bw / 2) / scale, 0.0f, fw);
        d.y = std::clamp((cy - bh / 2) / scale, 0.0f, fh);
        d.width = std::min(bw / scale, fw);
        d.height = std::min(bh / scale, fh);
        const float* kp = m.kps.data() + 10 * i;
        for (int j = 0; j < 5; ++j) {
          d.landmarks[j] = {(kp[2 * j] + static_cast<float>(k)) * fs / scale, (kp[2 * j + 1] + static_cast<float>(r)) * fs / scale};
        }
        d.score = score;
        candidates.push_back(d);
      }
    }
  }
  return non_max_suppression(std::move(candidates), overlap_threshold);
}

float overlap(const FaceDetection& a, const FaceDetection& b) {
  const float iw = std::max(0.0f, std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
  const float ih = std::max(0.0f, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
  const float inter = iw * ih;
  const float area_a = std::max(a.width, 0.0f) * std::max(a.height, 0.0f);
  const float area_b = std::max(b.width, 0.0f) * std::max(b.height, 0.0f);
  const float uni = area_a + area_b - inter;
  return uni > 0 ? inter / uni : 0.0f;
}

std::vector<FaceDetection> non_max_suppression(std::vector<FaceDetection> candidates, float threshold) {
  // Highest first on the total order of floats, equal scores keeping their order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const FaceDetection& a, const FaceDetection& b) {
    return std::strong_order(a.score, b.score) > 0;
  });
  std::vector<FaceDetection> kept;
  for (const FaceDetection& d : candidates) {
    bool suppressed = std::any_of(kept.begin(), kept.end(), [&](const FaceDetection& k) { return overlap(d, k) >= threshold; });
    if (!suppressed) kept.push_back(d);
  }
  return kept;
}

}  // namespace tavrin::vision::models
