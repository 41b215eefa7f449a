#pragma once
// A connection of this process's own to the session bus, closed when it goes; `bus` is null when
// no session bus answers. For calls that must not share the default connection of another thread.

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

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

// How long a bus thread's poll may sleep before the connection has work due: until its next
// deadline, rounded up to the millisecond and at most a minute, or without end when it has none.
inline int poll_timeout_ms(sd_bus* bus) {
  std::uint64_t until = UINT64_MAX;
  sd_bus_get_timeout(bus, &until);
  if (until == UINT64_MAX) return -1;
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000u;
  return until <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000));
}

// Empties a thread's wake-up eventfd once poll has seen it readable.
inline void drain_wake(const pollfd& wake) {
  if ((wake.revents & POLLIN) == 0) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wake.fd, &count, sizeof count);
}

}  // namespace platform
