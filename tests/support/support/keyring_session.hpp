#pragma once
// A private session bus with the GNOME keyring answering on it as the Secret Service, unlocked,
// and the environment pointed at both for the length of a test. The bus has its own configuration
// with no service files: on the standard session configuration a request that came before the
// keyring had claimed its name made the bus start a second keyring, whose default collection
// waits on an unlock prompt that never comes.

#include <memory>
#include <optional>

#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace support {

class KeyringSession {
 public:
  // Whether the keyring and the bus daemon are installed.
  static bool available();
  KeyringSession();  // starts both; the keyring claims its name a moment later
  // The process's one session, started on first use and kept to the end of the process (none
  // when not available): libsecret stays on the first bus it met, so the keyring tests of one
  // process share it.
  static KeyringSession* shared();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

 private:
  TempDir session_;
  DbusDaemon bus_;
  ScopedEnv bus_env_;
  ScopedEnv data_env_;
  ScopedEnv runtime_env_;
  std::optional<Child> keyring_;
};

}  // namespace support
