#pragma once
// Global shortcuts: key chords that reach an app while another application is in front. An app
// declares them with a handler over its state; `install` registers them through a backend (the
// X server's hot keys on Linux) with one engine per app on the installing thread, and every
// press becomes an update of the app state run on that thread through the app's update queue.
// Overlays and headless runs use a virtual engine that only records its shortcuts, pressed by
// scripted tooling through `trigger`.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivra/gpu/process_state.hpp"
#include "kivra/shortcuts/error.hpp"
#include "kivra/shortcuts/parse.hpp"

namespace kivra::states {
class States;
}
namespace kivra::el::tx {
class Tx;
}

namespace kivra::shortcuts {

// One registration; unique in the process and never reused.
using ShortcutId = std::uint32_t;

// Where a backend reports a press: the id and an optional text. Safe to call from any thread.
using Sink = std::shared_ptr<const std::function<void(ShortcutId, std::optional<std::string>)>>;

// The system's hot keys. Dropping a backend releases everything it registered.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::expected<void, ShortcutError> register_key(ShortcutId id, const parse::Shortcut& shortcut) = 0;
  virtual std::expected<void, ShortcutError> unregister_key(ShortcutId id) = 0;
};

// Makes the backend at the first system registration, with the engine's sink.
using BackendFactory = std::function<std::expected<std::unique_ptr<Backend>, ShortcutError>(Sink)>;

}  // namespace kivra::shortcuts

namespace kivra::shortcuts::service {

// Ids come from `NEXT_ID` and `NEXT_OWNER` (kivra/gpu/process_state.hpp); 4294967295 is never
// issued, and a registration finding it fails.

using Handler = std::shared_ptr<const std::function<void(states::States&, el::tx::Tx&)>>;
// An update of the app state, as the app's update queue runs it; answers whether to rebuild.
using Update = std::move_only_function<bool(states::States&, el::tx::Tx&)>;
// Queues an update for the app and wakes it, from any thread; false once the app is gone.
using Post = std::function<bool(Update)>;
using Waker = std::shared_ptr<const std::function<void()>>;

struct Engine;

// One per app, shared between threads: the operations waiting for the engine, the thread that
// owns it and the owning loop's waker, under one mutex.
struct Inner {
  explicit Inner(std::uint64_t owner_number) : owner(owner_number) {}
  std::mutex lock;
  std::vector<std::move_only_function<void(Engine&)>> queue;
  std::optional<std::thread::id> thread;
  Waker waker;
  const std::uint64_t owner;
};

struct Declaration {
  std::expected<parse::Shortcut, ShortcutError> shortcut;
  Handler handler;
};

struct Handlers {
  std::mutex lock;
  std::map<ShortcutId, Handler> map;
};

// The shortcut fields of an app's shared state.
struct AppShortcuts {
  AppShortcuts();
  std::shared_ptr<Inner> inner;
  std::shared_ptr<Handlers> handlers = std::make_shared<Handlers>();
  std::mutex declared_lock;
  std::vector<Declaration> declared;
  std::mutex errors_lock;
  std::vector<ShortcutError> errors;
  bool bare_keys = false;  // the modifier rule is not applied

  // Adds a declaration for the next `install`; a text that does not parse is reported there.
  void declare(std::string_view text, Handler handler);
  std::vector<ShortcutError> failures();
};

// One per app, living in the installing thread's engine table.
struct Engine {
  std::unique_ptr<Backend> backend;
  std::map<ShortcutId, parse::Shortcut> registered;
  Sink sink;
  bool is_virtual = false;
  BackendFactory make_backend;

  std::expected<void, ShortcutError> register_(ShortcutId id, const parse::Shortcut& shortcut);
  ~Engine();
};

// The app's handle on the service; dropping it ends the app's shortcuts.
class Guard {
 public:
  Guard(std::shared_ptr<Inner> inner, std::shared_ptr<Handlers> handlers);
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&&) = delete;
  ~Guard();
  // Runs the operations other threads queued for the engine; the app loop calls it every pass.
  void drain();
  const std::shared_ptr<Inner>& inner() const { return inner_; }

 private:
  std::shared_ptr<Inner> inner_;
  std::shared_ptr<Handlers> handlers_;
};

// Registers every declared shortcut on this thread's new engine, reporting each failure on
// standard error and in `errors`. The desktop run passes its wake function, a clear virtual flag
// and the system backend's factory; overlays and headless runs a set virtual flag.
Guard install(AppShortcuts& app, std::function<void()> waker, bool is_virtual, Post post, BackendFactory make_backend);

// Presses a registered shortcut as if the system had reported it; from any thread.
std::expected<void, ShortcutError> trigger(const std::shared_ptr<Inner>& inner, const parse::Shortcut& chord);

}  // namespace kivra::shortcuts::service
