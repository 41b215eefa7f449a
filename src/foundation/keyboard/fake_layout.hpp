#pragma once
// A keyboard that tests script: the keys each layer types, an optional ASCII-capable layout, and
// a record of the events posted. Installed for the life of a ScopedLayout / ScopedKeyboard.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode_text.hpp"
#include "keyboard/keyboard.hpp"

namespace tavrin::keyboard {

class FakeSource final : public LayoutSource {
 public:
  // Outputs by (state, code).
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::string> keys;

  static std::shared_ptr<FakeSource> of(const std::map<char32_t, std::uint16_t>& plain) {
    auto source = std::make_shared<FakeSource>();
    for (const auto& [c, code] : plain) {
      std::string text;
      base::unicode::append_utf8(text, c);
      source->keys[{0, code}] = text;
    }
    return source;
  }

  std::optional<std::string> translate(std::uint16_t code, std::uint32_t state) const override {
    auto found = keys.find({state, code});
    if (found == keys.end()) return std::nullopt;
    return found->second;
  }
};

class FakeKeyboard final : public KeyboardSystem {
 public:
  std::shared_ptr<FakeSource> current;  // null: no input source
  std::shared_ptr<FakeSource> ascii;
  bool fail_post = false;

  struct Posting {
    std::vector<KeyEvent> events;
    std::chrono::milliseconds pause{0};
  };

  base::Result<std::shared_ptr<const LayoutSource>> current_layout() override {
    if (!current) {
      return std::unexpected(base::Report("no keyboard layout input source is available"));
    }
    return std::shared_ptr<const LayoutSource>(current);
  }
  std::shared_ptr<const LayoutSource> ascii_capable_layout() override { return ascii; }

  base::Result<void> post(std::span<const KeyEvent> events,
                          std::chrono::milliseconds pause) override {
    if (fail_post) return std::unexpected(base::Report("could not create keyboard event"));
    std::lock_guard lock(mutex_);
    posted_.push_back({{events.begin(), events.end()}, pause});
    return {};
  }

  std::vector<Posting> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Posting> posted_;
};

// Installs `keyboard` (and an empty layout cache) for the life of the object.
class ScopedKeyboard {
 public:
  explicit ScopedKeyboard(std::shared_ptr<FakeKeyboard> keyboard) : keyboard_(std::move(keyboard)) {
    install_keyboard_for_tests(keyboard_);
  }
  ~ScopedKeyboard() { install_keyboard_for_tests(nullptr); }
  ScopedKeyboard(const ScopedKeyboard&) = delete;
  ScopedKeyboard& operator=(const ScopedKeyboard&) = delete;
  FakeKeyboard& operator*() const { return *keyboard_; }
  FakeKeyboard* operator->() const { return keyboard_.get(); }

 private:
  std::shared_ptr<FakeKeyboard> keyboard_;
};

// A layout that types the characters given at their codes, in the plain layer.
class ScopedLayout : public ScopedKeyboard {
 public:
  explicit ScopedLayout(const std::map<char32_t, std::uint16_t>& keys)
      : ScopedKeyboard(make(keys)) {}

 private:
  static std::shared_ptr<FakeKeyboard> make(const std::map<char32_t, std::uint16_t>& keys) {
    auto keyboard = std::make_shared<FakeKeyboard>();
    keyboard->current = FakeSource::of(keys);
    return keyboard;
  }
};

}  // namespace tavrin::keyboard
