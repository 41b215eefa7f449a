#pragma once
// A private D-Bus daemon for tests, with its own socket in a scratch folder.

#include <sys/types.h>

#include <string>

#include "support/temp_dir.hpp"

namespace support {

class DbusDaemon {
 public:
  static bool available();
  DbusDaemon();  // starts it and waits for its socket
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
