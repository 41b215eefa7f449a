#include "platform/wayland_toplevels.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/desktop_session.hpp"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace platform::wayland_toplevels {

namespace {

struct OutputEntry {
  wl_output* output = nullptr;
  std::uint32_t name = 0;
  OutputPlace place;
  bool removed = false;
};

struct Toplevel {
  Window shown;  // as of the last done, its outputs filled in when asked for
  std::vector<std::uint32_t> shown_outputs;  // the outputs' registry names
  // What came since the last done, which makes it count.
  Window pending;
  std::vector<std::uint32_t> pending_outputs;
};

}  // namespace

struct Toplevels::Connection {
  std::mutex mutex;  // one caller at a time on the connection
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  // Each entry keeps its address: the output's listener holds it.
  std::vector<std::unique_ptr<OutputEntry>> outputs;
  std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> windows;
  // The handles in the order the compositor announced them.
  std::vector<zwlr_foreign_toplevel_handle_v1*> order;
  std::uint32_t last_id = 0;

  ~Connection() {
    // Stopped, the list sends what it still had and then `finished`, which frees the manager;
    // the handles it made up to then are freed after.
    if (manager) {
      zwlr_foreign_toplevel_manager_v1_stop(manager);
      if (display) wl_display_roundtrip(display);
      if (manager) zwlr_foreign_toplevel_manager_v1_destroy(manager);
    }
    for (auto& [handle, window] : windows) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    for (auto& entry : outputs) wl_output_destroy(entry->output);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  bool roundtrip() { return wl_display_roundtrip(display) >= 0; }
};

namespace {

using Connection = Toplevels::Connection;

Connection& connection_of(void* data) { return *static_cast<Connection*>(data); }

void output_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                     const char*, int32_t) {
  auto* entry = static_cast<OutputEntry*>(data);
  entry->place.x = x;
  entry->place.y = y;
}
void output_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* entry = static_cast<OutputEntry*>(data);
  entry->place.width = width;
  entry->place.height = height;
}
void output_done(void*, wl_output*) {}
void output_scale(void*, wl_output*, int32_t) {}
void output_name(void* data, wl_output*, const char* name) { static_cast<OutputEntry*>(data)->place.name = name; }
void output_description(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener{output_geometry, output_mode, output_done, output_scale, output_name,
                                         output_description};

Window& pending_of(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  return connection_of(data).windows[handle].pending;
}

void toplevel_title(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title) {
  pending_of(data, handle).title = title;
}
void toplevel_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
  pending_of(data, handle).app_id = app_id;
}
// The outputs are kept by their registry names: their places are read when the list is asked
// for, so that an output's later geometry counts.
std::uint32_t name_of(wl_output* output) {
  const auto* entry = output ? static_cast<const OutputEntry*>(wl_output_get_user_data(output)) : nullptr;
  return entry ? entry->name : 0;
}
// They count at once, not at the next done: a compositor tells a window's outputs to a client that
// binds an output late (wlroots) with a done it sends only after its next idle turn.
void toplevel_output_enter(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_output* output) {
  Toplevel& window = connection_of(data).windows[handle];
  const std::uint32_t name = name_of(output);
  for (auto* outputs : {&window.pending_outputs, &window.shown_outputs}) {
    if (name != 0 && std::find(outputs->begin(), outputs->end(), name) == outputs->end()) outputs->push_back(name);
  }
}
void toplevel_output_leave(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_output* output) {
  Toplevel& window = connection_of(data).windows[handle];
  std::erase(window.pending_outputs, name_of(output));
  std::erase(window.shown_outputs, name_of(output));
}
void toplevel_state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
  Window& window = pending_of(data, handle);
  window.activated = false;
  window.minimized = false;
  const auto* values = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
    window.activated = window.activated || values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    window.minimized = window.minimized || values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED;
  }
}
void toplevel_done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  Toplevel& window = connection_of(data).windows[handle];
  window.shown = window.pending;
  window.shown_outputs = window.pending_outputs;
}
void toplevel_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  auto& c = connection_of(data);
  c.windows.erase(handle);
  std::erase(c.order, handle);
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
}
void toplevel_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

