#include "platform/atspi_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <errno.h>  // program_invocation_short_name
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "platform/a11y_status.hpp"
#include "platform/user_bus.hpp"

namespace platform::atspi_server {

namespace {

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
std::string valid(const std::string& text) {
  return base::unicode::is_valid_utf8(text) ? text : base::unicode::utf8_lossy(text);
}

// Character offsets over UTF-8 text: the byte where character `index` starts.
std::size_t byte_of(std::string_view text, std::int64_t index) {
  if (index <= 0) return 0;
  std::size_t at = 0;
  for (std::int64_t i = 0; i < index && at < text.size(); ++i) at = base::unicode::ceil_char_boundary(text, at + 1);
  return at;
}
std::int32_t char_count(std::string_view text) {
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

App& app_of(void* data) { return *static_cast<App*>(data); }

// --- Replies.

int append_ref(sd_bus_message* m, const std::string& name, const std::string& path) {
  return sd_bus_message_append(m, "(so)", name.c_str(), path.c_str());
}

int reply_ref(sd_bus_message* call, const std::string& name, const std::string& path) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = append_ref(reply, name, path);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// The object of a call, or an error reply when it is gone.
struct Call {
  App& app;
  App::Found found;
};
std::optional<Call> call_of(sd_bus_message* m, void* data, sd_bus_error* error) {
  App& app = app_of(data);
  app.note_caller(m);
  const auto found = app.find(sd_bus_message_get_path(m));
  if (!found) {
    sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_OBJECT, "the object is gone");
    return std::nullopt;
  }
  return Call{app, *found};
}

std::vector<std::pair<std::string, std::string>> children_of(const Call& c) {
  std::vector<std::pair<std::string, std::string>> out;
  if (c.found.object == nullptr) {
    for (const auto& [slot, w] : c.app.windows) {
      if (w.served) out.emplace_back(c.app.unique, c.app.path_of(slot, w.served->root));
    }
    return out;
  }
  for (std::uint64_t id : c.found.object->children) out.emplace_back(c.app.unique, c.app.path_of(c.found.slot, id));
  return out;
}

// --- Accessible.

int get_child_at_index(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  std::int32_t index = 0;
  if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
  const auto kids = children_of(*c);
  if (index < 0 || static_cast<std::size_t>(index) >= kids.size()) return reply_ref(m, c->app.unique, kNullPath);
  return reply_ref(m, kids[index].first, kids[index].second);
}

int get_children(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(so)");
  for (const auto& [name, path] : children_of(*c)) {
    if (r >= 0) r = append_ref(reply, name, path);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int get_index_in_parent(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  std::int32_t index = -1;
  if (c->found.object != nullptr) {
    const WindowEntry& w = *c->found.window;
    const std::uint64_t id = c->found.object->id;
    if (id == w.served->root) {
      std::int32_t i = 0;
      for (const auto& [slot, other] : c->app.windows) {
        if (slot == c->found.slot) index = i;
        i += other.served ? 1 : 0;
      }
    } else if (const auto parent = c->app.parent_of(w, id)) {
      const Object& p = w.served->objects[w.index.at(*parent)];
      index = static_cast<std::int32_t>(std::find(p.children.begin(), p.children.end(), id) - p.children.begin());
    }
  }
  return sd_bus_reply_method_return(m, "i", index);
}

int get_relation_set(sd_bus_message* m, void* data, sd_bus_error* error) {
  if (!call_of(m, data, error)) return -EINVAL;
  return sd_bus_reply_method_return(m, "a(ua(so))", 0);
}

std::uint32_t role_of(const Call& c) { return c.found.object != nullptr ? c.found.object->role : kRoleApplication; }

int get_role(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  return sd_bus_reply_method_return(m, "u", role_of(*c));
}

// Clients ask for the name when they have no table of their own; lower-case words as AT-SPI's.
const char* role_word(std::uint32_t role) {
  switch (role) {
    case 75: return "application";
    case 23: return "frame";
    case 43: return "push button";
    case 29: return "label";
    case 79: return "entry";
    case 40: return "password text";
    case 88: return "link";
    case 39: return "panel";
    case 61: return "text";
    default: return "unknown";
  }
}

int get_role_name(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  return sd_bus_reply_method_return(m, "s", role_word(role_of(*c)));
}

int get_state(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  std::uint64_t states = c->found.object != nullptr ? c->found.object->states : 0;
  if (c->found.object != nullptr && c->found.object->id == c->found.window->served->root && c->found.window->focused) {
    states |= (1ULL << kStateFocused) | (1ULL << 1);  // focused and active
  }
  return sd_bus_reply_method_return(m, "au", 2, static_cast<std::uint32_t>(states),
                                    static_cast<std::uint32_t>(states >> 32));
}

int get_attributes(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  return sd_bus_reply_method_return(m, "a{ss}", 1, "toolkit", c->app.toolkit.c_str());
}

int get_application(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  return reply_ref(m, c->app.unique, kRootPath);
}

std::vector<const char*> interfaces_of(const Call& c) {
  std::vector<const char*> out{kAccessible};
  const Object* o = c.found.object;
  if (o == nullptr) {
    out.push_back(kApplication);
    return out;
  }
  out.push_back(kComponent);
  if (!o->actions.empty()) out.push_back(kAction);
  if (o->text) out.push_back(kText);
  if (o->editable) out.push_back(kEditable);
  if (o->value) out.push_back(kValue);
  return out;
}

int get_interfaces(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c) return -EINVAL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
  for (const char* name : interfaces_of(*c)) {
    if (r >= 0) r = sd_bus_message_append(reply, "s", name);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Properties reach the object through the property's path.
std::optional<Call> property_call(const char* path, void* data, sd_bus_message* m) {
  App& app = app_of(data);
  if (m != nullptr) app.note_caller(m);
  const auto found = app.find(path);
  if (!found) return std::nullopt;
  return Call{app, *found};
}

int accessible_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                        void* data, sd_bus_error*) {
  auto c = property_call(path, data, nullptr);
  if (!c) return -ENOENT;
  const Object* o = c->found.object;
  const std::string_view p = property;
  if (p == "Name") return sd_bus_message_append(reply, "s", o != nullptr ? valid(o->name).c_str() : program_invocation_short_name);
  if (p == "Description") return sd_bus_message_append(reply, "s", o != nullptr ? valid(o->description).c_str() : "");
  if (p == "Locale") return sd_bus_message_append(reply, "s", "");
  if (p == "AccessibleId" || p == "HelpText") return sd_bus_message_append(reply, "s", "");
  if (p == "ChildCount") return sd_bus_message_append(reply, "i", static_cast<std::int32_t>(children_of(*c).size()));
  if (p == "Parent") {
    if (o == nullptr) return append_ref(reply, kRegistry, kRootPath);
    const WindowEntry& w = *c->found.window;
    if (o->id == w.served->root) return append_ref(reply, c->app.unique, kRootPath);
    const auto parent = c->app.parent_of(w, o->id);
    return append_ref(reply, c->app.unique, parent ? c->app.path_of(c->found.slot, *parent) : kNullPath);
  }
  return -ENOENT;
}

// --- Application.

int application_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                         void* data, sd_bus_error*) {
  App& app = app_of(data);
  (void)path;
  const std::string_view p = property;
  if (p == "ToolkitName") return sd_bus_message_append(reply, "s", app.toolkit.c_str());
  if (p == "Version") return sd_bus_message_append(reply, "s", app.version.c_str());
  if (p == "AtspiVersion") return sd_bus_message_append(reply, "s", "2.1");
  if (p == "Id") return sd_bus_message_append(reply, "i", app.id);
  return -ENOENT;
}

int set_application_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* data,
                       sd_bus_error*) {
  return sd_bus_message_read(value, "i", &app_of(data).id);
}

int get_locale(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "s", ""); }

// --- Component.

std::array<std::int32_t, 4> extents_in(const Call& c, std::uint32_t coords) {
  const Object& o = *c.found.object;
  std::array<std::int32_t, 4> e{o.x, o.y, o.width, o.height};
  if (coords != 0) {
    // Window coordinates (and parent ones, which clients rarely ask for) from the window's origin.
    const WindowEntry& w = *c.found.window;
    const Object& root = w.served->objects[w.index.at(w.served->root)];
    e[0] -= root.x;
    e[1] -= root.y;
  }
  return e;
}

int get_extents(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::uint32_t coords = 0;
  if (const int r = sd_bus_message_read(m, "u", &coords); r < 0) return r;
  const auto e = extents_in(*c, coords);
  return sd_bus_reply_method_return(m, "(iiii)", e[0], e[1], e[2], e[3]);
}

int get_position(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::uint32_t coords = 0;
  if (const int r = sd_bus_message_read(m, "u", &coords); r < 0) return r;
  const auto e = extents_in(*c, coords);
  return sd_bus_reply_method_return(m, "ii", e[0], e[1]);
}

int get_size(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  return sd_bus_reply_method_return(m, "ii", c->found.object->width, c->found.object->height);
}

int contains(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t x = 0, y = 0;
  std::uint32_t coords = 0;
  if (const int r = sd_bus_message_read(m, "iiu", &x, &y, &coords); r < 0) return r;
  const auto e = extents_in(*c, coords);
  return sd_bus_reply_method_return(m, "b", x >= e[0] && y >= e[1] && x < e[0] + e[2] && y < e[1] + e[3]);
}

int accessible_at_point(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t x = 0, y = 0;
  std::uint32_t coords = 0;
  if (const int r = sd_bus_message_read(m, "iiu", &x, &y, &coords); r < 0) return r;
  const WindowEntry& w = *c->found.window;
  for (auto it = c->found.object->children.rbegin(); it != c->found.object->children.rend(); ++it) {
    const auto at = w.index.find(*it);
    if (at == w.index.end()) continue;
    const Call child{c->app, App::Found{c->found.slot, c->found.window, &w.served->objects[at->second]}};
    const auto e = extents_in(child, coords);
    if (x >= e[0] && y >= e[1] && x < e[0] + e[2] && y < e[1] + e[3]) {
      return reply_ref(m, c->app.unique, c->app.path_of(c->found.slot, *it));
    }
  }
  return reply_ref(m, c->app.unique, kNullPath);
}

int get_layer(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "u", 3U); }
int get_z_order(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "n", 0); }
int get_alpha(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "d", 1.0); }

