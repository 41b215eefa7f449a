#include "kivra/video/element.hpp"

#include "kivra/el/visual.hpp"

namespace kivra::video {

el::El element(std::shared_ptr<native_surface::NativeSurface> surface) {
  el::El e = el::group();
  auto& cold = e.cold_mut();
  cold.video_surface = std::move(surface);
  cold.fit = static_cast<std::uint8_t>(pixels::FitMode::Contain);
  return e;
}

}  // namespace kivra::video
