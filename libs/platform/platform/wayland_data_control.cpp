#include "platform/wayland_data_control.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/loopback.hpp"
#include "base/thread.hpp"
#include "platform/desktop_session.hpp"
#include "wlr-data-control-unstable-v1-client.h"

namespace platform::wayland_data_control {
namespace {

constexpr const char* kTarget = "platform::wayland_data_control";
// How long a caller waits for the connection's thread, and a reader of this process's data gets
// to take it all.
constexpr auto kAnswerLimit = std::chrono::seconds(3);
constexpr auto kServeLimit = std::chrono::seconds(5);

base::Report unreachable(std::string why) {
  return std::move(base::Report("could not reach the Wayland clipboard").caused_by(std::move(why)));
}

// The data this process serves while its source holds the selection.
struct Source {
  zwlr_data_control_source_v1* proxy = nullptr;
  std::shared_ptr<const std::vector<Format>> formats;
};

// Writes `data` to a reader's descriptor on a thread of its own, so that a slow reader holds up
// neither the connection nor other readers. SIGPIPE is blocked on that thread: a reader that
// went away makes the write fail, and the signal pending on the thread ends with it.
void serve(base::Fd fd, std::shared_ptr<const std::vector<Format>> formats, const Format* format) {
  auto thread = base::try_spawn_unnamed([fd = std::move(fd), formats, format]() mutable {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const auto until = std::chrono::steady_clock::now() + kServeLimit;
    std::size_t at = 0;
    while (at < format->data.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{fd.get(), POLLOUT, 0};
      if (left.count() <= 0 || base::file::poll_restarting({&ready, 1}, static_cast<int>(left.count())) <= 0) break;
      const ssize_t wrote = ::write(fd.get(), format->data.data() + at, format->data.size() - at);
      if (wrote < 0 && errno != EAGAIN && errno != EINTR) break;
      if (wrote > 0) at += static_cast<std::size_t>(wrote);
    }
  });
  if (thread) {
    thread->detach();
  } else {
    BASE_WARN(kTarget, "could not start serving the clipboard", {"error", thread.error().alternate()});
  }
}

// Defined with the connection, whose source they serve.
void source_send(void* data, zwlr_data_control_source_v1* proxy, const char* mime_type, int32_t fd);
void source_cancelled(void* data, zwlr_data_control_source_v1* proxy);

constexpr zwlr_data_control_source_v1_listener kSourceListener{source_send, source_cancelled};

void offer_type(void* data, zwlr_data_control_offer_v1*, const char* mime_type) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(mime_type);
}

constexpr zwlr_data_control_offer_v1_listener kOfferListener{offer_type};

}  // namespace

struct Clipboard::Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  SendSeen on_send;

  // Owned by the connection's thread once it runs.
  std::map<zwlr_data_control_offer_v1*, std::unique_ptr<std::vector<std::string>>> offers;
  zwlr_data_control_offer_v1* selection = nullptr;
  std::int64_t changes = 0;
  std::unique_ptr<Source> source;
  bool finished = false;

  // Work for the connection's thread, which alone touches the Wayland objects.
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  bool broken = false;
  base::Fd wake;
  std::optional<std::jthread> thread;

  ~Connection() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    signal_wake();
    thread.reset();
    for (auto& [offer, types] : offers) zwlr_data_control_offer_v1_destroy(offer);
    if (source) zwlr_data_control_source_v1_destroy(source->proxy);
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  void signal_wake() {
    const std::uint64_t one = 1;
    if (wake) (void)!::write(wake.get(), &one, sizeof one);
  }

  void drop_offer(zwlr_data_control_offer_v1* offer) {
    if (!offer) return;
    offers.erase(offer);
    zwlr_data_control_offer_v1_destroy(offer);
  }

  // The thread's loop: Wayland's events as they come, and the tasks callers hand it.
  void run() {
    const int fd = wl_display_get_fd(display);
    while (true) {
      while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
      wl_display_flush(display);
      pollfd ready[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
      const int got = base::file::poll_restarting(ready, -1);
      if (got > 0 && (ready[0].revents & POLLIN)) {
        if (wl_display_read_events(display) < 0) break;
      } else {
        wl_display_cancel_read(display);
      }
      if (ready[0].revents & (POLLHUP | POLLERR)) break;
      if (ready[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake.get(), &count, sizeof count);
      }
      if (wl_display_dispatch_pending(display) < 0) break;
      std::deque<std::function<void()>> now;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        now.swap(tasks);
      }
      for (auto& task : now) task();
      if (wl_display_get_error(display) != 0) break;
    }
    BASE_WARN(kTarget, "the connection to the Wayland clipboard broke");
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(mutex);
      broken = true;
      left.swap(tasks);
    }
    // Each task answers its caller; run against a broken display it fails at once.
    for (auto& task : left) task();
  }

  // Runs `work` on the connection's thread and hands back its result, or fails when the thread
  // does not answer in time (a compositor that stopped answering).
  template <class T>
  base::Result<T> ask(std::function<base::Result<T>()> work) {
    struct Slot {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<base::Result<T>> result;
    };
    auto slot = std::make_shared<Slot>();
    {
      std::lock_guard lock(mutex);
      if (broken) return std::unexpected(unreachable("the connection to the compositor broke"));
      tasks.push_back([slot, work = std::move(work)] {
        auto result = work();
        std::lock_guard lock(slot->mutex);
        slot->result.emplace(std::move(result));
        slot->done.notify_all();
      });
    }
    signal_wake();
    std::unique_lock lock(slot->mutex);
    if (!slot->done.wait_for(lock, kAnswerLimit, [&] { return slot->result.has_value(); })) {
      return std::unexpected(unreachable("the compositor did not answer within 3 s"));
    }
    return std::move(*slot->result);
  }

  base::Result<void> roundtrip() {
    if (wl_display_roundtrip(display) < 0) return std::unexpected(unreachable("the connection to the compositor broke"));
    if (finished) return std::unexpected(unreachable("the compositor took the data device away"));
    return {};
  }
};

