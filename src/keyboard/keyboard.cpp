#include "keyboard/keyboard.hpp"

#include <mutex>
#include <utility>

namespace tavrin::keyboard {
namespace {

std::mutex g_layout_lock;
std::shared_ptr<const Layout> g_installed;  // guarded by g_layout_lock

}  // namespace

base::Result<KeyForChar> key_code_for_char(char32_t c, bool with_command) {
  std::shared_ptr<const Layout> layout;
  {
    std::lock_guard lock(g_layout_lock);
    layout = g_installed;
  }
  if (!layout) layout = platform_layout();
  return layout->key_for_char(c, with_command);
}

void install_layout(std::shared_ptr<const Layout> layout) {
  std::lock_guard lock(g_layout_lock);
  g_installed = std::move(layout);
}

}  // namespace tavrin::keyboard
