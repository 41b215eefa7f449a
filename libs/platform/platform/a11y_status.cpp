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

bool bus_answers() {
  sd_bus* session = nullptr;
  if (sd_bus_open_user(&session) < 0) return false;
  sd_bus_set_method_call_timeout(session, 250'000);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const char* address = nullptr;
  int status = sd_bus_call_method(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error, &reply, "");
  if (status >= 0) status = sd_bus_message_read(reply, "s", &address);
  bool answers = false;
  sd_bus* a11y = nullptr;
  if (status >= 0 && address != nullptr && *address != '\0' && sd_bus_new(&a11y) >= 0) {
    // The accessibility bus is a bus of its own, with its own daemon, which this process greets as a client.
    if (sd_bus_set_address(a11y, address) >= 0 && sd_bus_set_bus_client(a11y, 1) >= 0 && sd_bus_start(a11y) >= 0) {
      sd_bus_set_method_call_timeout(a11y, 250'000);
      sd_bus_error ping_error = SD_BUS_ERROR_NULL;
      answers = sd_bus_call_method(a11y, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer",
                                   "Ping", &ping_error, nullptr, "") >= 0;
      sd_bus_error_free(&ping_error);
    }
    sd_bus_flush_close_unref(a11y);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(session);
  return answers;
}

}  // namespace platform::a11y_status
