#pragma once
// The frame analyzer as its users see it: one frame (of a video, a call window or the camera)
// becomes a `FrameObservation`. The live watcher, the camera reader and the video import each
// load their own analyzer through a loader they are handed, and the face crop the analyzer gives
// the face embedder.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/report.hpp"
#include "vision/download.hpp"
#include "vision/image.hpp"
#include "vision/observations.hpp"

namespace tavrin::vision::analyzer {

inline constexpr std::uint32_t ALIGNED_SIDE = 112;

// The 112 × 112 crop of the face whose landmarks are given: the least-squares similarity
// (rotation, uniform scale, shift) that carries the standard five-point template onto the
// landmarks, sampled bilinearly. Landmarks equal to the template give the image's top-left block.
RgbImage align_face(const RgbImage& image, const Landmarks& landmarks);

// Where a frame comes from: tiles and their names are read except from camera frames.
enum class FrameKind : std::uint8_t { video, call_window, camera };

class FrameAnalyzer {
 public:
  virtual ~FrameAnalyzer() = default;
  // The observation of the frame taken t_ms after the start of its recording.
  virtual base::Result<FrameObservation> track_face(std::uint64_t t_ms, const RgbImage& frame, FrameKind kind) = 0;
};

// Loads an analyzer from the model files; `read_text` adds the text reader (live screen vision
// reads the names on tiles, the import and the camera do not).
using Loader = std::function<base::Result<std::unique_ptr<FrameAnalyzer>>(const download::VisionModelPaths& paths,
                                                                          bool read_text)>;

// The app's loader: the frame analyzer of vision_analyzer.hpp on the local models.
base::Result<std::unique_ptr<FrameAnalyzer>> load(const download::VisionModelPaths& paths, bool read_text);
// An analyzer without models that answers every frame with an observation of its time alone: no
// tiles, no faces (tests).
std::unique_ptr<FrameAnalyzer> load_time_only();

}  // namespace tavrin::vision::analyzer
