#pragma once
// The in-person camera's state, as the meeting views explain a recording without it. Nothing
// runs the camera yet: without a video device the state is Unavailable, otherwise Off.

#include <string>
#include <variant>

namespace tavrin::vision::webcam {

namespace status {
struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};
struct On {
  friend bool operator==(const On&, const On&) = default;
};
struct Denied {
  friend bool operator==(const Denied&, const Denied&) = default;
};
struct Unavailable {
  std::string detail;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
}  // namespace status
using CameraStatus = std::variant<status::Off, status::On, status::Denied, status::Unavailable>;

// A copy of the current state, taken under its lock.
CameraStatus camera_status();
// Sets the state (the camera's owner; tests).
void set_camera_status(CameraStatus status);

}  // namespace tavrin::vision::webcam
