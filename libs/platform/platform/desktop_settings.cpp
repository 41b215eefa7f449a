#include "platform/desktop_settings.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/fd.hpp"
#include "base/thread.hpp"
#include "platform/user_bus.hpp"

namespace platform::desktop_settings {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kInterfaceSettings = "org.gnome.desktop.interface";
constexpr std::uint64_t kCallTimeoutUs = 500'000;

using Bus = UserBus;

// Enters the value's variant; the portal's older Read wraps it in a second one.
bool enter_value(sd_bus_message* reply) {
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(reply, nullptr, &contents) < 0 || contents == nullptr) return false;
  if (sd_bus_message_enter_container(reply, 'v', contents) < 0) return false;
  if (std::string_view(contents) == "v") {
    if (sd_bus_message_peek_type(reply, nullptr, &contents) < 0 || contents == nullptr) return false;
    if (sd_bus_message_enter_container(reply, 'v', contents) < 0) return false;
  }
  return true;
}

// Reads one setting's value into `read_value`; false when the portal has none.
template <class F>
bool read_one(sd_bus* bus, const char* space, const char* key, F read_value) {
  for (const char* method : {"ReadOne", "Read"}) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, method) < 0) return false;
    // A portal that is not running is not started for a reading, and one that hangs is not
    // waited for long: the defaults serve meanwhile.
    sd_bus_message_set_auto_start(call, 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int status = sd_bus_message_append(call, "ss", space, key);
    if (status >= 0) status = sd_bus_call(bus, call, kCallTimeoutUs, &error, &reply);
    sd_bus_message_unref(call);
    const bool unknown_method = status < 0 && sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_METHOD);
    sd_bus_error_free(&error);
    if (status < 0) {
      if (unknown_method) continue;
      return false;
    }
    const bool ok = enter_value(reply) && read_value(reply);
    sd_bus_message_unref(reply);
    return ok;
  }
  return false;
}

std::optional<bool> read_flag(sd_bus* bus, const char* space, const char* key) {
  int value = 0;
  if (!read_one(bus, space, key, [&](sd_bus_message* m) { return sd_bus_message_read(m, "b", &value) >= 0; })) {
    return std::nullopt;
  }
  return value != 0;
}

}  // namespace

std::optional<Appearance> read() {
  Bus connection;
  if (connection.bus == nullptr) return std::nullopt;
  sd_bus* bus = connection.bus;
  Appearance out;
  std::uint32_t scheme = 0;
  const bool answered = read_one(bus, kAppearance, "color-scheme",
                                 [&](sd_bus_message* m) { return sd_bus_message_read(m, "u", &scheme) >= 0; });
  if (answered) out.color_scheme = scheme;
  std::array<double, 3> accent{};
  if (read_one(bus, kAppearance, "accent-color", [&](sd_bus_message* m) {
        return sd_bus_message_read(m, "(ddd)", &accent[0], &accent[1], &accent[2]) >= 0;
      })) {
    out.accent = accent;
  }
  out.enable_animations = read_flag(bus, kInterfaceSettings, "enable-animations");
  out.overlay_scrolling = read_flag(bus, kInterfaceSettings, "overlay-scrolling");
  return out;
}

struct Watch::State {
  Bus connection;
  sd_bus_slot* slot = nullptr;
  std::function<void(bool)> on_change;
  std::atomic<bool> listening{true};
  base::Fd wake;  // an eventfd: the thread's stop writes to it
  std::jthread thread;

  ~State() {
    thread = {};  // joins before the bus goes
    if (slot != nullptr) sd_bus_slot_unref(slot);
  }

  static int changed(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<State*>(data);
    const char* space = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(message, "ss", &space, &key) < 0 || space == nullptr || key == nullptr) return 0;
    const std::string_view ns(space);
    if (ns != kAppearance && ns != kInterfaceSettings) return 0;
    self->on_change(ns == kAppearance && std::string_view(key) == "color-scheme");
    return 0;
  }
};

Watch::Watch(std::unique_ptr<State> state) : state_(std::move(state)) {}
Watch::~Watch() = default;

bool Watch::listening() const { return state_->listening.load(); }

std::unique_ptr<Watch> Watch::start(std::function<void(bool)> on_change) {
  auto state = std::make_unique<State>();
  if (state->connection.bus == nullptr) return nullptr;
  state->on_change = std::move(on_change);
  if (sd_bus_match_signal(state->connection.bus, &state->slot, kService, kPath, kInterface, "SettingChanged",
                          &State::changed, state.get()) < 0) {
    return nullptr;
  }
  state->wake = base::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->wake.valid()) return nullptr;
  sd_bus* bus = state->connection.bus;
  // The thread sleeps in poll on the bus and the wake until the bus has work or the stop comes.
  state->thread = base::spawn("portal-settings", [bus, wake = state->wake.get(),
                                                  listening = &state->listening](std::stop_token stop) {
    const std::stop_callback on_stop(stop, [wake] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t put = ::write(wake, &one, sizeof one);
    });
    while (!stop.stop_requested()) {
      const int processed = sd_bus_process(bus, nullptr);
      if (processed < 0) {
        listening->store(false);
        return;
      }
      if (processed > 0) continue;
      const int events = sd_bus_get_events(bus);
      if (events < 0) {
        listening->store(false);
        return;
      }
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, poll_timeout_ms(bus)) < 0 && errno != EINTR) {
        listening->store(false);
        return;
      }
      drain_wake(fds[1]);
    }
  });
  return std::unique_ptr<Watch>(new Watch(std::move(state)));
}

}  // namespace platform::desktop_settings
