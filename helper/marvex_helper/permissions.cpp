#include "marvex_helper/permissions.hpp"

#include "base/json_value.hpp"
#include "platform/a11y_status.hpp"
#include "platform/pulse_connection.hpp"
#include "platform/video_devices.hpp"
#include "platform/x11_display.hpp"

namespace marvex_helper {
namespace {

const char* granted_if(bool yes) { return yes ? "granted" : "not-determined"; }

}  // namespace

std::string camera_status() {
  // No camera at all is not a refusal: the camera command then says the camera is unavailable.
  return platform::video::all_refused(platform::video::capture_devices()) ? "denied" : "granted";
}

int permissions(const Arguments&) {
  base::json::Value out = base::json::Value::object();
  out["screen-recording"] = granted_if(platform::x11::root_window_readable());
  out["microphone"] = granted_if(platform::pulse::Connection::shared().server_info().has_value());
  out["camera"] = camera_status();
  out["accessibility"] = granted_if(platform::a11y_status::bus_answers());
  return print(out);
}

}  // namespace marvex_helper