// Requests are passed on and answered true: the window decides, in its next frame.
int grab_focus(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  if (c->found.window->handlers.grab_focus) c->found.window->handlers.grab_focus(c->found.object->id);
  return sd_bus_reply_method_return(m, "b", 1);
}

int scroll_to(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  if (c->found.window->handlers.scroll_to) c->found.window->handlers.scroll_to(c->found.object->id);
  return sd_bus_reply_method_return(m, "b", 1);
}

// --- Action.

int action_property(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* data,
                    sd_bus_error*) {
  auto c = property_call(path, data, nullptr);
  if (!c || c->found.object == nullptr) return -ENOENT;
  return sd_bus_message_append(reply, "i", static_cast<std::int32_t>(c->found.object->actions.size()));
}

int action_name(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t index = 0;
  if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
  const auto& actions = c->found.object->actions;
  const bool in = index >= 0 && static_cast<std::size_t>(index) < actions.size();
  return sd_bus_reply_method_return(m, "s", in ? actions[index].c_str() : "");
}

int action_key_binding(sd_bus_message* m, void* data, sd_bus_error* error) {
  if (!call_of(m, data, error)) return -EINVAL;
  return sd_bus_reply_method_return(m, "s", "");
}

int get_actions(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(sss)");
  for (const std::string& name : c->found.object->actions) {
    if (r >= 0) r = sd_bus_message_append(reply, "(sss)", name.c_str(), name.c_str(), "");
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int do_action(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t index = 0;
  if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
  const bool in = index >= 0 && static_cast<std::size_t>(index) < c->found.object->actions.size();
  if (in && c->found.window->handlers.action) c->found.window->handlers.action(c->found.object->id, index);
  return sd_bus_reply_method_return(m, "b", in ? 1 : 0);
}

// --- Text and EditableText.

int text_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply, void* data,
                  sd_bus_error*) {
  auto c = property_call(path, data, nullptr);
  if (!c || c->found.object == nullptr) return -ENOENT;
  const Object& o = *c->found.object;
  if (std::string_view(property) == "CharacterCount") return sd_bus_message_append(reply, "i", char_count(o.contents));
  return sd_bus_message_append(reply, "i", o.caret);
}

int get_text(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t start = 0, end = 0;
  if (const int r = sd_bus_message_read(m, "ii", &start, &end); r < 0) return r;
  const std::string text = valid(c->found.object->contents);
  const std::size_t a = byte_of(text, start);
  const std::size_t b = end < 0 ? text.size() : std::max(a, byte_of(text, end));
  return sd_bus_reply_method_return(m, "s", text.substr(a, b - a).c_str());
}

int text_at_offset(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t offset = 0;
  std::uint32_t granularity = 0;
  if (const int r = sd_bus_message_read(m, "iu", &offset, &granularity); r < 0) return r;
  // One character at the offset; wider boundaries are left to the client's own splitting.
  const std::string text = valid(c->found.object->contents);
  const std::size_t a = byte_of(text, offset);
  const std::size_t b = byte_of(text, offset + 1);
  return sd_bus_reply_method_return(m, "sii", text.substr(a, b - a).c_str(), offset, offset + (b > a ? 1 : 0));
}

int character_extents(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t offset = 0;
  std::uint32_t coords = 0;
  if (const int r = sd_bus_message_read(m, "iu", &offset, &coords); r < 0) return r;
  const auto& all = c->found.object->char_extents;
  std::array<std::int32_t, 4> e{};
  if (offset >= 0 && static_cast<std::size_t>(offset) < all.size()) {
    e = all[offset];
    if (coords != 0) {
      const WindowEntry& w = *c->found.window;
      const Object& root = w.served->objects[w.index.at(w.served->root)];
      e[0] -= root.x;
      e[1] -= root.y;
    }
  }
  return sd_bus_reply_method_return(m, "iiii", e[0], e[1], e[2], e[3]);
}

int n_selections(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  const Object& o = *c->found.object;
  return sd_bus_reply_method_return(m, "i", o.selection_start >= 0 && o.selection_start != o.selection_end ? 1 : 0);
}

int get_selection(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  const Object& o = *c->found.object;
  return sd_bus_reply_method_return(m, "ii", std::min(o.selection_start, o.selection_end),
                                    std::max(o.selection_start, o.selection_end));
}

int select(sd_bus_message* m, void* data, sd_bus_error* error, const char* signature) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t index = 0, start = 0, end = 0;
  int r = 0;
  if (std::string_view(signature) == "iii") {
    r = sd_bus_message_read(m, "iii", &index, &start, &end);
  } else if (std::string_view(signature) == "ii") {
    r = sd_bus_message_read(m, "ii", &start, &end);
  } else {
    r = sd_bus_message_read(m, "i", &start);
    end = start;
  }
  if (r < 0) return r;
  if (c->found.window->handlers.select) c->found.window->handlers.select(c->found.object->id, start, end);
  return sd_bus_reply_method_return(m, "b", 1);
}
int set_selection(sd_bus_message* m, void* data, sd_bus_error* error) { return select(m, data, error, "iii"); }
int add_selection(sd_bus_message* m, void* data, sd_bus_error* error) { return select(m, data, error, "ii"); }
int set_caret(sd_bus_message* m, void* data, sd_bus_error* error) { return select(m, data, error, "i"); }

