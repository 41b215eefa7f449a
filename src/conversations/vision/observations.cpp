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
  static const auto record = base::json::record<TileObservation>(
      "TileObservation", field("bbox", &TileObservation::bbox).required(), field("name", &TileObservation::name));
  return record;
}

const base::json::Record<FaceObservation>& json_record(base::json::For<FaceObservation>) {
  static const auto record = base::json::record<FaceObservation>(
      "FaceObservation", base::json::field("bbox", &FaceObservation::bbox).required());
  return record;
}

const base::json::Record<FrameObservation>& json_record(base::json::For<FrameObservation>) {
  using base::json::field;
  using F = FrameObservation;
  static const auto record = base::json::record<F>("FrameObservation", field("at_ms", &F::at_ms),
                                                   field("tiles", &F::tiles), field("faces", &F::faces));
  return record;
}

}  // namespace tavrin::vision
