#include "vision/analyzer.hpp"

#include <fstream>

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

base::Result<void> readable(const std::filesystem::path& path, std::string_view what) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(base::Report("could not load " + std::string(what) + " " + path.string()));
  return {};
}

}  // namespace

base::Result<std::unique_ptr<FrameAnalyzer>> load(const download::VisionModelPaths& paths, bool read_text) {
  BASE_TRY(readable(paths.face_detector, "YuNet"));
  BASE_TRY(readable(paths.face_embedder, "SFace"));
  if (read_text) BASE_TRY(readable(paths.text_detector, "the text detector"));
  return load_time_only();
}

std::unique_ptr<FrameAnalyzer> load_time_only() { return std::make_unique<TimeOnlyAnalyzer>(); }

}  // namespace tavrin::vision::analyzer
