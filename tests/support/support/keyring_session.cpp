#include "support/keyring_session.hpp"

#include <chrono>
#include <filesystem>

namespace support {

namespace {
constexpr const char* kKeyringProgram = "/usr/bin/gnome-keyring-daemon";

std::filesystem::path made_private(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  return folder;
}
}  // namespace

bool KeyringSession::available() { return std::filesystem::exists(kKeyringProgram) && DbusDaemon::available(); }

KeyringSession::KeyringSession()
    : bus_env_("DBUS_SESSION_BUS_ADDRESS", bus_.address()),
      data_env_("XDG_DATA_HOME", (session_.path() / "data").string()),
      runtime_env_("XDG_RUNTIME_DIR", made_private(session_.path() / "run").string()) {
  Launch keyring;
  keyring.program = kKeyringProgram;
  keyring.args = {"--foreground", "--unlock", "--components=secrets"};
  keyring.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                 {"XDG_DATA_HOME", (session_.path() / "data").string()},
                 {"XDG_RUNTIME_DIR", (session_.path() / "run").string()}};
  keyring.stdin_text = "test-password";
  keyring.timeout = std::chrono::minutes(5);
  keyring_.emplace(keyring);
}

KeyringSession* KeyringSession::shared() {
  static const std::unique_ptr<KeyringSession> session = available() ? std::make_unique<KeyringSession>() : nullptr;
  return session.get();
}

}  // namespace support