int text_attributes(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t offset = 0;
  if (const int r = sd_bus_message_read(m, "i", &offset); r < 0) return r;
  return sd_bus_reply_method_return(m, "a{ss}ii", 0, 0, char_count(c->found.object->contents));
}

int default_attributes(sd_bus_message* m, void* data, sd_bus_error* error) {
  if (!call_of(m, data, error)) return -EINVAL;
  return sd_bus_reply_method_return(m, "a{ss}", 0);
}

int set_text_contents(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  const char* text = nullptr;
  if (const int r = sd_bus_message_read(m, "s", &text); r < 0) return r;
  if (c->found.window->handlers.set_text) c->found.window->handlers.set_text(c->found.object->id, text);
  return sd_bus_reply_method_return(m, "b", 1);
}

int insert_text(sd_bus_message* m, void* data, sd_bus_error* error) {
  auto c = call_of(m, data, error);
  if (!c || c->found.object == nullptr) return -EINVAL;
  std::int32_t position = 0, length = 0;
  const char* text = nullptr;
  if (const int r = sd_bus_message_read(m, "isi", &position, &text, &length); r < 0) return r;
  if (c->found.window->handlers.insert_text) c->found.window->handlers.insert_text(c->found.object->id, position, text);
  return sd_bus_reply_method_return(m, "b", 1);
}

