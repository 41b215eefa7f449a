#pragma once
// The main window's sizes and place that follow from its options alone. They are apart from the
// main window's host (main_window_host.hpp), so that code that only sizes a window, as the
// headless run does, does not include the host and the runtime behind it.

#include <utility>

#include "kivra/app/scene.hpp"
#include "kivra/window/options.hpp"

namespace kivra::window::host {

// The size a content-size request yields: at least the minimum (the options', else 420 x 400
// points, never above the maximum) and at most the maximum.
app::SizePoints fitted_size(app::SizePoints requested, const windows::WindowOptions& options);
// Content fit at construction: the scene's content height between the minimum and the maximum.
float fitted_height(float content, const windows::WindowOptions& options);
// The origin of a centred window on a screen frame, in whole points: a quarter of the free height
// from the top.
std::pair<float, float> centred_origin(float screen_x, float screen_y, float screen_w, float screen_h, float width,
                                       float height);

}  // namespace kivra::window::host
