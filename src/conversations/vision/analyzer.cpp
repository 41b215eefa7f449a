#include "vision/analyzer.hpp"

#include "vision/vision_analyzer.hpp"

namespace tavrin::vision::analyzer {
namespace {

class TimeOnlyAnalyzer final : public FrameAnalyzer {
 public:
  base::Result<FrameObservation> track_face(std::uint64_t t_ms, const RgbImage&, FrameKind) override {
    FrameObservation observation;
    observation.t_ms = t_ms;
    return observation;
  }
};

class ModelAnalyzer final : public FrameAnalyzer {
 public:
  explicit ModelAnalyzer(VisionAnalyzer analyzer) : analyzer_(std::move(analyzer)) {}
  base::Result<FrameObservation> track_face(std::uint64_t t_ms, const RgbImage& frame, FrameKind kind) override {
    return analyzer_.analyze(t_ms, frame, kind);
  }

 private:
  VisionAnalyzer analyzer_;
};

}  // namespace

base::Result<std::unique_ptr<FrameAnalyzer>> load(const download::VisionModelPaths& paths, bool read_text) {
  // Only camera frames go without tiles, and they come with `read_text` false, which already
  // keeps the text reader unloaded: the kind given here decides nothing else.
  VisionAnalyzer loaded =
      BASE_TRY(VisionAnalyzer::load(paths, read_text ? FrameKind::call_window : FrameKind::video, read_text));
  return std::make_unique<ModelAnalyzer>(std::move(loaded));
}

std::unique_ptr<FrameAnalyzer> load_time_only() { return std::make_unique<TimeOnlyAnalyzer>(); }

}  // namespace tavrin::vision::analyzer
