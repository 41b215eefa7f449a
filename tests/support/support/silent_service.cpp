#include "support/silent_service.hpp"

#include <systemd/sd-bus.h>

#include <stdexcept>

namespace support {

SilentService::SilentService(const std::string& address, const std::string& name) {
  sd_bus_new(&bus_);
  sd_bus_set_address(bus_, address.c_str());
  sd_bus_set_bus_client(bus_, 1);
  // Taking the name is the one exchange; what comes after it is never read.
  if (sd_bus_start(bus_) < 0 || sd_bus_request_name(bus_, name.c_str(), 0) < 0) {
    sd_bus_flush_close_unref(bus_);
    throw std::runtime_error("the silent service could not take " + name + " on " + address);
  }
}

SilentService::~SilentService() { sd_bus_flush_close_unref(bus_); }

}  // namespace support
