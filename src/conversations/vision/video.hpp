#pragma once
// Local vision analysis of a video file (the import's speaker evidence from faces and tiles):
// the models are made present, then frames decoded at the asked rate are analysed.

#include <filesystem>
#include <functional>
#include <vector>

#include "base/report.hpp"
#include "vision/download.hpp"
#include "vision/observations.hpp"

namespace tavrin::vision::video {

// The observations of the video's frames at `fps` frames per second. The models come first
// (`ensure_models`, the download by default); this build has neither the models nor the pipeline
// that runs them, so it always answers why the analysis could not run.
base::Result<std::vector<FrameObservation>> analyze_video(
    const std::filesystem::path& path, float fps,
    const std::function<base::Result<void>()>& ensure_models);

}  // namespace tavrin::vision::video
