#pragma once
// Platform stand-ins for keyboard input: a secure-input platform that counts its calls and can
// refuse, and a shortcut backend in place of the system's hot keys that records what was
// registered and unregistered, fails on demand, and keeps the sink through which the system
// would report a press.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/input/secure_input.hpp"
#include "kivra/shortcuts/service.hpp"

namespace kivra::testing {

struct CountingSecureInput : input::secure_input::Platform {
  int enables = 0;
  int disables = 0;
  bool fail = false;
  bool enable() override {
    ++enables;
    return !fail;
  }
  void disable() override { ++disables; }
};

struct FakeShortcutLog {
  std::vector<std::pair<shortcuts::ShortcutId, std::string>> registered;  // with the display form
  std::vector<shortcuts::ShortcutId> unregistered;
  std::optional<shortcuts::ShortcutError> fail_next;  // the next register_key fails with it
  std::optional<shortcuts::ShortcutError> fail_make;  // making a backend fails with it
  int made = 0;
  int dropped = 0;
  shortcuts::Sink sink;
};

class FakeShortcutBackend final : public shortcuts::Backend {
 public:
  explicit FakeShortcutBackend(std::shared_ptr<FakeShortcutLog> log) : log_(std::move(log)) { ++log_->made; }
  ~FakeShortcutBackend() override {
    for (const auto& [id, _] : log_->registered) log_->unregistered.push_back(id);
    log_->registered.clear();
    ++log_->dropped;
  }
  std::expected<void, shortcuts::ShortcutError> register_key(shortcuts::ShortcutId id,
                                                             const shortcuts::parse::Shortcut& shortcut) override {
    if (auto error = std::exchange(log_->fail_next, std::nullopt)) return std::unexpected(*error);
    log_->registered.emplace_back(id, shortcut.to_string());
    return {};
  }
  std::expected<void, shortcuts::ShortcutError> unregister_key(shortcuts::ShortcutId id) override {
    std::erase_if(log_->registered, [&](const auto& r) { return r.first == id; });
    log_->unregistered.push_back(id);
    return {};
  }

  static shortcuts::BackendFactory factory(std::shared_ptr<FakeShortcutLog> log) {
    return [log](shortcuts::Sink sink) -> std::expected<std::unique_ptr<shortcuts::Backend>, shortcuts::ShortcutError> {
      if (log->fail_make) return std::unexpected(*log->fail_make);
      log->sink = std::move(sink);
      return std::make_unique<FakeShortcutBackend>(log);
    };
  }

 private:
  std::shared_ptr<FakeShortcutLog> log_;
};

struct Counter {
  int presses = 0;
  std::vector<std::string> ran;  // the declared texts whose handlers ran, in order
  std::optional<std::string> text_seen;
  std::thread::id ran_on;
};

// An app as the service sees it: an update queue and a waker, run by whoever loops `pass`.
// Its shortcuts' handlers count presses and note the press text and the thread they ran on.
struct ShortcutApp {
  shortcuts::service::AppShortcuts shortcuts;
  Counter state;
  std::mutex lock;
  std::condition_variable woken;
  std::vector<shortcuts::service::Update> updates;
  int wakes = 0;
  int rebuilds = 0;
  int texts_left = 0;  // transactions whose shortcut-text slot was still set after the update

  shortcuts::service::Post post() {
    return [this](shortcuts::service::Update update) {
      std::lock_guard guard(lock);
      updates.push_back(std::move(update));
      woken.notify_all();
      return true;
    };
  }
  std::function<void()> waker() {
    return [this] {
      std::lock_guard guard(lock);
      ++wakes;
      woken.notify_all();
    };
  }
  void declare(std::string_view text) {
    shortcuts.declare(text, std::make_shared<const std::function<void(states::States&, el::tx::Tx&)>>(
                                [name = std::string(text)](states::States& s, el::tx::Tx& tx) {
                                  auto& c = s.get<Counter>();
                                  ++c.presses;
                                  c.ran.push_back(name);
                                  c.text_seen = tx.shortcut_text;
                                  c.ran_on = std::this_thread::get_id();
                                }));
  }
  // One pass of the app loop: the guard's queue first, then the updates.
  void pass(shortcuts::service::Guard& guard) {
    guard.drain();
    std::vector<shortcuts::service::Update> taken;
    {
      std::lock_guard g(lock);
      taken = std::exchange(updates, {});
    }
    states::States s(state);
    for (shortcuts::service::Update& u : taken) {
      el::tx::Tx tx;
      if (u(s, tx)) ++rebuilds;
      if (tx.shortcut_text) ++texts_left;
    }
  }
  shortcuts::service::Guard install(const std::shared_ptr<FakeShortcutLog>& log, bool is_virtual = false) {
    return install(FakeShortcutBackend::factory(log), is_virtual);
  }
  shortcuts::service::Guard install(shortcuts::BackendFactory factory, bool is_virtual = false) {
    return shortcuts::service::install(shortcuts, waker(), is_virtual, post(), std::move(factory));
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const shortcuts::ShortcutError& e : shortcuts.failures()) out.push_back(e.text());
    return out;
  }
};

}  // namespace kivra::testing
