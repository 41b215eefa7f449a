#pragma once
// "request-camera": Linux has no camera prompt, so the request only reports the camera's status,
// as {"camera": …} in the permission report's words.

#include "marvex_helper/command_line.hpp"

namespace marvex_helper {

int request_camera(const Arguments& arguments);

}  // namespace marvex_helper