int refuse_edit(sd_bus_message* m, void* data, sd_bus_error* error) {
  if (!call_of(m, data, error)) return -EINVAL;
  return sd_bus_reply_method_return(m, "b", 0);
}
int no_answer(sd_bus_message* m, void* data, sd_bus_error* error) {
  if (!call_of(m, data, error)) return -EINVAL;
  return sd_bus_reply_method_return(m, "");
}

// --- Value.

int value_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply, void* data,
                   sd_bus_error*) {
  auto c = property_call(path, data, nullptr);
  if (!c || c->found.object == nullptr) return -ENOENT;
  const Object& o = *c->found.object;
  const std::string_view p = property;
  if (p == "Text") return sd_bus_message_append(reply, "s", "");
  const double v = p == "CurrentValue" ? o.current : p == "MinimumValue" ? o.minimum : p == "MaximumValue" ? o.maximum : o.increment;
  return sd_bus_message_append(reply, "d", v);
}

int set_current_value(sd_bus*, const char* path, const char*, const char*, sd_bus_message* value, void* data,
                      sd_bus_error*) {
  auto c = property_call(path, data, value);
  if (!c || c->found.object == nullptr) return -ENOENT;
  double v = 0.0;
  if (const int r = sd_bus_message_read(value, "d", &v); r < 0) return r;
  if (c->found.window->handlers.set_value) c->found.window->handlers.set_value(c->found.object->id, v);
  return 0;
}

