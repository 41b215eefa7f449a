#pragma once
// A stand-in for the desktop portal's GlobalShortcuts on a test's bus, as the portal documents
// it: CreateSession, BindShortcuts and ListShortcuts answered through request objects, the
// shortcuts granted with the triggers the app preferred, and the test's presses, releases and
// rebinds sent as Activated, Deactivated and ShortcutsChanged.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace support {

class FakeGlobalShortcuts {
 public:
  struct Shortcut {
    std::string id;
    std::string description;
    std::string preferred_trigger;
    std::string trigger;  // what the stand-in granted
  };

  // Takes the portal's name on the bus at `address` (DBUS_SESSION_BUS_ADDRESS); `version` is the
  // interface's version property.
  explicit FakeGlobalShortcuts(const std::string& address, std::uint32_t version = 1);
  ~FakeGlobalShortcuts();
  FakeGlobalShortcuts(const FakeGlobalShortcuts&) = delete;
  FakeGlobalShortcuts& operator=(const FakeGlobalShortcuts&) = delete;

  // The session_handle_token of the last CreateSession, empty before one.
  std::string session_token();
  // The shortcuts of the last bind, in the order asked.
  std::vector<Shortcut> bound();
  int closes();
  // BindShortcuts calls answered, and sessions created, so far.
  int binds();
  int sessions();
  // From now on a second BindShortcuts on one session is refused with an error, as a portal may
  // do; a new session binds again.
  void allow_one_bind_per_session();
  // From now on the answers list no shortcuts, as KDE Plasma 5.27's portal answers: it binds
  // them in its own settings and says nothing of the keys.
  void list_no_shortcuts();
  int configures();
  // Activated or Deactivated for `id` on the last session, at `timestamp_ms`.
  void press(const std::string& id, std::uint64_t timestamp_ms);
  void release(const std::string& id, std::uint64_t timestamp_ms);
  // The user gave `id` another trigger in the desktop's settings: ShortcutsChanged.
  void rebind(const std::string& id, const std::string& trigger);

  struct Access;

 private:
  void activation(const char* member, const std::string& id, std::uint64_t timestamp_ms);

  sd_bus* bus_ = nullptr;
  std::uint32_t version_ = 1;
  std::mutex bus_mutex_;
  std::mutex mutex_;
  std::string token_;
  std::string session_;
  std::vector<Shortcut> bound_;
  std::vector<sd_bus_slot*> slots_;  // the request objects
  sd_bus_slot* session_slot_ = nullptr;
  bool session_bound_ = false;
  bool one_bind_per_session_ = false;
  bool list_none_ = false;
  int binds_ = 0;
  int sessions_ = 0;
  int closes_ = 0;
  int configures_ = 0;
  std::jthread thread_;
};

}  // namespace support
