#pragma once
// Inside the platform library only (its private include path): the AT-SPI server's application,
// its windows and their served trees, which the bus thread (atspi_server.cpp) and the objects'
// interfaces (atspi_interfaces.cpp) share.

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "platform/atspi_server.hpp"
#include "platform/user_bus.hpp"

namespace platform::atspi_server {

constexpr const char* kLogTarget = "platform::atspi_server";
constexpr const char* kPrefix = "/org/a11y/atspi/accessible";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditable = "org.a11y.atspi.EditableText";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kEvents = "org.a11y.atspi.Event.Object";
constexpr std::uint64_t kCallTimeoutUs = 250'000;
constexpr std::uint64_t kStartTimeoutUs = 3'000'000;
constexpr std::uint32_t kRoleApplication = 75;
constexpr std::uint32_t kStateFocused = 12;

// Strings on the bus must be UTF-8; a label can hold any bytes.
inline std::string valid(const std::string& text) {
  return base::unicode::is_valid_utf8(text) ? text : base::unicode::utf8_lossy(text);
}

// Character offsets over UTF-8 text: the byte where character `index` starts.
inline std::size_t byte_of(std::string_view text, std::int64_t index) {
  if (index <= 0) return 0;
  std::size_t at = 0;
  for (std::int64_t i = 0; i < index && at < text.size(); ++i) at = base::unicode::ceil_char_boundary(text, at + 1);
  return at;
}
inline std::int32_t char_count(std::string_view text) {
  std::int32_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++at) n += base::unicode::is_char_boundary(text, at) ? 1 : 0;
  return n;
}

struct WindowEntry {
  Handlers handlers;
  std::shared_ptr<const Window> served;
  std::map<std::uint64_t, std::size_t> index;  // object id to its place in `served`
  bool focused = false;
};

struct App {
  std::string toolkit;
  std::string version;
  sd_bus* bus = nullptr;      // the accessibility bus
  sd_bus* session = nullptr;  // for IsEnabled
  std::vector<sd_bus_slot*> slots;
  std::string unique;          // our name on the accessibility bus
  std::string registry_owner;  // the registry's unique name: its calls do not count as a client's
  std::int32_t id = 0;         // the registry's number for the application

  std::mutex mutex;  // guards what follows; the bus thread holds it while it answers
  std::map<int, WindowEntry> windows;
  int next_slot = 1;
  bool activated = false;
  bool embedded = false;
  bool enabled = false;
  bool stopping = false;
  std::vector<std::pair<int, std::shared_ptr<const Window>>> pending;
  std::vector<std::pair<int, bool>> pending_focus;
  base::Fd wake;
  std::jthread thread;

