#pragma once
// What the vision pipeline observed in one analysed frame: the participant tiles of a call window
// (with the name read from each, its active-speaker highlight and whether its camera is on) and
// the faces, each with its embedding and mouth movement. Compact JSON, keys in declaration order;
// every key is required when reading except a tile's "ocr_name" and a face's "tile_id" (missing
// or null: none). The meeting keeps them sealed ("vision.sealed", meeting::roster::vision).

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

// One participant tile of a call window.
struct TileObservation {
  std::uint32_t tile_id = 0;  // the tile's id in this meeting
  Rect bbox;
  std::optional<OcrName> ocr_name;
  float active_score = 0;  // how strongly the tile shows the active-speaker highlight
  bool camera_on = false;
  friend bool operator==(const TileObservation&, const TileObservation&) = default;
};
const base::json::Record<TileObservation>& json_record(base::json::For<TileObservation>);

// One detected face.
struct FaceObservation {
  Rect bbox;
  std::optional<std::uint32_t> tile_id;  // the tile the face lies in
  std::vector<float> embedding;
  float lip_motion = 0;  // mouth movement since the previous frame
  friend bool operator==(const FaceObservation&, const FaceObservation&) = default;
};
const base::json::Record<FaceObservation>& json_record(base::json::For<FaceObservation>);

struct FrameObservation {
  std::uint64_t t_ms = 0;  // from the start of the recording
  std::vector<TileObservation> tiles;
  std::vector<FaceObservation> faces;
  friend bool operator==(const FrameObservation&, const FrameObservation&) = default;
};
const base::json::Record<FrameObservation>& json_record(base::json::For<FrameObservation>);

}  // namespace tavrin::vision
