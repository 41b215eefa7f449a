#pragma once
// "permissions": what this user may capture. Linux asks no consent, so each answer is whether the
// facility itself can be used: the X display's root window, the sound server, the cameras and
// the accessibility bus.

#include <string>

#include "base/json_fwd.hpp"
#include "marvex_helper/command_line.hpp"

namespace marvex_helper {

// "granted", or "denied" when cameras exist and every one refuses this user.
std::string camera_status();

int permissions(const Arguments& arguments);

}  // namespace marvex_helper
