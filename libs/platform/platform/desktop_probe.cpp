#include "platform/desktop_probe.hpp"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/user_bus.hpp"

namespace platform::desktop_session {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

struct Registry {
  std::vector<Global> globals;
  bool done = false;
};

void on_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t version) {
  static_cast<Registry*>(data)->globals.push_back({interface, version});
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

void on_done(void* data, wl_callback*, std::uint32_t) { static_cast<Registry*>(data)->done = true; }

constexpr wl_callback_listener kSyncListener{on_done};

struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_callback* sync = nullptr;
  ~Connection() {
    if (sync != nullptr) wl_callback_destroy(sync);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }
};

// Reads the compositor's events until the sync callback after the registry request fires. A
// compositor that stops answering holds the reader only until the deadline: the read is prepared
// and polled, never a blocking dispatch.
bool read_until_done(wl_display* display, const Registry& registry, Clock::time_point deadline) {
  while (!registry.done) {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
      if (registry.done) return true;
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return false;
    }
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    const int ready = ::poll(&fd, 1, remaining_ms(deadline));
    if (ready <= 0) {
      wl_display_cancel_read(display);
      if (ready < 0 && errno == EINTR && Clock::now() < deadline) continue;
      return false;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) return false;
  }
  return true;
}

constexpr std::string_view kPortalService = "org.freedesktop.portal.Desktop";
constexpr std::string_view kPortalPath = "/org/freedesktop/portal/desktop";

// The interface names an introspection document declares, in its order.
std::vector<std::string> declared_interfaces(std::string_view xml) {
  std::vector<std::string> names;
  constexpr std::string_view kOpen = "<interface name=\"";
  for (std::size_t at = xml.find(kOpen); at != std::string_view::npos; at = xml.find(kOpen, at)) {
    at += kOpen.size();
    const std::size_t end = xml.find('"', at);
    if (end == std::string_view::npos) break;
    names.emplace_back(xml.substr(at, end - at));
    at = end;
  }
  return names;
}

std::uint32_t version_property(sd_bus* bus, const std::string& interface) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::uint32_t version = 0;
  const int status = sd_bus_get_property_trivial(bus, kPortalService.data(), kPortalPath.data(), interface.c_str(),
                                                 "version", &error, 'u', &version);
  sd_bus_error_free(&error);
  return status < 0 ? 0 : version;
}

}  // namespace

std::optional<std::vector<Global>> wayland_globals(const std::string& display, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  Connection connection;
  connection.display = wl_display_connect(display.empty() ? nullptr : display.c_str());
  if (connection.display == nullptr) return std::nullopt;
  Registry registry;
  connection.registry = wl_display_get_registry(connection.display);
  connection.sync = wl_display_sync(connection.display);
  if (connection.registry == nullptr || connection.sync == nullptr) return std::nullopt;
  wl_registry_add_listener(connection.registry, &kRegistryListener, &registry);
  wl_callback_add_listener(connection.sync, &kSyncListener, &registry);
  if (!read_until_done(connection.display, registry, deadline)) return std::nullopt;
  return std::move(registry.globals);
}

std::optional<std::vector<Global>> portal_interfaces(std::chrono::milliseconds wait) {
  UserBus bus;
  if (bus.bus == nullptr) return std::nullopt;
  // Every call shares the one wait: the first may start the portal through the bus's activation.
  const auto deadline = Clock::now() + wait;
  const auto budget = [&] { return static_cast<std::uint64_t>(remaining_ms(deadline)) * 1000u + 1u; };
  sd_bus_set_method_call_timeout(bus.bus, budget());
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int status = sd_bus_call_method(bus.bus, kPortalService.data(), kPortalPath.data(),
                                  "org.freedesktop.DBus.Introspectable", "Introspect", &error, &reply, "");
  sd_bus_error_free(&error);
  if (status < 0) return std::nullopt;
  const char* xml = nullptr;
  status = sd_bus_message_read(reply, "s", &xml);
  std::vector<std::string> names;
  if (status >= 0 && xml != nullptr) names = declared_interfaces(xml);
  sd_bus_message_unref(reply);
  if (status < 0) return std::nullopt;
  std::vector<Global> interfaces;
  for (const auto& name : names) {
    if (!name.starts_with(kPortalPrefix)) continue;
    // A portal that stops answering midway keeps what it told so far, each without its version.
    std::uint32_t version = 0;
    if (remaining_ms(deadline) > 0) {
      sd_bus_set_method_call_timeout(bus.bus, budget());
      version = version_property(bus.bus, name);
    }
    interfaces.push_back({name, version});
  }
  return interfaces;
}

}  // namespace platform::desktop_session
