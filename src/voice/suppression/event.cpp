#include "suppression/event.hpp"

#include <mutex>
#include <shared_mutex>

namespace tavrin::suppression {
namespace {
std::shared_mutex g_lock;
hotkey::ShortcutSnapshot g_snapshot;  // guarded by g_lock
}  // namespace

void publish_shortcuts(const hotkey::ShortcutSnapshot& snapshot) {
  std::unique_lock lock(g_lock);
  g_snapshot = snapshot;
}

hotkey::ShortcutSnapshot current_shortcuts() {
  std::shared_lock lock(g_lock);
  return g_snapshot;
}

}  // namespace tavrin::suppression
