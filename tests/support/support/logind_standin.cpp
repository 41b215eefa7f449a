#include "support/logind_standin.hpp"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/file.hpp"
#include "base/thread.hpp"

namespace support {

struct FakeLogind::Access {
  static int inhibit(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(data);
    const char *what, *who, *why, *mode;
    if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    auto ends = base::file::pipe();
    if (!ends) return -ends.error().code().value();
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
      self->kept_.push_back(std::move(ends->read));
    }
    // The reply carries a copy of the writing end; ours closes as `ends` goes.
    return sd_bus_reply_method_return(message, "h", ends->write.get());
  }
};

namespace {

constexpr sd_bus_vtable kLogindVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", FakeLogind::Access::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

FakeLogind::FakeLogind(const std::string& address) {
  sd_bus_new(&bus_);
  sd_bus_set_address(bus_, address.c_str());
  sd_bus_set_bus_client(bus_, 1);
  if (sd_bus_start(bus_) < 0 ||
      sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kLogindVtable, this) < 0 ||
      sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
    sd_bus_flush_close_unref(bus_);
    throw std::runtime_error("the logind stand-in could not take its name on " + address);
  }
  thread_ = base::spawn("logind-standin", [this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (sd_bus_process(bus_, nullptr) > 0) continue;
      sd_bus_wait(bus_, 50'000);
    }
  });
}

FakeLogind::~FakeLogind() {
  thread_.request_stop();
  thread_.join();
  sd_bus_flush_close_unref(bus_);
}

std::vector<std::string> FakeLogind::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeLogind::released(std::size_t lock) {
  std::lock_guard guard(mutex_);
  pollfd fd{kept_.at(lock).get(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP) != 0;
}

}  // namespace support
