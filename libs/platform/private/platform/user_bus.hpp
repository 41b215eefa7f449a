#pragma once
// A connection of this process's own to the session bus, closed when it goes; `bus` is null when
// no session bus answers. For calls that must not share the default connection of another thread.

#include <systemd/sd-bus.h>

namespace platform {

struct UserBus {
  sd_bus* bus = nullptr;
  UserBus() {
    if (sd_bus_open_user(&bus) < 0) bus = nullptr;
  }
  ~UserBus() {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
  UserBus(const UserBus&) = delete;
  UserBus& operator=(const UserBus&) = delete;
};

}  // namespace platform
