#include "platform/desktop_notifications.hpp"

#include <systemd/sd-bus.h>

#include <cstring>

namespace platform::notifications {

namespace {

base::Report failure(const char* what, int status, const sd_bus_error& error) {
  std::string text = std::string(what) + ": ";
  text += sd_bus_error_is_set(&error) && error.message != nullptr ? error.message : std::strerror(-status);
  return base::Report(text);
}

}  // namespace

base::Result<std::uint32_t> notify(const std::string& app, const std::string& summary, const std::string& body) {
  sd_bus* bus = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (const int status = sd_bus_open_user(&bus); status < 0) return std::unexpected(failure("no session bus", status, error));
  sd_bus_set_method_call_timeout(bus, 1'000'000);
  sd_bus_message* reply = nullptr;
  // No replaced id, no icon, no actions, no hints, the server's own time-out.
  int status = sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i", app.c_str(),
                                  std::uint32_t{0}, "", summary.c_str(), body.c_str(), 0, 0, std::int32_t{-1});
  std::uint32_t id = 0;
  if (status >= 0) status = sd_bus_message_read(reply, "u", &id);
  base::Result<std::uint32_t> out = id;
  if (status < 0) out = std::unexpected(failure("the notification server did not take the message", status, error));
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return out;
}

}  // namespace platform::notifications