  ~App() {
    for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
    if (session != nullptr) sd_bus_flush_close_unref(session);
  }

  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
  }

  std::string path_of(int slot, std::uint64_t id) const {
    return std::string(kPrefix) + "/" + std::to_string(slot) + "_" + std::to_string(id);
  }

  // The window and object a path names; slot 0 is the application itself.
  struct Found {
    int slot = 0;
    WindowEntry* window = nullptr;
    const Object* object = nullptr;
  };
  std::optional<Found> find(std::string_view path) {
    if (path == kRootPath) return Found{};
    if (!path.starts_with(std::string(kPrefix) + "/")) return std::nullopt;
    const std::string_view rest = path.substr(std::string_view(kPrefix).size() + 1);
    const auto cut = rest.find('_');
    if (cut == std::string_view::npos) return std::nullopt;
    int slot = 0;
    std::uint64_t id = 0;
    try {
      slot = std::stoi(std::string(rest.substr(0, cut)));
      id = std::stoull(std::string(rest.substr(cut + 1)));
    } catch (...) {
      return std::nullopt;
    }
    const auto w = windows.find(slot);
    if (w == windows.end() || !w->second.served) return std::nullopt;
    const auto o = w->second.index.find(id);
    if (o == w->second.index.end()) return std::nullopt;
    return Found{slot, &w->second, &w->second.served->objects[o->second]};
  }

  // The first call of a client other than the registry turns every window's tree on.
  void note_caller(sd_bus_message* m) {
    if (activated) return;
    const char* sender = sd_bus_message_get_sender(m);
    if (sender != nullptr && sender == registry_owner) return;
    activated = true;
    for (auto& [slot, w] : windows) {
      if (w.handlers.activated) w.handlers.activated();
    }
  }

  std::optional<std::uint64_t> parent_of(const WindowEntry& w, std::uint64_t id) const {
    for (const Object& o : w.served->objects) {
      if (std::find(o.children.begin(), o.children.end(), id) != o.children.end()) return o.id;
    }
    return std::nullopt;
  }

  void embed() {
    if (embedded || bus == nullptr) return;
    embedded = true;
    sd_bus_call_method_async(bus, nullptr, kRegistry, kRootPath, "org.a11y.atspi.Socket", "Embed", embedded_reply, this,
                             "(so)", unique.c_str(), kRootPath);
  }
  static int embedded_reply(sd_bus_message* reply, void*, sd_bus_error*) {
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
      BASE_WARN(kLogTarget, "the accessibility registry refused the application",
                {"error", error->message != nullptr ? error->message : error->name});
    }
    return 0;
  }

  // Signals of one object.
  template <class... Args>
  void event(const std::string& path, const char* member, const char* detail, std::int32_t d1, std::int32_t d2,
             const char* type, Args... value) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus, &m, path.c_str(), kEvents, member);
    if (r >= 0) r = sd_bus_message_append(m, "sii", detail, d1, d2);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
    if (r >= 0) r = sd_bus_message_append(m, type, value...);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
    if (r >= 0) sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
  }

  // Serves the window's new snapshot and tells clients what differs from the one before.
  void serve(int slot, std::shared_ptr<const Window> next) {
    const auto it = windows.find(slot);
    if (it == windows.end()) return;
    WindowEntry& w = it->second;
    const std::shared_ptr<const Window> before = w.served;
    w.served = std::move(next);
    w.index.clear();
    for (std::size_t i = 0; i < w.served->objects.size(); ++i) w.index.emplace(w.served->objects[i].id, i);
    if (!before) {
      // The window's first tree: the application gains a child.
      const std::string child = path_of(slot, w.served->root);
      event(kRootPath, "ChildrenChanged", "add", static_cast<std::int32_t>(windows.size() - 1), 0, "(so)",
            unique.c_str(), child.c_str());
      return;
    }
    std::map<std::uint64_t, const Object*> old;
    for (const Object& o : before->objects) old.emplace(o.id, &o);
    for (const Object& o : w.served->objects) {
      const auto was = old.find(o.id);
      if (was == old.end()) continue;
      const Object& p = *was->second;
      const std::string path = path_of(slot, o.id);
      if (p.children != o.children) {
        for (std::size_t i = 0; i < o.children.size(); ++i) {
          if (std::find(p.children.begin(), p.children.end(), o.children[i]) != p.children.end()) continue;
          const std::string child = path_of(slot, o.children[i]);
          event(path, "ChildrenChanged", "add", static_cast<std::int32_t>(i), 0, "(so)", unique.c_str(), child.c_str());
        }
        for (std::size_t i = 0; i < p.children.size(); ++i) {
          if (std::find(o.children.begin(), o.children.end(), p.children[i]) != o.children.end()) continue;
          const std::string child = path_of(slot, p.children[i]);
          event(path, "ChildrenChanged", "remove", static_cast<std::int32_t>(i), 0, "(so)", unique.c_str(), child.c_str());
        }
      }
      if (p.name != o.name) event(path, "PropertyChange", "accessible-name", 0, 0, "s", valid(o.name).c_str());
      if (p.description != o.description) {
        event(path, "PropertyChange", "accessible-description", 0, 0, "s", valid(o.description).c_str());
      }
      if (p.states != o.states) {
        static constexpr std::pair<int, const char*> kNames[] = {
            {4, "checked"}, {5, "collapsed"}, {8, "enabled"}, {10, "expanded"}, {12, "focused"}, {23, "selected"},
            {24, "sensitive"}, {43, "read-only"}};
        for (const auto& [bit, word] : kNames) {
          const bool now = ((o.states >> bit) & 1U) != 0;
          if (now != (((p.states >> bit) & 1U) != 0)) event(path, "StateChanged", word, now ? 1 : 0, 0, "i", 0);
        }
      }
      if (p.x != o.x || p.y != o.y || p.width != o.width || p.height != o.height) {
        event(path, "BoundsChanged", "", 0, 0, "(iiii)", o.x, o.y, o.width, o.height);
      }
      if (p.contents != o.contents) {
        event(path, "TextChanged", "delete", 0, char_count(p.contents), "s", valid(p.contents).c_str());
        event(path, "TextChanged", "insert", 0, char_count(o.contents), "s", valid(o.contents).c_str());
      }
      if (p.caret != o.caret && o.caret >= 0) event(path, "TextCaretMoved", "", o.caret, 0, "i", 0);
    }
  }

  void focus(int slot, bool focused) {
    const auto it = windows.find(slot);
    if (it == windows.end() || !it->second.served || it->second.focused == focused) return;
    it->second.focused = focused;
    const std::string path = path_of(slot, it->second.served->root);
    event(path, "StateChanged", "focused", focused ? 1 : 0, 0, "i", 0);
    event(path, "StateChanged", "active", focused ? 1 : 0, 0, "i", 0);
  }

  void follow_enabled(bool now) {
    if (now == enabled) return;
    enabled = now;
    if (now) {
      embed();
      return;
    }
    for (auto& [slot, w] : windows) {
      if (w.handlers.deactivated) w.handlers.deactivated();
    }
  }

  void run() {
    for (;;) {
      for (sd_bus* b : {bus, session}) {
        if (b == nullptr) continue;
        for (;;) {
          int processed = 0;
          {
            std::lock_guard lock(mutex);
            processed = sd_bus_process(b, nullptr);
          }
          if (processed <= 0) break;
        }
      }
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        for (auto& [slot, next] : std::exchange(pending, {})) serve(slot, std::move(next));
        for (const auto& [slot, focused] : std::exchange(pending_focus, {})) focus(slot, focused);
        sd_bus_flush(bus);
      }
      pollfd fds[3] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake.get(), POLLIN, 0},
                       {session != nullptr ? sd_bus_get_fd(session) : -1,
                        static_cast<short>(session != nullptr ? sd_bus_get_events(session) : 0), 0}};
      if (fds[0].events < 0) return;  // the accessibility bus is gone
      if (::poll(fds, 3, poll_timeout_ms(bus)) < 0 && errno != EINTR) return;
      drain_wake(fds[1]);
    }
  }
};

inline App& app_of(void* data) { return *static_cast<App*>(data); }

constexpr auto kUnprivileged = SD_BUS_VTABLE_UNPRIVILEGED;

// The objects' interfaces, and which of them each path has.
extern const sd_bus_vtable kAccessibleVtable[];
extern const sd_bus_vtable kApplicationVtable[];
extern const sd_bus_vtable kComponentVtable[];
extern const sd_bus_vtable kActionVtable[];
extern const sd_bus_vtable kTextVtable[];
extern const sd_bus_vtable kEditableVtable[];
extern const sd_bus_vtable kValueVtable[];
int find(sd_bus*, const char* path, const char* interface, void* data, void** found, sd_bus_error*);
// Lists the objects for introspection: the root and each window's objects.
int enumerate(sd_bus*, const char*, void* data, char*** nodes, sd_bus_error*);

}  // namespace platform::atspi_server
