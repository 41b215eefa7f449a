#include "desktop/paste_permission.hpp"

#include <mutex>

namespace tavrin::desktop::paste_permission {

namespace {

std::mutex g_lock;
std::uint8_t g_answer = EMPTY;

}  // namespace

void answer(bool granted) {
  std::lock_guard lock(g_lock);
  g_answer = granted ? 1 : 0;
}

std::uint8_t take() {
  std::lock_guard lock(g_lock);
  const auto taken = g_answer;
  g_answer = EMPTY;
  return taken;
}

}  // namespace tavrin::desktop::paste_permission
