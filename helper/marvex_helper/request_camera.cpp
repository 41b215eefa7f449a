#include "marvex_helper/request_camera.hpp"

#include "base/json_value.hpp"
#include "marvex_helper/permissions.hpp"

namespace marvex_helper {

int request_camera(const Arguments&) {
  base::json::Value out = base::json::Value::object();
  out["camera"] = camera_status();
  return print(out);
}

}  // namespace marvex_helper
