#pragma once
// The frame analyzer proper: a frame of a video, a call window or the camera becomes one
// `FrameObservation`: the faces found (each with its face print, its tile and its lip motion)
// and, except for camera frames, the call window's participant tiles. Faces are followed from
// frame to frame as tracks, so that a face print is computed when a face first shows and then at
// most every 3 seconds, and lip motion compares a face with its previous crop. A face unseen for
// more than 4 seconds loses its track.
//
// One analyzer per vision task, used by that task's thread alone; the models run their inference
// on their own worker pools.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/report.hpp"
#include "vision/analyzer.hpp"
#include "vision/download.hpp"
#include "vision/image.hpp"
#include "vision/models/face_detector.hpp"
#include "vision/observations.hpp"
#include "vision/ocr.hpp"
#include "vision/tiles.hpp"

namespace tavrin::vision::analyzer {

// The face detector as the analyzer uses it.
class FaceFinder {
 public:
  virtual ~FaceFinder() = default;
  virtual base::Result<std::vector<models::FaceDetection>> detect_faces(const RgbImage& frame, float score_threshold,
                                                                        float overlap_threshold) = 0;
};

// The face print model: a print of a 112 × 112 aligned face crop.
class FacePrinter {
 public:
  virtual ~FacePrinter() = default;
  virtual base::Result<std::vector<float>> face_print(const RgbImage& crop) = 0;
};

// How the analyzer's models are loaded: the local models by default, fakes in tests.
struct ModelLoader {
  std::function<base::Result<std::unique_ptr<FaceFinder>>(const std::filesystem::path&)> load_face_detector;
  std::function<base::Result<std::unique_ptr<FacePrinter>>(const std::filesystem::path&)> load_face_print_model;
  // The model paths and the text detector's input width and height.
  std::function<base::Result<std::unique_ptr<ocr::TextReader>>(const download::VisionModelPaths&, std::uint32_t,
                                                               std::uint32_t)>
      load_text_reader;
};
// YuNet, SFace and the PaddleOCR text reader of the model files.
ModelLoader local_models();

// The text detector's input size the analyzer reads names at.
inline constexpr std::uint32_t TEXT_INPUT_WIDTH = 320;
inline constexpr std::uint32_t TEXT_INPUT_HEIGHT = 128;

class VisionAnalyzer {
 public:
  // Loads the face detector, then the face print model, then (unless `kind` is the camera or
  // `read_text` is false) the text reader; the first error is returned as it is and nothing
  // loaded before it is kept.
  static base::Result<VisionAnalyzer> load(const download::VisionModelPaths& paths, FrameKind kind, bool read_text);
  static base::Result<VisionAnalyzer> load(const download::VisionModelPaths& paths, FrameKind kind, bool read_text,
                                           const ModelLoader& loader);

  // The observation of `frame` at `t_ms` (on the caller's time base). Fails when face detection
  // fails or a face that starts a new track gets no print; a known face whose print refresh fails
  // keeps its old print. Logs the frame's counts at debug level (never names nor prints).
  base::Result<FrameObservation> analyze(std::uint64_t t_ms, const RgbImage& frame, FrameKind kind);

  bool reads_text() const { return reader_ != nullptr; }

 private:
  struct FaceTrack {
    RgbImage crop;  // the last aligned crop
    std::vector<float> print;
    Rect box;
    std::uint64_t last_seen_ms = 0;
    std::uint64_t print_ms = 0;
    bool claimed = false;
  };

  VisionAnalyzer(std::unique_ptr<FaceFinder> detector, std::unique_ptr<FacePrinter> printer,
                 std::unique_ptr<ocr::TextReader> reader)
      : detector_(std::move(detector)), printer_(std::move(printer)), reader_(std::move(reader)) {}

  std::unique_ptr<FaceFinder> detector_;
  std::unique_ptr<FacePrinter> printer_;
  std::unique_ptr<ocr::TextReader> reader_;
  tiles::TileTracker tiles_;
  std::vector<FaceTrack> tracks_;
};

}  // namespace tavrin::vision::analyzer
