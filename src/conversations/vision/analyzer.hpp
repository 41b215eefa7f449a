#pragma once
// The frame analyzer's face crop: a detected face turned upright into the 112 × 112 crop the face
// embedder reads.

#include <cstdint>

#include "vision/image.hpp"

namespace tavrin::vision::analyzer {

inline constexpr std::uint32_t ALIGNED_SIDE = 112;

// The 112 × 112 crop of the face whose landmarks are given: the least-squares similarity
// (rotation, uniform scale, shift) that carries the standard five-point template onto the
// landmarks, sampled bilinearly. Landmarks equal to the template give the image's top-left block.
RgbImage align_face(const RgbImage& image, const Landmarks& landmarks);

}  // namespace tavrin::vision::analyzer
