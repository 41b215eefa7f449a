#include "platform/wayland_layer.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/thread.hpp"

#include "platform/desktop_session.hpp"
// The generated C names an argument `namespace`, a keyword here.
#define namespace namespace_
#include "wlr-layer-shell-unstable-v1-client.h"
#undef namespace

namespace platform::wayland {

namespace {
// How long the first configure of a new surface may take before the surface is given up.
constexpr int kConfigureWaitMs = 5000;
constexpr std::uint32_t kButtonLeft = 0x110;  // BTN_LEFT of linux/input-event-codes.h
}  // namespace

struct OutputEntry {
  wl_output* output = nullptr;
  std::uint32_t name = 0;
  Output seen;
};

struct LayerSurface::State {
  std::shared_ptr<LayerShell> shell;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  bool configured = false;
  bool closed = false;
  // Set by an unmap until the compositor has answered a sync sent behind it: a configure that
  // arrives meanwhile was sent for the surface before the compositor saw the unmap, which forgot
  // its serial, so acknowledging it would be a protocol error that ends the connection.
  wl_callback* unmap_sync = nullptr;
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  std::optional<std::optional<std::vector<Rect>>> region;  // as last given to the compositor
  std::vector<PointerEvent> pointer;
  // Sends the layer state: an unmapped surface forgets it, and takes it again before it maps.
  void send() const;
  ~State();
};

struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  zwlr_layer_shell_v1* layer_shell = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  std::vector<OutputEntry> outputs;
  bool foreign_toplevels = false;
  // The surface the pointer is over, of ours; its events queue there.
  wl_surface* pointer_surface = nullptr;
  double pointer_x = 0;
  double pointer_y = 0;

  ~Connection() {
    if (pointer != nullptr) wl_pointer_destroy(pointer);
    if (seat != nullptr) wl_seat_destroy(seat);
    for (auto& entry : outputs) wl_output_destroy(entry.output);
    if (layer_shell != nullptr) zwlr_layer_shell_v1_destroy(layer_shell);
    if (compositor != nullptr) wl_compositor_destroy(compositor);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  void queue(PointerEvent::Kind kind) {
    if (pointer_surface == nullptr) return;
    auto* state = static_cast<LayerSurface::State*>(wl_surface_get_user_data(pointer_surface));
    if (state != nullptr) state->pointer.push_back({kind, pointer_x, pointer_y});
  }
};

namespace {

Connection& connection_of(void* data) { return *static_cast<Connection*>(data); }

void output_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                     const char*, int32_t) {
  auto* entry = static_cast<OutputEntry*>(data);
  entry->seen.x = x;
  entry->seen.y = y;
}
void output_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  auto* entry = static_cast<OutputEntry*>(data);
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  entry->seen.width = width;
  entry->seen.height = height;
}
void output_done(void*, wl_output*) {}
void output_scale(void* data, wl_output*, int32_t factor) { static_cast<OutputEntry*>(data)->seen.scale = factor; }
void output_name(void* data, wl_output*, const char* name) { static_cast<OutputEntry*>(data)->seen.name = name; }
void output_description(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener{output_geometry, output_mode, output_done, output_scale, output_name,
                                         output_description};

void pointer_enter(void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
  auto& c = connection_of(data);
  c.pointer_surface = surface;
  c.pointer_x = wl_fixed_to_double(x);
  c.pointer_y = wl_fixed_to_double(y);
  c.queue(PointerEvent::Kind::enter);
}
void pointer_leave(void* data, wl_pointer*, uint32_t, wl_surface*) {
  auto& c = connection_of(data);
  c.queue(PointerEvent::Kind::leave);
  c.pointer_surface = nullptr;
}
void pointer_motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  auto& c = connection_of(data);
  c.pointer_x = wl_fixed_to_double(x);
  c.pointer_y = wl_fixed_to_double(y);
  c.queue(PointerEvent::Kind::motion);
}
void pointer_button(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  if (button != kButtonLeft) return;
  connection_of(data).queue(state == WL_POINTER_BUTTON_STATE_PRESSED ? PointerEvent::Kind::press
                                                                     : PointerEvent::Kind::release);
}
void pointer_axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void pointer_frame(void*, wl_pointer*) {}
void pointer_axis_source(void*, wl_pointer*, uint32_t) {}
void pointer_axis_stop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointer_axis_discrete(void*, wl_pointer*, uint32_t, int32_t) {}
void pointer_axis_value120(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointerListener{pointer_enter,         pointer_leave,        pointer_motion,
                                           pointer_button,        pointer_axis,         pointer_frame,
                                           pointer_axis_source,   pointer_axis_stop,    pointer_axis_discrete,
                                           pointer_axis_value120};

void seat_capabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  auto& c = connection_of(data);
  const bool has = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (has && c.pointer == nullptr) {
    c.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(c.pointer, &kPointerListener, &c);
  } else if (!has && c.pointer != nullptr) {
    wl_pointer_destroy(c.pointer);
    c.pointer = nullptr;
    c.pointer_surface = nullptr;
  }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener{seat_capabilities, seat_name};

void registry_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto& c = connection_of(data);
  const std::string_view which(interface);
  if (which == wl_compositor_interface.name && c.compositor == nullptr) {
    c.compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4U)));
  } else if (which == zwlr_layer_shell_v1_interface.name && c.layer_shell == nullptr) {
    c.layer_shell = static_cast<zwlr_layer_shell_v1*>(
        wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, std::min(version, 3U)));
  } else if (which == wl_seat_interface.name && c.seat == nullptr) {
    c.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5U)));
    wl_seat_add_listener(c.seat, &kSeatListener, &c);
  } else if (which == wl_output_interface.name) {
    // The entries keep their address: the listener holds it. Reserved ahead, as outputs are few.
    if (c.outputs.capacity() == c.outputs.size()) return;
    auto& entry = c.outputs.emplace_back();
    entry.name = name;
    entry.seen.name = "output " + std::to_string(name);
    // Version 4 says the output's name, which the foreign-toplevel list's outputs are matched by.
    entry.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4U)));
    wl_output_add_listener(entry.output, &kOutputListener, &entry);
  } else if (which == "zwlr_foreign_toplevel_manager_v1") {
    c.foreign_toplevels = true;
  }
}
void registry_global_remove(void* data, wl_registry*, uint32_t name) {
  auto& c = connection_of(data);
  // A removed output keeps its slot (the listeners hold the entries' addresses), emptied.
  for (auto& entry : c.outputs) {
    if (entry.name == name) entry.seen.width = entry.seen.height = 0;
  }
}
const wl_registry_listener kRegistryListener{registry_global, registry_global_remove};

