#include "platform/power_profiles.hpp"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <string_view>

namespace platform::power_profiles {

bool power_saver() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  // The daemon's newer name first, then the one Debian 12's daemon answers to.
  struct Name {
    const char* service;
    const char* path;
  };
  constexpr Name names[] = {{"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
                            {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"}};
  bool saver = false;
  for (const Name& name : names) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* profile = nullptr;
    const int status =
        sd_bus_get_property_string(bus, name.service, name.path, name.service, "ActiveProfile", &error, &profile);
    sd_bus_error_free(&error);
    if (status < 0) continue;
    saver = profile != nullptr && std::string_view(profile) == "power-saver";
    std::free(profile);
    break;
  }
  sd_bus_flush_close_unref(bus);
  return saver;
}

}  // namespace platform::power_profiles
