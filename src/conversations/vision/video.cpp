#include "vision/video.hpp"

namespace tavrin::vision::video {

base::Result<std::vector<FrameObservation>> analyze_video(const std::filesystem::path& path, float fps,
                                                          const std::function<base::Result<void>()>& ensure_models) {
  (void)path;
  (void)fps;
  BASE_TRY(ensure_models());
  return std::unexpected(base::Report("the local vision pipeline is not available on this build"));
}

}  // namespace tavrin::vision::video
