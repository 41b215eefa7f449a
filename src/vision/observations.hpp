#pragma once
// What the vision pipeline observed in one analysed frame of a call window: participant tiles
// (with the name shown on them) and faces, each with its bounding box.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vision/rect.hpp"

namespace tavrin::vision {

// A participant name that text recognition read from a tile, with the recogniser's confidence.
struct OcrName {
  std::string text;
  float confidence = 0;
  friend bool operator==(const OcrName&, const OcrName&) = default;
};
constexpr auto json_record(base::json::For<OcrName>) {
  using base::json::field;
  return base::json::record<OcrName>("OcrName", field("text", &OcrName::text).required(),
                                     field("confidence", &OcrName::confidence).required());
}

struct TileObservation {
  Rect bbox;
  std::optional<std::string> name;
  friend bool operator==(const TileObservation&, const TileObservation&) = default;
};
constexpr auto json_record(base::json::For<TileObservation>) {
  using base::json::field;
  return base::json::record<TileObservation>("TileObservation", field("bbox", &TileObservation::bbox).required(),
                                             field("name", &TileObservation::name));
}

struct FaceObservation {
  Rect bbox;
  friend bool operator==(const FaceObservation&, const FaceObservation&) = default;
};
constexpr auto json_record(base::json::For<FaceObservation>) {
  return base::json::record<FaceObservation>("FaceObservation",
                                             base::json::field("bbox", &FaceObservation::bbox).required());
}

struct FrameObservation {
  std::uint64_t at_ms = 0;  // from the start of the call
  std::vector<TileObservation> tiles;
  std::vector<FaceObservation> faces;
  friend bool operator==(const FrameObservation&, const FrameObservation&) = default;
};
constexpr auto json_record(base::json::For<FrameObservation>) {
  using base::json::field;
  using F = FrameObservation;
  return base::json::record<F>("FrameObservation", field("at_ms", &F::at_ms), field("tiles", &F::tiles),
                               field("faces", &F::faces));
}

}  // namespace tavrin::vision