namespace {

void source_send(void* data, zwlr_data_control_source_v1* proxy, const char* mime_type, int32_t fd) {
  base::Fd owned(fd);
  const auto* connection = static_cast<Clipboard::Connection*>(data);
  // Closing the descriptor at once tells a reader of a type not served that there is nothing.
  if (!connection->source || connection->source->proxy != proxy) return;
  const std::string type(mime_type);
  const auto& formats = *connection->source->formats;
  const auto found = std::ranges::find_if(formats, [&](const Format& f) { return f.mime_type == type; });
  if (found == formats.end()) return;
  if (connection->on_send) connection->on_send(type);
  serve(std::move(owned), connection->source->formats, &*found);
}

void source_cancelled(void* data, zwlr_data_control_source_v1* proxy) {
  auto* connection = static_cast<Clipboard::Connection*>(data);
  if (connection->source && connection->source->proxy == proxy) {
    connection->source.reset();
  }
  zwlr_data_control_source_v1_destroy(proxy);
}

void device_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* connection = static_cast<Clipboard::Connection*>(data);
  auto types = std::make_unique<std::vector<std::string>>();
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, types.get());
  connection->offers.emplace(offer, std::move(types));
}

void device_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto* connection = static_cast<Clipboard::Connection*>(data);
  if (connection->selection != offer) connection->drop_offer(connection->selection);
  connection->selection = offer;
  ++connection->changes;
}

void device_finished(void* data, zwlr_data_control_device_v1*) {
  static_cast<Clipboard::Connection*>(data)->finished = true;
}

// The primary selection (version 2) is not bound; its offers are dropped should one come.
void device_primary_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<Clipboard::Connection*>(data)->drop_offer(offer);
}

constexpr zwlr_data_control_device_v1_listener kDeviceListener{device_data_offer, device_selection, device_finished,
                                                               device_primary_selection};

void registry_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* connection = static_cast<Clipboard::Connection*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !connection->seat) {
    connection->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !connection->manager) {
    connection->manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}

void registry_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener{registry_global, registry_global_remove};

// Reads one type's data to its end, its deadline or its cap; none when it missed either.
std::optional<std::vector<std::uint8_t>> read_type(int fd, std::chrono::steady_clock::time_point until,
                                                   std::size_t max_bytes) {
  std::vector<std::uint8_t> data;
  char buffer[65536];
  while (true) {
    auto got = base::loopback::read_some(fd, buffer, until);
    if (!got) return std::nullopt;
    if (*got == 0) return data;
    if (data.size() + *got > max_bytes) return std::nullopt;
    data.insert(data.end(), buffer, buffer + *got);
  }
}

}  // namespace

