#include "vision/camera.hpp"

#include "base/log.hpp"
#include "base/process.hpp"
#include "marvex_capture/helper.hpp"

namespace tavrin::vision {

void request_camera_access() {
  auto helper = marvex_capture::helper::path();
  if (!helper) {
    BASE_DEBUG("tavrin::vision", "no helper to ask for camera access", {"error", helper.error().alternate()});
    return;
  }
  // Its answer is the system's permission state, which the app reads on its own afterwards.
  (void)base::process::run({helper->string(), "request-camera"});
}

}  // namespace tavrin::vision
