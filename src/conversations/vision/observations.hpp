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
const base::json::Record<OcrName>& json_record(base::json::For<OcrName>);

struct TileObservation {
  Rect bbox;
  std::optional<std::string> name;
  friend bool operator==(const TileObservation&, const TileObservation&) = default;
};
const base::json::Record<TileObservation>& json_record(base::json::For<TileObservation>);

struct FaceObservation {
  Rect bbox;
  friend bool operator==(const FaceObservation&, const FaceObservation&) = default;
};
const base::json::Record<FaceObservation>& json_record(base::json::For<FaceObservation>);

struct FrameObservation {
  std::uint64_t at_ms = 0;  // from the start of the call
  std::vector<TileObservation> tiles;
  std::vector<FaceObservation> faces;
  friend bool operator==(const FrameObservation&, const FrameObservation&) = default;
};
const base::json::Record<FrameObservation>& json_record(base::json::For<FrameObservation>);

}  // namespace tavrin::vision
