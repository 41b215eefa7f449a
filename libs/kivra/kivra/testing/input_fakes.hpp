#pragma once
// Platform stand-ins for keyboard input: a secure-input platform that counts its calls and can
// refuse, and a shortcut backend in place of the system's hot keys that records what was
// registered and unregistered, fails on demand, and keeps the sink through which the system
// would report a press.

#include <memory>
#include <optional>
#include <vector>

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

}  // namespace kivra::testing
