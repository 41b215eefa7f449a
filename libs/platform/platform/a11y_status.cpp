#include "platform/a11y_status.hpp"

#include <systemd/sd-bus.h>

namespace platform::a11y_status {

std::expected<bool, int> toolkit_accessibility() {
  sd_bus* bus = nullptr;
  if (const int status = sd_bus_open_user(&bus); status < 0) return std::unexpected(status);
  // A launcher that hangs must not hold up the reader of a browser's windows.
  sd_bus_set_method_call_timeout(bus, 250'000);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int enabled = 0;
  const int status =
      sd_bus_get_property_trivial(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled", &error, 'b', &enabled);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  if (status < 0) return std::unexpected(status);
  return enabled != 0;
}

}  // namespace platform::a11y_status
