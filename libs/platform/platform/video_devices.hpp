#pragma once
// The computer's cameras: the V4L2 device nodes (/dev/video*) and whether each opens as a
// capture device for this user.

#include <string>
#include <vector>

namespace platform::video {

struct Device {
  std::string path;  // "/dev/video0"
  // 0 when it opened and offers video capture; else the errno of the refusal (EACCES, EPERM for
  // lack of permission), or ENODEV for a node that is not a capture device (a metadata node).
  int error = 0;
};

// The video device nodes in their number order (video2 before video10).
std::vector<Device> capture_devices();

// True when the nodes exist and every one was refused for lack of permission.
bool all_refused(const std::vector<Device>& devices);

}  // namespace platform::video
