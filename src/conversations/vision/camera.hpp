#pragma once
// Asking for camera access goes through the helper executable, which owns the camera.

namespace tavrin::vision {

// Body of the camera request thread: runs "marvex-helper request-camera" and waits for it to
// end. A helper that is missing or cannot start changes nothing.
void request_camera_access();

}  // namespace tavrin::vision
