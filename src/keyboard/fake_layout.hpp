#pragma once
// A keyboard layout that tests script: the keys it types, installed for the life of the object.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/unicode_text.hpp"
#include "keyboard/keyboard.hpp"

namespace tavrin::keyboard {

class FakeLayout final : public Layout {
 public:
  explicit FakeLayout(std::map<char32_t, std::uint16_t> keys) : keys_(std::move(keys)) {}

  base::Result<KeyForChar> key_for_char(char32_t c, bool) const override {
    auto found = keys_.find(c);
    if (found == keys_.end()) {
      std::string name;
      base::unicode::append_utf8(name, c);
      return std::unexpected(base::Report("current keyboard layout has no key for " + name));
    }
    return KeyForChar{found->second, false};
  }

 private:
  std::map<char32_t, std::uint16_t> keys_;
};

class ScopedLayout {
 public:
  explicit ScopedLayout(std::map<char32_t, std::uint16_t> keys) {
    install_layout(std::make_shared<const FakeLayout>(std::move(keys)));
  }
  ~ScopedLayout() { install_layout(nullptr); }
  ScopedLayout(const ScopedLayout&) = delete;
  ScopedLayout& operator=(const ScopedLayout&) = delete;
};

}  // namespace tavrin::keyboard
