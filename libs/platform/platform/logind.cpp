#include "platform/logind.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include "base/fd.hpp"

namespace platform::logind {

namespace {

struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
};

std::string describe(int status, const sd_bus_error& error) {
  if (error.message != nullptr) return error.message;
  if (error.name != nullptr) return error.name;
  return std::strerror(-status);
}

}  // namespace

base::Result<int> inhibit(const std::string& what, const std::string& who, const std::string& why, const std::string& mode) {
  sd_bus* bus = nullptr;
  if (int status = sd_bus_open_system(&bus); status < 0)
    return std::unexpected(base::Report("could not reach the system bus").caused_by(std::strerror(-status)));
  BusError error;
  sd_bus_message* reply = nullptr;
  const int status = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", "Inhibit", &error.error, &reply, "ssss",
                                        what.c_str(), who.c_str(), why.c_str(), mode.c_str());
  if (status < 0) {
    sd_bus_flush_close_unref(bus);
    return std::unexpected(base::Report("logind refused the inhibitor lock").caused_by(describe(status, error.error)));
  }
  int fd = -1;
  const int read = sd_bus_message_read(reply, "h", &fd);
  // The descriptor belongs to the message: keep a copy of our own.
  const int lock = read < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  if (lock < 0) return std::unexpected(base::Report("logind gave no inhibitor lock"));
  return lock;
}

void release(int lock) {
  // The lock comes back from the idle-sleep guard, which keeps it as a plain number.
  base::Fd taken_back(lock);
}

}  // namespace platform::logind