Clipboard::Clipboard(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Clipboard::~Clipboard() = default;

base::Result<std::shared_ptr<Clipboard>> Clipboard::open(SendSeen on_send) {
  const auto session = desktop_session::current();
  if (session.kind != desktop_session::Kind::wayland || session.wayland.empty()) {
    return std::unexpected(unreachable("this is not a Wayland session"));
  }
  auto c = std::make_unique<Connection>();
  c->on_send = std::move(on_send);
  c->display = wl_display_connect(session.wayland.c_str());
  if (!c->display) return std::unexpected(unreachable("no compositor answered at " + session.wayland));
  c->registry = wl_display_get_registry(c->display);
  wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
  if (wl_display_roundtrip(c->display) < 0) return std::unexpected(unreachable("the compositor hung up"));
  if (!c->manager) return std::unexpected(unreachable("the compositor offers no zwlr_data_control_manager_v1"));
  if (!c->seat) return std::unexpected(unreachable("the compositor offers no seat"));
  c->device = zwlr_data_control_manager_v1_get_data_device(c->manager, c->seat);
  zwlr_data_control_device_v1_add_listener(c->device, &kDeviceListener, c.get());
  // The first selection event comes on binding: the count starts from what is there.
  if (auto ready = c->roundtrip(); !ready) return std::unexpected(std::move(ready).error());
  c->changes = 0;
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return std::unexpected(unreachable(std::strerror(errno)));
  c->wake = base::Fd(wake);
  Connection* raw = c.get();
  auto thread = base::try_spawn("wl-clipboard", [raw] { raw->run(); });
  if (!thread) return std::unexpected(unreachable(thread.error().alternate()));
  c->thread.emplace(std::move(*thread));
  return std::shared_ptr<Clipboard>(new Clipboard(std::move(c)));
}

base::Result<std::int64_t> Clipboard::change_count() {
  Connection* c = connection_.get();
  return c->ask<std::int64_t>([c]() -> base::Result<std::int64_t> {
    BASE_TRY(c->roundtrip());
    return c->changes;
  });
}

base::Result<Selection> Clipboard::read(ReadLimits limits) {
  struct Pending {
    std::string type;
    base::Fd fd;
  };
  Connection* c = connection_.get();
  // The requests go out on the connection's thread; the data is read here, so that the thread
  // stays free to serve this process's own data when it holds the selection.
  auto pending = BASE_TRY(c->ask<std::vector<Pending>>([c]() -> base::Result<std::vector<Pending>> {
    BASE_TRY(c->roundtrip());
    std::vector<Pending> out;
    if (!c->selection) return out;
    for (const auto& type : *c->offers.at(c->selection)) {
      int ends[2];
      // A socket pair: its reads wait with a deadline like any socket's.
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return std::unexpected(unreachable(std::strerror(errno)));
      }
      base::Fd theirs(ends[1]);
      zwlr_data_control_offer_v1_receive(c->selection, type.c_str(), theirs.get());
      out.push_back({type, base::Fd(ends[0])});
    }
    // The descriptors are sent with the flush; ours close after it.
    wl_display_flush(c->display);
    return out;
  }));
  Selection selection;
  selection.owned = !pending.empty();
  const auto start = std::chrono::steady_clock::now();
  for (auto& [type, fd] : pending) {
    const auto until = std::min(std::chrono::steady_clock::now() + limits.per_type, start + limits.total);
    if (auto data = read_type(fd.get(), until, limits.max_bytes)) {
      selection.formats.push_back({type, std::move(*data)});
    } else {
      selection.refused.push_back(type);
    }
  }
  return selection;
}

base::Result<void> Clipboard::own(std::vector<Format> formats) {
  Connection* c = connection_.get();
  auto shared = std::make_shared<const std::vector<Format>>(std::move(formats));
  return c->ask<void>([c, shared]() -> base::Result<void> {
    // The old source goes once the new selection stands, so that the selection is never empty
    // between the two.
    auto old = std::exchange(c->source, nullptr);
    if (shared->empty()) {
      zwlr_data_control_device_v1_set_selection(c->device, nullptr);
    } else {
      auto source = std::make_unique<Source>();
      source->proxy = zwlr_data_control_manager_v1_create_data_source(c->manager);
      source->formats = shared;
      zwlr_data_control_source_v1_add_listener(source->proxy, &kSourceListener, c);
      for (const auto& format : *shared) zwlr_data_control_source_v1_offer(source->proxy, format.mime_type.c_str());
      zwlr_data_control_device_v1_set_selection(c->device, source->proxy);
      c->source = std::move(source);
    }
    if (old) zwlr_data_control_source_v1_destroy(old->proxy);
    return c->roundtrip();
  });
}

}  // namespace platform::wayland_data_control
