#include <utility>

#include "keyboard/keyboard.hpp"
#include "platform/x11_keyboard.hpp"

namespace tavrin::keyboard {
namespace {

class TableSource final : public LayoutSource {
 public:
  explicit TableSource(platform::x11::LayoutTable table) : table_(std::move(table)) {}
  std::optional<std::string> translate(std::uint16_t code, std::uint32_t state) const override {
    if (code >= table_.plain.size()) return std::nullopt;
    return state == COMMAND_LAYER_STATE ? table_.control[code] : table_.plain[code];
  }

 private:
  platform::x11::LayoutTable table_;
};

std::u32string code_points(std::u16string_view units) {
  std::u32string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    out.push_back(c);
  }
  return out;
}

// The X server's keyboard. Each call opens its own short connection, so a keyboard whose
// server went away never holds a dead one.
class X11Keyboard final : public KeyboardSystem {
 public:
  base::Result<std::shared_ptr<const LayoutSource>> current_layout() override {
    auto table = BASE_TRY(platform::x11::current_layout());
    return std::shared_ptr<const LayoutSource>(std::make_shared<TableSource>(std::move(table)));
  }
  std::shared_ptr<const LayoutSource> ascii_capable_layout() override {
    auto table = platform::x11::ascii_capable_layout();
    if (!table) return nullptr;
    return std::make_shared<TableSource>(std::move(*table));
  }
  base::Result<void> post(std::span<const KeyEvent> events,
                          std::chrono::milliseconds pause) override {
    std::vector<platform::x11::SyntheticKey> keys;
    keys.reserve(events.size());
    for (const KeyEvent& event : events) {
      keys.push_back({event.code, event.down, code_points(event.text)});
    }
    return platform::x11::post_keys(keys, pause);
  }
};

}  // namespace

std::shared_ptr<KeyboardSystem> platform_keyboard() {
  static const auto keyboard = std::make_shared<X11Keyboard>();
  return keyboard;
}

}  // namespace tavrin::keyboard