constexpr zwlr_foreign_toplevel_handle_v1_listener kToplevelListener{
    toplevel_title, toplevel_app_id, toplevel_output_enter, toplevel_output_leave, toplevel_state,
    toplevel_done,  toplevel_closed, toplevel_parent};

void manager_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  auto& c = connection_of(data);
  Toplevel& window = c.windows[handle];
  window.pending.id = window.shown.id = ++c.last_id;
  c.order.push_back(handle);
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, &c);
}
// The compositor drops the manager once it says so; the client frees its side.
void manager_finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
  connection_of(data).manager = nullptr;
  zwlr_foreign_toplevel_manager_v1_destroy(manager);
}

constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{manager_toplevel, manager_finished};

void registry_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto& c = connection_of(data);
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto& entry = *c.outputs.emplace_back(std::make_unique<OutputEntry>());
    entry.name = name;
    entry.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4U)));
    wl_output_add_listener(entry.output, &kOutputListener, &entry);
  } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !c.manager) {
    c.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3U)));
    zwlr_foreign_toplevel_manager_v1_add_listener(c.manager, &kManagerListener, &c);
  }
}
void registry_global_remove(void* data, wl_registry*, uint32_t name) {
  for (auto& entry : connection_of(data).outputs) {
    if (entry->name == name) entry->removed = true;
  }
}
constexpr wl_registry_listener kRegistryListener{registry_global, registry_global_remove};

// The window with its outputs' places filled in from their entries; a removed output is left out.
Window resolved(const Toplevel& window, const Connection& c) {
  Window out = window.shown;
  out.outputs.clear();
  for (const std::uint32_t name : window.shown_outputs) {
    for (const auto& entry : c.outputs) {
      if (entry->name == name && !entry->removed) out.outputs.push_back(entry->place);
    }
  }
  return out;
}

}  // namespace

Toplevels::Toplevels(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Toplevels::~Toplevels() = default;

std::shared_ptr<Toplevels> Toplevels::shared() {
  // Kept while held, per compositor: a test's next desktop is another one.
  static std::mutex lock;
  static std::weak_ptr<Toplevels> cell;
  static std::string on;
  const auto session = desktop_session::current();
  if (session.kind != desktop_session::Kind::wayland || session.wayland.empty()) return nullptr;
  std::lock_guard guard(lock);
  if (auto held = cell.lock(); held && on == session.wayland) return held;
  auto c = std::make_unique<Connection>();
  c->display = wl_display_connect(session.wayland.c_str());
  if (!c->display) return nullptr;
  c->registry = wl_display_get_registry(c->display);
  wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
  // The globals, then what they announce: the outputs' places and the windows of the list.
  if (!c->roundtrip() || !c->roundtrip() || !c->manager) return nullptr;
  auto made = std::shared_ptr<Toplevels>(new Toplevels(std::move(c)));
  cell = made;
  on = session.wayland;
  return made;
}

std::optional<std::vector<Window>> Toplevels::windows() {
  Connection& c = *connection_;
  std::lock_guard guard(c.mutex);
  const std::size_t outputs_before = c.outputs.size();
  if (!c.manager || !c.roundtrip()) return std::nullopt;
  // An output announced meanwhile is bound only now: the compositor names it in the windows'
  // output events after the bind, which a second roundtrip reads.
  if (c.outputs.size() != outputs_before && !c.roundtrip()) return std::nullopt;
  std::vector<Window> out;
  for (auto* handle : c.order) out.push_back(resolved(c.windows[handle], c));
  return out;
}

std::optional<Window> Toplevels::active() {
  auto list = windows();
  if (!list) return std::nullopt;
  for (auto& window : *list) {
    if (window.activated) return std::move(window);
  }
  return std::nullopt;
}

}  // namespace platform::wayland_toplevels
