#include "kivra/shortcuts/service.hpp"

#include <cstdio>
#include <future>
#include <limits>
#include <utility>

#include "base/panic.hpp"
#include "kivra/el/tx.hpp"

namespace kivra::shortcuts::service {

std::atomic<std::uint32_t> NEXT_ID{1};
std::atomic<std::uint64_t> NEXT_OWNER{1};

namespace {

using Result = std::expected<void, ShortcutError>;

Result not_running() { return std::unexpected(ShortcutError{ShortcutError::Kind::app_not_running, {}}); }

// Every shortcut any engine of the process registered with the system.
struct Registry {
  std::mutex lock;
  std::vector<std::pair<ShortcutId, parse::Shortcut>> entries;
};
Registry& registry() {
  static Registry r;
  return r;
}

// This thread's engines by owner number; an engine is borrowed for one operation at a time.
struct Cell {
  std::unique_ptr<Engine> engine;
  bool borrowed = false;
};
thread_local std::map<std::uint64_t, Cell> ENGINES;

Result borrow(std::uint64_t owner, const std::function<Result(Engine&)>& op) {
  const auto found = ENGINES.find(owner);
  if (found == ENGINES.end()) return not_running();
  Cell& cell = found->second;
  if (cell.borrowed) base::fatal("a shortcut operation re-entered its own engine");
  cell.borrowed = true;
  Result r = op(*cell.engine);
  cell.borrowed = false;
  return r;
}

// Runs `op` on the engine: at once on the owning thread, else queued for it while this thread
// waits for the answer.
Result on_engine(const std::shared_ptr<Inner>& inner, std::function<Result(Engine&)> op) {
  std::unique_lock lock(inner->lock);
  if (!inner->thread) return not_running();
  if (*inner->thread == std::this_thread::get_id()) {
    Waker waker = inner->waker;
    lock.unlock();
    if (ENGINES.find(inner->owner) == ENGINES.end()) return not_running();
    Result r = borrow(inner->owner, op);
    if (waker) (*waker)();
    return r;
  }
  std::promise<Result> reply;
  std::future<Result> answer = reply.get_future();
  inner->queue.emplace_back([op = std::move(op), reply = std::move(reply)](Engine& engine) mutable {
    reply.set_value(op(engine));
  });
  Waker waker = inner->waker;
  lock.unlock();
  if (waker) (*waker)();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The operation was dropped unrun: the app's guard went first.
    return not_running();
  }
}

std::optional<ShortcutId> next_id() {
  std::uint32_t n = NEXT_ID.load();
  while (n != std::numeric_limits<std::uint32_t>::max()) {
    if (NEXT_ID.compare_exchange_weak(n, n + 1)) return n;
  }
  return std::nullopt;
}

void report(AppShortcuts& app, ShortcutError error) {
  std::fprintf(stderr, "kivra: %s\n", error.text().c_str());
  std::fflush(stderr);
  std::lock_guard lock(app.errors_lock);
  app.errors.push_back(std::move(error));
}

}  // namespace

AppShortcuts::AppShortcuts() : inner(std::make_shared<Inner>(NEXT_OWNER.fetch_add(1))) {}

void AppShortcuts::declare(std::string_view text, Handler handler) {
  std::lock_guard lock(declared_lock);
  declared.push_back(Declaration{parse::Shortcut::from_str(text), std::move(handler)});
}

std::vector<ShortcutError> AppShortcuts::failures() {
  std::lock_guard lock(errors_lock);
  return errors;
}

std::expected<void, ShortcutError> Engine::register_(ShortcutId id, const parse::Shortcut& shortcut) {
  const auto taken = [&](const auto& entries) {
    for (const auto& [_, s] : entries) {
      if (s == shortcut) return true;
    }
    return false;
  };
  if (taken(registered)) return std::unexpected(ShortcutError{ShortcutError::Kind::already_registered, {}});
  if (is_virtual) {
    registered.emplace(id, shortcut);
    return {};
  }
  {
    std::lock_guard lock(registry().lock);
    if (taken(registry().entries)) return std::unexpected(ShortcutError{ShortcutError::Kind::already_registered, {}});
  }
  if (!backend) {
    if (!make_backend) return std::unexpected(ShortcutError{ShortcutError::Kind::unsupported, {}});
    auto made = make_backend(sink);
    if (!made) return std::unexpected(made.error());
    backend = std::move(*made);
  }
  if (auto r = backend->register_key(id, shortcut); !r) {
    // A first registration that fails leaves nothing installed in the system.
    if (registered.empty()) backend.reset();
    return r;
  }
  {
    std::lock_guard lock(registry().lock);
    registry().entries.emplace_back(id, shortcut);
  }
  registered.emplace(id, shortcut);
  return {};
}

Engine::~Engine() {
  backend.reset();
  std::lock_guard lock(registry().lock);
  std::erase_if(registry().entries, [&](const auto& entry) { return registered.contains(entry.first); });
  registered.clear();
}

