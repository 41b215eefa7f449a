#pragma once
// A private D-Bus daemon for tests, with its own socket in a scratch folder.

#include <sys/types.h>

#include <string>

#include "support/temp_dir.hpp"

namespace support {

class DbusDaemon {
 public:
  static bool available();
  // Starts it and waits for its socket. `admit_anonymous` lets in clients that do not say who they
  // are: a libdbus client in a user namespace names its uid as the namespace numbers it, which
  // the daemon outside it refuses, and then tries ANONYMOUS.
  explicit DbusDaemon(bool admit_anonymous = false);
  ~DbusDaemon();
  DbusDaemon(const DbusDaemon&) = delete;
  DbusDaemon& operator=(const DbusDaemon&) = delete;

  // "unix:path=…", for DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace support
