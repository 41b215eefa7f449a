#pragma once
// Low power mode as the power-profiles daemon reports it on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS when set): its active profile is "power-saver".

namespace platform::power_profiles {

// Whether the active profile is "power-saver"; false without the daemon or a system bus.
bool power_saver();

}  // namespace platform::power_profiles