Guard::Guard(std::shared_ptr<Inner> inner, std::shared_ptr<Handlers> handlers)
    : inner_(std::move(inner)), handlers_(std::move(handlers)) {}

Guard::Guard(Guard&& other) noexcept : inner_(std::move(other.inner_)), handlers_(std::move(other.handlers_)) {}

Guard::~Guard() {
  if (!inner_) return;
  std::vector<std::move_only_function<void(Engine&)>> dropped;
  {
    std::lock_guard lock(inner_->lock);
    dropped = std::exchange(inner_->queue, {});
    inner_->thread.reset();
    inner_->waker.reset();
  }
  // Dropping the operations unrun closes their replies: their callers get "not running".
  dropped.clear();
  const auto found = ENGINES.find(inner_->owner);
  if (found != ENGINES.end()) {
    if (found->second.borrowed) base::fatal("a shortcut guard was dropped while its engine was in use");
    std::unique_ptr<Engine> engine = std::move(found->second.engine);
    ENGINES.erase(found);
    engine.reset();
  }
  std::lock_guard lock(handlers_->lock);
  handlers_->map.clear();
}

void Guard::drain() {
  std::vector<std::move_only_function<void(Engine&)>> ops;
  {
    std::lock_guard lock(inner_->lock);
    ops = std::exchange(inner_->queue, {});
  }
  if (ops.empty() || ENGINES.find(inner_->owner) == ENGINES.end()) return;
  for (auto& op : ops) {
    (void)borrow(inner_->owner, [&](Engine& engine) -> Result {
      op(engine);
      return {};
    });
  }
}

Guard install(AppShortcuts& app, std::function<void()> waker, bool is_virtual, Post post, BackendFactory make_backend) {
  // The sink reaches the app only through `post`, which holds the app weakly: a press after the
  // app is gone is dropped.
  std::weak_ptr<Handlers> handlers = app.handlers;
  auto sink = std::make_shared<const std::function<void(ShortcutId, std::optional<std::string>)>>(
      [post = std::move(post), handlers](ShortcutId id, std::optional<std::string> text) {
        if (!post) return;
        post([handlers, id, text = std::move(text)](states::States& states, el::tx::Tx& tx) mutable {
          Handler handler;
          if (auto live = handlers.lock()) {
            std::lock_guard lock(live->lock);
            if (const auto found = live->map.find(id); found != live->map.end()) handler = found->second;
          }
          if (handler) {
            tx.shortcut_text = std::move(text);
            (*handler)(states, tx);
            tx.shortcut_text.reset();
          }
          return true;
        });
      });
  const std::uint64_t owner = app.inner->owner;
  auto engine = std::make_unique<Engine>();
  engine->sink = sink;
  engine->is_virtual = is_virtual;
  engine->make_backend = std::move(make_backend);
  if (auto found = ENGINES.find(owner); found != ENGINES.end()) {
    if (found->second.borrowed) base::fatal("a shortcut engine was replaced while in use");
    ENGINES.erase(found);
  }
  ENGINES.emplace(owner, Cell{std::move(engine), false});
  {
    std::lock_guard lock(app.inner->lock);
    app.inner->thread = std::this_thread::get_id();
    app.inner->waker = waker ? std::make_shared<const std::function<void()>>(std::move(waker)) : nullptr;
  }
  Guard guard(app.inner, app.handlers);

  std::lock_guard declared(app.declared_lock);
  for (Declaration& d : std::exchange(app.declared, {})) {
    if (!d.shortcut) {
      report(app, d.shortcut.error());
      continue;
    }
    const parse::Shortcut shortcut = *d.shortcut;
    if (!app.bare_keys) {
      if (auto ok = shortcut.require_modifier(); !ok) {
        report(app, ok.error());
        continue;
      }
    }
    const auto id = next_id();
    if (!id) {
      report(app, ShortcutError::backend_error("shortcut id space exhausted"));
      continue;
    }
    {
      std::lock_guard lock(app.handlers->lock);
      app.handlers->map[*id] = std::move(d.handler);
    }
    const Result r = on_engine(app.inner, [id = *id, shortcut](Engine& e) { return e.register_(id, shortcut); });
    if (!r) {
      {
        std::lock_guard lock(app.handlers->lock);
        app.handlers->map.erase(*id);
      }
      report(app, r.error());
    }
  }
  return guard;
}

std::expected<void, ShortcutError> trigger(const std::shared_ptr<Inner>& inner, const parse::Shortcut& chord) {
  return on_engine(inner, [chord](Engine& e) -> Result {
    for (const auto& [id, shortcut] : e.registered) {
      if (shortcut == chord) {
        (*e.sink)(id, std::nullopt);
        return {};
      }
    }
    return std::unexpected(ShortcutError{ShortcutError::Kind::unknown_registration, {}});
  });
}

}  // namespace kivra::shortcuts::service