// Which interfaces each path has.
int find(sd_bus*, const char* path, const char* interface, void* data, void** found, sd_bus_error*) {
  App& app = app_of(data);
  const auto f = app.find(path);
  if (!f) return 0;
  const std::string_view want = interface;
  const Call c{app, *f};
  for (const char* name : interfaces_of(c)) {
    if (want == name) {
      *found = data;
      return 1;
    }
  }
  return 0;
}

// Lists the objects for introspection: the root and each window's objects.
int enumerate(sd_bus*, const char*, void* data, char*** nodes, sd_bus_error*) {
  App& app = app_of(data);
  std::vector<std::string> paths{kRootPath};
  for (const auto& [slot, w] : app.windows) {
    if (!w.served) continue;
    for (const Object& o : w.served->objects) paths.push_back(app.path_of(slot, o.id));
  }
  char** out = static_cast<char**>(calloc(paths.size() + 1, sizeof(char*)));
  if (out == nullptr) return -ENOMEM;
  for (std::size_t i = 0; i < paths.size(); ++i) out[i] = strdup(paths[i].c_str());
  *nodes = out;
  return 0;
}

constexpr auto kUnprivileged = SD_BUS_VTABLE_UNPRIVILEGED;

const sd_bus_vtable kAccessibleVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Name", "s", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Description", "s", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Parent", "(so)", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ChildCount", "i", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Locale", "s", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("AccessibleId", "s", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("HelpText", "s", accessible_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("GetChildAtIndex", "i", "(so)", get_child_at_index, kUnprivileged),
    SD_BUS_METHOD("GetChildren", "", "a(so)", get_children, kUnprivileged),
    SD_BUS_METHOD("GetIndexInParent", "", "i", get_index_in_parent, kUnprivileged),
    SD_BUS_METHOD("GetRelationSet", "", "a(ua(so))", get_relation_set, kUnprivileged),
    SD_BUS_METHOD("GetRole", "", "u", get_role, kUnprivileged),
    SD_BUS_METHOD("GetRoleName", "", "s", get_role_name, kUnprivileged),
    SD_BUS_METHOD("GetLocalizedRoleName", "", "s", get_role_name, kUnprivileged),
    SD_BUS_METHOD("GetState", "", "au", get_state, kUnprivileged),
    SD_BUS_METHOD("GetAttributes", "", "a{ss}", get_attributes, kUnprivileged),
    SD_BUS_METHOD("GetApplication", "", "(so)", get_application, kUnprivileged),
    SD_BUS_METHOD("GetInterfaces", "", "as", get_interfaces, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kApplicationVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ToolkitName", "s", application_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Version", "s", application_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AtspiVersion", "s", application_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_WRITABLE_PROPERTY("Id", "i", application_property, set_application_id, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("GetLocale", "u", "s", get_locale, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kComponentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Contains", "iiu", "b", contains, kUnprivileged),
    SD_BUS_METHOD("GetAccessibleAtPoint", "iiu", "(so)", accessible_at_point, kUnprivileged),
    SD_BUS_METHOD("GetExtents", "u", "(iiii)", get_extents, kUnprivileged),
    SD_BUS_METHOD("GetPosition", "u", "ii", get_position, kUnprivileged),
    SD_BUS_METHOD("GetSize", "", "ii", get_size, kUnprivileged),
    SD_BUS_METHOD("GetLayer", "", "u", get_layer, kUnprivileged),
    SD_BUS_METHOD("GetMDIZOrder", "", "n", get_z_order, kUnprivileged),
    SD_BUS_METHOD("GrabFocus", "", "b", grab_focus, kUnprivileged),
    SD_BUS_METHOD("GetAlpha", "", "d", get_alpha, kUnprivileged),
    SD_BUS_METHOD("ScrollTo", "u", "b", scroll_to, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kActionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("NActions", "i", action_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("GetDescription", "i", "s", action_key_binding, kUnprivileged),
    SD_BUS_METHOD("GetName", "i", "s", action_name, kUnprivileged),
    SD_BUS_METHOD("GetLocalizedName", "i", "s", action_name, kUnprivileged),
    SD_BUS_METHOD("GetKeyBinding", "i", "s", action_key_binding, kUnprivileged),
    SD_BUS_METHOD("GetActions", "", "a(sss)", get_actions, kUnprivileged),
    SD_BUS_METHOD("DoAction", "i", "b", do_action, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kTextVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("CharacterCount", "i", text_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CaretOffset", "i", text_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("GetText", "ii", "s", get_text, kUnprivileged),
    SD_BUS_METHOD("SetCaretOffset", "i", "b", set_caret, kUnprivileged),
    SD_BUS_METHOD("GetTextAtOffset", "iu", "sii", text_at_offset, kUnprivileged),
    SD_BUS_METHOD("GetCharacterExtents", "iu", "iiii", character_extents, kUnprivileged),
    SD_BUS_METHOD("GetNSelections", "", "i", n_selections, kUnprivileged),
    SD_BUS_METHOD("GetSelection", "i", "ii", get_selection, kUnprivileged),
    SD_BUS_METHOD("AddSelection", "ii", "b", add_selection, kUnprivileged),
    SD_BUS_METHOD("SetSelection", "iii", "b", set_selection, kUnprivileged),
    SD_BUS_METHOD("GetAttributes", "i", "a{ss}ii", text_attributes, kUnprivileged),
    SD_BUS_METHOD("GetDefaultAttributes", "", "a{ss}", default_attributes, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kEditableVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetTextContents", "s", "b", set_text_contents, kUnprivileged),
    SD_BUS_METHOD("InsertText", "isi", "b", insert_text, kUnprivileged),
    SD_BUS_METHOD("CopyText", "ii", "", no_answer, kUnprivileged),
    SD_BUS_METHOD("CutText", "ii", "b", refuse_edit, kUnprivileged),
    SD_BUS_METHOD("DeleteText", "ii", "b", refuse_edit, kUnprivileged),
    SD_BUS_METHOD("PasteText", "i", "b", refuse_edit, kUnprivileged),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kValueVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_WRITABLE_PROPERTY("CurrentValue", "d", value_property, set_current_value, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("MinimumValue", "d", value_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("MaximumValue", "d", value_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("MinimumIncrement", "d", value_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Text", "s", value_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

// The cache clients ask for first; they read each object themselves when it holds nothing. A
// client that keeps it asks nothing more until an event says the application changed, so asking
// for it counts as a client's call: the windows publish and the application's children follow.
int get_items(sd_bus_message* m, void* data, sd_bus_error*) {
  app_of(data).note_caller(m);
  return sd_bus_reply_method_return(m, "a((so)(so)(so)iiassusau)", 0);
}

const sd_bus_vtable kCacheVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", get_items, kUnprivileged),
    SD_BUS_SIGNAL("AddAccessible", "((so)(so)(so)iiassusau)", 0),
    SD_BUS_SIGNAL("RemoveAccessible", "(so)", 0),
    SD_BUS_VTABLE_END,
};

int enabled_changed(sd_bus_message* m, void* data, sd_bus_error*) {
  App& app = app_of(data);
  const char* interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0 || std::string_view(interface) != "org.a11y.Status") return 0;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return 0;
    if (std::string_view(name) == "IsEnabled") {
      int on = 0;
      if (sd_bus_message_read(m, "v", "b", &on) >= 0) app.follow_enabled(on != 0);
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  return 0;
}

// The accessibility bus's address from the launcher, which is not started for this.
std::optional<std::string> bus_address(sd_bus* session) {
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::optional<std::string> out;
  if (sd_bus_message_new_method_call(session, &call, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress") >= 0 &&
      sd_bus_message_set_auto_start(call, 0) >= 0 && sd_bus_call(session, call, kCallTimeoutUs, &error, &reply) >= 0) {
    const char* address = nullptr;
    if (sd_bus_message_read(reply, "s", &address) >= 0 && address != nullptr && *address != '\0') out = address;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return out;
}

std::shared_ptr<App> start(const std::string& toolkit, const std::string& version, std::string& why) {
  auto app = std::make_shared<App>();
  app->toolkit = toolkit;
  app->version = version;
  if (sd_bus_open_user(&app->session) < 0) {
    app->session = nullptr;
    why = "no session bus";
    return nullptr;
  }
  sd_bus_set_method_call_timeout(app->session, kCallTimeoutUs);
  const auto address = bus_address(app->session);
  if (!address) {
    why = "no accessibility bus";
    return nullptr;
  }
  if (sd_bus_new(&app->bus) < 0) {
    app->bus = nullptr;
    return nullptr;
  }
  if (sd_bus_set_address(app->bus, address->c_str()) < 0 || sd_bus_set_bus_client(app->bus, 1) < 0 ||
      sd_bus_start(app->bus) < 0) {
    why = "the accessibility bus does not answer";
    return nullptr;
  }
  sd_bus_set_method_call_timeout(app->bus, kCallTimeoutUs);
  // Without a registry nobody would find the application. The accessibility bus starts it on
  // first use, which may take a moment on a desktop that has had no client yet.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  sd_bus_message* started = nullptr;
  if (sd_bus_message* call = nullptr; sd_bus_message_new_method_call(app->bus, &call, "org.freedesktop.DBus",
                                                                      "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                                      "StartServiceByName") >= 0) {
    if (sd_bus_message_append(call, "su", kRegistry, 0U) >= 0) sd_bus_call(app->bus, call, kStartTimeoutUs, &error, &started);
    sd_bus_message_unref(call);
  }
  sd_bus_message_unref(started);
  sd_bus_error_free(&error);
  const char* owner = nullptr;
  const int r = sd_bus_call_method(app->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetNameOwner", &error, &reply, "s", kRegistry);
  if (r >= 0 && sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr) app->registry_owner = owner;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (app->registry_owner.empty()) {
    why = "no accessibility registry";
    return nullptr;
  }
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(app->bus, &unique) < 0 || unique == nullptr) return nullptr;
  app->unique = unique;

  App* raw = app.get();
  sd_bus_slot* slot = nullptr;
  const sd_bus_vtable* tables[] = {kAccessibleVtable, kApplicationVtable, kComponentVtable, kActionVtable,
                                   kTextVtable,       kEditableVtable,    kValueVtable};
  const char* names[] = {kAccessible, kApplication, kComponent, kAction, kText, kEditable, kValue};
  for (std::size_t i = 0; i < std::size(tables); ++i) {
    if (sd_bus_add_fallback_vtable(raw->bus, &slot, kPrefix, names[i], tables[i], find, raw) < 0) return nullptr;
    raw->slots.push_back(slot);
  }
  if (sd_bus_add_node_enumerator(raw->bus, &slot, kPrefix, enumerate, raw) >= 0) raw->slots.push_back(slot);
  if (sd_bus_add_object_vtable(raw->bus, &slot, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", kCacheVtable, raw) >= 0) {
    raw->slots.push_back(slot);
  }
  if (sd_bus_add_match(raw->session, &slot,
                       "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                       "path='/org/a11y/bus'",
                       enabled_changed, raw) >= 0) {
    raw->slots.push_back(slot);
  }
  raw->enabled = platform::a11y_status::toolkit_accessibility().value_or(false);
  if (raw->enabled) raw->embed();
  raw->wake = base::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!raw->wake) return nullptr;
  auto thread = base::try_spawn("kivra-a11y", [raw] { raw->run(); });
  if (!thread) return nullptr;
  raw->thread = std::move(*thread);
  return app;
}

std::mutex g_app_mutex;
std::weak_ptr<App> g_app;

class WindowRegistration final : public Registration {
 public:
  WindowRegistration(std::shared_ptr<App> app, int slot) : app_(std::move(app)), slot_(slot) {}
  ~WindowRegistration() override {
    {
      std::lock_guard lock(app_->mutex);
      app_->windows.erase(slot_);
      std::erase_if(app_->pending, [&](const auto& p) { return p.first == slot_; });
    }
    app_->poke();
    std::lock_guard guard(g_app_mutex);
    if (app_.use_count() == 1) {
      {
        std::lock_guard lock(app_->mutex);
        app_->stopping = true;
      }
      app_->poke();
      if (app_->thread.joinable()) app_->thread.join();
    }
  }
  void publish(Window window) override {
    {
      std::lock_guard lock(app_->mutex);
      app_->pending.emplace_back(slot_, std::make_shared<const Window>(std::move(window)));
    }
    app_->poke();
  }
  void focus(bool focused) override {
    {
      std::lock_guard lock(app_->mutex);
      app_->pending_focus.emplace_back(slot_, focused);
    }
    app_->poke();
  }

 private:
  std::shared_ptr<App> app_;
  int slot_;
};

}  // namespace

std::unique_ptr<Registration> add_window(const std::string& toolkit, const std::string& version, Handlers handlers,
                                         std::string* why) {
  std::shared_ptr<App> app;
  {
    std::lock_guard guard(g_app_mutex);
    app = g_app.lock();
    if (!app) {
      std::string cause = "the accessibility service could not be reached";
      app = start(toolkit, version, cause);
      if (!app) {
        if (why != nullptr) *why = std::move(cause);
        return nullptr;
      }
      g_app = app;
    }
  }
  std::lock_guard lock(app->mutex);
  const int slot = app->next_slot++;
  const bool activated = app->activated;
  auto& entry = app->windows[slot];
  entry.handlers = std::move(handlers);
  // A window added after a client asked is wanted at once.
  if (activated && entry.handlers.activated) entry.handlers.activated();
  return std::make_unique<WindowRegistration>(std::move(app), slot);
}

}  // namespace platform::atspi_server
