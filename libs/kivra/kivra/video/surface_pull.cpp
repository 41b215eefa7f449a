#include "kivra/native_surface/native_surface.hpp"
#include "kivra/video/video.hpp"

namespace kivra::native_surface {

// Here rather than with the surface: the player sits above the renderer's layer.
std::optional<std::pair<std::uint64_t, bool>> NativeSurface::pull_video(video::FrameTime at,
                                                                       const std::shared_ptr<live::Wake>& wake) {
  if (!video_) return std::nullopt;
  return video::pull_frame(*this, at, wake);
}

}  // namespace kivra::native_surface
