#include "vision/observations.hpp"

#include "base/json_record.hpp"

namespace tavrin::vision {

const base::json::Record<OcrName>& json_record(base::json::For<OcrName>) {
  using base::json::field;
  static const auto record = base::json::record<OcrName>("OcrName", field("text", &OcrName::text).required(),
                                                         field("confidence", &OcrName::confidence).required());
  return record;
}

const base::json::Record<TileObservation>& json_record(base::json::For<TileObservation>) {
  using base::json::field;
  using T = TileObservation;
  static const auto record = base::json::record<T>(
      "TileObservation", field("tile_id", &T::tile_id).required(), field("bbox", &T::bbox).required(),
      field("ocr_name", &T::ocr_name), field("active_score", &T::active_score).required(),
      field("camera_on", &T::camera_on).required());
  return record;
}

const base::json::Record<FaceObservation>& json_record(base::json::For<FaceObservation>) {
  using base::json::field;
  using F = FaceObservation;
  static const auto record = base::json::record<F>(
      "FaceObservation", field("bbox", &F::bbox).required(), field("tile_id", &F::tile_id),
      field("embedding", &F::embedding).required(), field("lip_motion", &F::lip_motion).required());
  return record;
}

const base::json::Record<FrameObservation>& json_record(base::json::For<FrameObservation>) {
  using base::json::field;
  using F = FrameObservation;
  static const auto record = base::json::record<F>("FrameObservation", field("t_ms", &F::t_ms).required(),
                                                   field("tiles", &F::tiles).required(),
                                                   field("faces", &F::faces).required());
  return record;
}

}  // namespace tavrin::vision
