#pragma once
// A stand-in for the desktop portal's Settings interface on a test's bus: Read and ReadOne
// answer the settings the test gave, and changing one emits SettingChanged.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;
struct sd_bus_vtable;

namespace support {

// The desktop portal's object path, where each stand-in serves its interface.
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The caller's unique name as a portal writes it into its request and session paths: without
// its colon, with '_' for '.'.
std::string portal_sender_part(sd_bus_message* message);

// The options of an a{sv} as a stand-in reads them: its strings and unsigned numbers; values of
// other types are skipped.
struct PortalOptions {
  std::map<std::string, std::string> strings;
  std::map<std::string, std::uint32_t> numbers;
  std::string text(const std::string& key) const;
  std::uint32_t number(const std::string& key) const;
};
// Reads the a{sv} at the message's read position; false on a malformed one.
bool read_portal_options(sd_bus_message* m, PortalOptions& out);

// Answers a portal call as the portal does: a request object at the path `token` gives (its
// Close answered), the call's reply naming it, then the object's Response with `code` and the
// results `results` appends into the open a{sv} (none: no results). `slot` receives the object's
// slot, which the stand-in keeps until it ends. Returns the reply's sd-bus status.
int answer_portal_request(sd_bus_message* message, const std::string& token, std::uint32_t code,
                          const std::function<int(sd_bus_message*)>& results, sd_bus_slot** slot);
// The two halves of it, for an answer the user gives later: the request object and the reply
// naming it (the object's path in `handle`), then, at any time, its Response on `bus`.
int open_portal_request(sd_bus_message* message, const std::string& token, sd_bus_slot** slot, std::string* handle);
void send_portal_response(sd_bus* bus, const std::string& handle, std::uint32_t code,
                          const std::function<int(sd_bus_message*)>& results);

// The portal's object on a test's bus: connects to `address`, serves `vtable` (with `object` as
// its user data) for `interface` at the portal's path and takes the portal's name. Throws, naming
// `who`, when any of it fails.
sd_bus* serve_portal_interface(const std::string& address, const char* interface, const sd_bus_vtable* vtable,
                               void* object, const std::string& who);
// Dispatches the bus's messages, each turn under `mutex`, until the thread is asked to stop.
std::jthread dispatch_portal_bus(std::string name, sd_bus* bus, std::mutex& mutex);

class FakePortal {
 public:
  using Value = std::variant<std::uint32_t, bool, std::array<double, 3>>;

  // Takes the portal's name on the bus at `address` (DBUS_SESSION_BUS_ADDRESS).
  explicit FakePortal(const std::string& address);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Sets a setting ("org.freedesktop.appearance", "color-scheme") and announces the change.
  void set(const std::string& space, const std::string& key, Value value);
  // How many Read or ReadOne calls were answered.
  int reads();

  struct Access;

 private:
  sd_bus* bus_ = nullptr;
  std::mutex bus_mutex_;  // sd-bus connections are not shared between threads unguarded
  std::mutex mutex_;      // the values and the count
  std::map<std::pair<std::string, std::string>, Value> values_;
  int reads_ = 0;
  std::jthread thread_;
};

}  // namespace support
