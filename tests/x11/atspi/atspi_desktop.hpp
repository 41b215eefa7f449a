#pragma once
// A private desktop with an accessibility bus: its own X server and session bus, and
// at-spi2-core's bus launcher with the accessibility bus's daemon and registry, their sockets in
// a test folder. Everything ends with the object.

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace atspi_desktop {

inline constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
inline constexpr const char* kPython = "/usr/bin/python3";  // the system's, which has the GTK bindings

struct Desktop {
  // `xvfb_args` are added to the X server's (a larger "-screen 0 WxHxD" replaces its 640 x 480).
  explicit Desktop(const std::vector<std::string>& xvfb_args = {})
      : xvfb(xvfb_args),
        runtime(),
        bus(),
        session("DBUS_SESSION_BUS_ADDRESS", bus.address()),
        at_spi("AT_SPI_BUS_ADDRESS", ""),
        launcher([this] {
          ::unsetenv("AT_SPI_BUS_ADDRESS");  // found through the display, as a desktop session does
          support::Launch launch;
          launch.program = kLauncher;
          launch.args = {"--launch-immediately"};
          // The launcher keeps its IsEnabled setting in memory: the test's bus starts no dconf.
          launch.env = {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"GSETTINGS_BACKEND", "memory"}};
          return launch;
        }()) {}
  // The launcher's bus daemon and the registry share its process group; none may outlive the test.
  ~Desktop() { ::kill(-launcher.pid(), SIGTERM); }
  x11test::Xvfb xvfb;
  support::TempDir runtime;  // the accessibility bus's socket goes here, not into the user's folders
  support::DbusDaemon bus;
  support::ScopedEnv session;
  support::ScopedEnv at_spi;
  support::Child launcher;
};

}  // namespace atspi_desktop