void layer_configure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width, uint32_t height) {
  auto* state = static_cast<LayerSurface::State*>(data);
  if (state->unmap_sync != nullptr) return;
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  state->configured = true;
  if (width > 0) state->width = static_cast<int>(width);
  if (height > 0) state->height = static_cast<int>(height);
}
void layer_closed(void* data, zwlr_layer_surface_v1*) { static_cast<LayerSurface::State*>(data)->closed = true; }
const zwlr_layer_surface_v1_listener kLayerListener{layer_configure, layer_closed};

void unmap_synced(void* data, wl_callback* callback, uint32_t) {
  auto* state = static_cast<LayerSurface::State*>(data);
  wl_callback_destroy(callback);
  if (state->unmap_sync == callback) state->unmap_sync = nullptr;
}
const wl_callback_listener kUnmapSyncListener{unmap_synced};

}  // namespace

// The thread that waits on the compositor's socket for the watches. It only polls: the reading
// stays with the loop's `dispatch`, as the client library wants one reader at a time per queue.
struct LayerShell::Watcher {
  std::mutex mutex;
  std::condition_variable dispatched_cv;
  std::map<std::uint64_t, std::function<void()>> wakes;
  std::uint64_t next_id = 0;
  std::uint64_t dispatches = 0;
  bool stopping = false;
  base::Fd stop{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::jthread thread;

  void run(int display_fd) {
    for (;;) {
      pollfd fds[2] = {{display_fd, POLLIN, 0}, {stop.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::unique_lock lock(mutex);
      if (stopping || (fds[1].revents & POLLIN) != 0) return;
      // A broken connection stays readable: the loop's next dispatch finds it broken.
      const std::uint64_t seen = dispatches;
      std::vector<std::function<void()>> calls;
      for (const auto& [id, wake] : wakes) calls.push_back(wake);
      lock.unlock();
      for (const auto& wake : calls) wake();
      lock.lock();
      dispatched_cv.wait(lock, [&] { return stopping || dispatches != seen; });
      if (stopping) return;
    }
  }
  ~Watcher() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    dispatched_cv.notify_all();
    if (stop) {
      const std::uint64_t one = 1;
      (void)!::write(stop.get(), &one, sizeof one);
    }
    if (thread.joinable()) thread.join();
  }
};

LayerShell::LayerShell(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
LayerShell::~LayerShell() = default;

std::shared_ptr<void> LayerShell::watch(std::function<void()> wake) {
  if (!watcher_) {
    watcher_ = std::make_shared<Watcher>();
    if (!watcher_->stop) return nullptr;
    const int fd = wl_display_get_fd(connection_->display);
    watcher_->thread = base::spawn("wayland-watch", [watcher = watcher_.get(), fd] { watcher->run(fd); });
  }
  std::uint64_t id = 0;
  {
    std::lock_guard lock(watcher_->mutex);
    id = watcher_->next_id++;
    watcher_->wakes.emplace(id, std::move(wake));
  }
  // The watch ends with the last holder of its token.
  struct Token {
    std::weak_ptr<Watcher> watcher;
    std::uint64_t id = 0;
    ~Token() {
      if (auto w = watcher.lock()) {
        std::lock_guard lock(w->mutex);
        w->wakes.erase(id);
      }
    }
  };
  auto token = std::make_shared<Token>();
  token->watcher = watcher_;
  token->id = id;
  return token;
}

std::shared_ptr<LayerShell> LayerShell::connect() {
  const auto session = desktop_session::current();
  if (session.kind != desktop_session::Kind::wayland || session.wayland.empty()) return nullptr;
  auto c = std::make_unique<Connection>();
  c->display = wl_display_connect(session.wayland.c_str());
  if (c->display == nullptr) return nullptr;
  c->outputs.reserve(16);
  c->registry = wl_display_get_registry(c->display);
  wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
  // The globals, then what the bound ones announce (outputs' modes, the seat's capabilities).
  if (wl_display_roundtrip(c->display) < 0 || wl_display_roundtrip(c->display) < 0) return nullptr;
  if (c->compositor == nullptr || c->layer_shell == nullptr) return nullptr;
  return std::shared_ptr<LayerShell>(new LayerShell(std::move(c)));
}

void* LayerShell::display() const { return connection_->display; }

std::vector<Output> LayerShell::outputs() const {
  std::vector<Output> list;
  for (const auto& entry : connection_->outputs) {
    if (entry.seen.width > 0 && entry.seen.height > 0) list.push_back(entry.seen);
  }
  return list;
}

bool LayerShell::foreign_toplevels() const { return connection_->foreign_toplevels; }

bool LayerShell::dispatch() {
  wl_display* display = connection_->display;
  if (wl_display_dispatch_pending(display) < 0) return false;
  // The read is prepared first, so that the GPU's own queue on this display is never starved.
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  pollfd fd{wl_display_get_fd(display), POLLIN, 0};
  if (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  const bool whole = wl_display_dispatch_pending(display) >= 0;
  if (watcher_) {
    {
      std::lock_guard lock(watcher_->mutex);
      ++watcher_->dispatches;
    }
    watcher_->dispatched_cv.notify_all();
  }
  return whole;
}

bool LayerShell::roundtrip() { return wl_display_roundtrip(connection_->display) >= 0; }

LayerSurface::State::~State() {
  if (unmap_sync != nullptr) wl_callback_destroy(unmap_sync);
  if (surface != nullptr) wl_surface_set_user_data(surface, nullptr);
  if (shell && shell->connection_->pointer_surface == surface) shell->connection_->pointer_surface = nullptr;
  if (layer != nullptr) zwlr_layer_surface_v1_destroy(layer);
  if (surface != nullptr) wl_surface_destroy(surface);
  if (shell) wl_display_flush(shell->connection_->display);
}

LayerSurface::LayerSurface(std::unique_ptr<State> state) : state_(std::move(state)) {}
LayerSurface::LayerSurface(LayerSurface&&) noexcept = default;
LayerSurface& LayerSurface::operator=(LayerSurface&&) noexcept = default;
LayerSurface::~LayerSurface() = default;

std::optional<LayerSurface> LayerSurface::create(std::shared_ptr<LayerShell> shell, const std::string& name,
                                                 std::optional<std::size_t> output, int width, int height) {
  if (!shell) return std::nullopt;
  Connection& c = *shell->connection_;
  auto state = std::make_unique<State>();
  state->shell = shell;
  state->surface = wl_compositor_create_surface(c.compositor);
  if (state->surface == nullptr) return std::nullopt;
  wl_surface_set_user_data(state->surface, state.get());
  // The index counts the outputs `outputs()` lists: a removed one keeps its entry, emptied.
  wl_output* on = nullptr;
  std::size_t listed = 0;
  for (auto& entry : c.outputs) {
    if (entry.seen.width <= 0 || entry.seen.height <= 0) continue;
    if (output && listed++ == *output) on = entry.output;
  }
  state->layer = zwlr_layer_shell_v1_get_layer_surface(c.layer_shell, state->surface, on,
                                                       ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, name.c_str());
  zwlr_layer_surface_v1_add_listener(state->layer, &kLayerListener, state.get());
  LayerSurface made(std::move(state));
  made.place(0, 0, width, height);
  if (!made.ready_to_map()) return std::nullopt;
  return made;
}

void LayerSurface::unmap() {
  State& s = *state_;
  wl_surface_attach(s.surface, nullptr, 0, 0);
  wl_surface_commit(s.surface);
  if (s.unmap_sync != nullptr) wl_callback_destroy(s.unmap_sync);
  s.unmap_sync = wl_display_sync(s.shell->connection_->display);
  wl_callback_add_listener(s.unmap_sync, &kUnmapSyncListener, &s);
  wl_display_flush(s.shell->connection_->display);
  // Unmapped, the layer surface is as it was when made (its size, anchor and margins forgotten):
  // it must be set up and configured again before a buffer.
  s.configured = false;
}

bool LayerSurface::ready_to_map() {
  State& s = *state_;
  if (s.configured) return !s.closed;
  // The configures sent before the compositor saw the last unmap are passed over first.
  for (int waited = 0; s.unmap_sync != nullptr && !s.closed && waited < kConfigureWaitMs; waited += 50) {
    if (!s.shell->dispatch()) return false;
    if (s.unmap_sync == nullptr) break;
    pollfd ready{wl_display_get_fd(s.shell->connection_->display), POLLIN, 0};
    (void)::poll(&ready, 1, 50);
  }
  if (s.unmap_sync != nullptr) return false;
  s.send();
  // The commit carries no buffer; the compositor answers with a configure, which must be
  // acknowledged before the GPU attaches one.
  wl_surface_commit(s.surface);
  const int fd = wl_display_get_fd(s.shell->connection_->display);
  for (int waited = 0; !s.configured && !s.closed && waited < kConfigureWaitMs; waited += 50) {
    if (!s.shell->dispatch()) return false;
    if (s.configured) break;
    pollfd ready{fd, POLLIN, 0};
    (void)::poll(&ready, 1, 50);
  }
  return s.configured && !s.closed;
}

void* LayerSurface::surface() const { return state_->surface; }

void LayerSurface::place(int left, int top, int width, int height) {
  State& s = *state_;
  s.left = left;
  s.top = top;
  s.width = std::max(1, width);
  s.height = std::max(1, height);
  s.send();
}

void LayerSurface::State::send() const {
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  // The overlay floats over panels too: it neither reserves space nor moves for another's.
  zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
  // Anchored to the top left corner, the margins place the surface anywhere on its output.
  zwlr_layer_surface_v1_set_anchor(layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
  zwlr_layer_surface_v1_set_margin(layer, top, 0, 0, left);
  zwlr_layer_surface_v1_set_size(layer, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

void LayerSurface::set_input_region(const std::optional<std::vector<Rect>>& region) {
  State& s = *state_;
  if (s.region && *s.region == region) return;
  s.region = region;
  if (!region) {
    wl_surface_set_input_region(s.surface, nullptr);
    return;
  }
  wl_region* area = wl_compositor_create_region(s.shell->connection_->compositor);
  for (const Rect& r : *region) {
    if (r.width > 0 && r.height > 0) wl_region_add(area, r.x, r.y, r.width, r.height);
  }
  wl_surface_set_input_region(s.surface, area);
  wl_region_destroy(area);
}

void LayerSurface::set_buffer_scale(int scale) {
  // wl_surface has the request from version 3; an older compositor knows no scale but 1.
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(state_->surface)) < 3) return;
  wl_surface_set_buffer_scale(state_->surface, std::max(1, scale));
}

void LayerSurface::commit() {
  // An unmapped layer surface's commit is a request to map: it carries the layer state again.
  if (!state_->configured) state_->send();
  wl_surface_commit(state_->surface);
  wl_display_flush(state_->shell->connection_->display);
}

bool LayerSurface::closed() const { return state_->closed; }

std::pair<int, int> LayerSurface::configured_size() const { return {state_->width, state_->height}; }

std::vector<PointerEvent> LayerSurface::take_pointer_events() { return std::exchange(state_->pointer, {}); }

}  // namespace platform::wayland
