#include "platform/upower.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <string_view>
#include <thread>

#include "base/thread.hpp"

namespace platform::upower {

namespace {

constexpr const char* kService = "org.freedesktop.UPower";
constexpr const char* kPath = "/org/freedesktop/UPower";
constexpr const char* kInterface = "org.freedesktop.UPower";

struct Bus {
  sd_bus* bus = nullptr;
  Bus() {
    if (sd_bus_open_system(&bus) < 0) bus = nullptr;
  }
  ~Bus() {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
};

std::optional<bool> read_flag(sd_bus* bus, const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int value = 0;
  const int status = sd_bus_get_property_trivial(bus, kService, kPath, kInterface, name, &error, 'b', &value);
  sd_bus_error_free(&error);
  if (status < 0) return std::nullopt;
  return value != 0;
}

// Whether a PropertiesChanged message of UPower's main interface names LidIsClosed.
bool names_the_lid(sd_bus_message* message) {
  const char* interface = nullptr;
  if (sd_bus_message_read(message, "s", &interface) < 0 || interface == nullptr ||
      std::strcmp(interface, kInterface) != 0) {
    return false;
  }
  bool named = false;
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(message, "s", &key) < 0) return named;
    if (key != nullptr && std::string_view(key) == "LidIsClosed") named = true;
    if (sd_bus_message_skip(message, "v") < 0) return named;
    sd_bus_message_exit_container(message);
  }
  sd_bus_message_exit_container(message);
  if (sd_bus_message_enter_container(message, 'a', "s") >= 0) {
    const char* key = nullptr;
    while (sd_bus_message_read(message, "s", &key) > 0) {
      if (key != nullptr && std::string_view(key) == "LidIsClosed") named = true;
    }
  }
  return named;
}

}  // namespace

struct LidWatch::State {
  Bus connection;
  sd_bus_slot* slot = nullptr;
  std::function<void()> on_change;
  std::jthread thread;

  ~State() {
    thread = {};  // joins before the bus goes
    if (slot != nullptr) sd_bus_slot_unref(slot);
  }
};

std::optional<bool> lid_is_closed() {
  Bus connection;
  if (connection.bus == nullptr) return std::nullopt;
  if (read_flag(connection.bus, "LidIsPresent") != true) return std::nullopt;
  return read_flag(connection.bus, "LidIsClosed");
}

LidWatch::LidWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
LidWatch::~LidWatch() = default;

std::unique_ptr<LidWatch> LidWatch::start(std::function<void()> on_change) {
  auto state = std::make_unique<State>();
  sd_bus* bus = state->connection.bus;
  if (bus == nullptr || read_flag(bus, "LidIsPresent") != true) return nullptr;
  state->on_change = std::move(on_change);
  const auto handler = [](sd_bus_message* message, void* data, sd_bus_error*) -> int {
    auto* self = static_cast<State*>(data);
    if (names_the_lid(message)) self->on_change();
    return 0;
  };
  // No sender in the match: sd-bus cannot check a well-known name against a message itself.
  if (sd_bus_match_signal(bus, &state->slot, nullptr, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                          handler, state.get()) < 0) {
    return nullptr;
  }
  // The bus belongs to this thread from here on.
  state->thread = base::spawn("lid-watch", [bus](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const int processed = sd_bus_process(bus, nullptr);
      if (processed < 0) return;
      if (processed > 0) continue;
      sd_bus_wait(bus, 200'000);  // microseconds: the stop request is seen within 0.2 s
    }
  });
  return std::unique_ptr<LidWatch>(new LidWatch(std::move(state)));
}

}  // namespace platform::upower
