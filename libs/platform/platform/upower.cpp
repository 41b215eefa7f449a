#include "platform/upower.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/fd.hpp"
#include "base/thread.hpp"
#include "platform/user_bus.hpp"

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
  base::Fd wake;  // an eventfd: the thread's stop writes to it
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
  state->wake = base::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->wake.valid()) return nullptr;
  // The bus belongs to this thread from here on. It sleeps in poll on the bus and the wake until
  // the bus has work or the stop comes.
  state->thread = base::spawn("lid-watch", [bus, wake = state->wake.get()](std::stop_token stop) {
    const std::stop_callback on_stop(stop, [wake] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t put = ::write(wake, &one, sizeof one);
    });
    while (!stop.stop_requested()) {
      const int processed = sd_bus_process(bus, nullptr);
      if (processed < 0) return;
      if (processed > 0) continue;
      const int events = sd_bus_get_events(bus);
      if (events < 0) return;
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, poll_timeout_ms(bus)) < 0 && errno != EINTR) return;
      drain_wake(fds[1]);
    }
  });
  return std::unique_ptr<LidWatch>(new LidWatch(std::move(state)));
}

}  // namespace platform::upower
