#pragma once
// The element that shows a media player's picture: its native surface, drawn whole inside the
// element's box (letterboxed), which the view sizes.

#include <memory>

#include "kivra/el/el.hpp"
#include "kivra/video/native_surface.hpp"

namespace kivra::video {

el::El element(std::shared_ptr<native_surface::NativeSurface> surface);

}  // namespace kivra::video
