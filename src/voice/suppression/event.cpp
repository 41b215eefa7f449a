#include "suppression/event.hpp"

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace tavrin::suppression {
namespace {
std::shared_mutex g_lock;
hotkey::ShortcutSnapshot g_snapshot;  // guarded by g_lock
std::mutex g_followers_lock;
std::vector<std::weak_ptr<std::function<void()>>> g_followers;  // guarded by g_followers_lock
}  // namespace

void publish_shortcuts(const hotkey::ShortcutSnapshot& snapshot) {
  {
    std::unique_lock lock(g_lock);
    g_snapshot = snapshot;
  }
  notify_shortcut_followers();
}

void notify_shortcut_followers() {
  std::vector<std::shared_ptr<std::function<void()>>> followers;
  {
    std::lock_guard lock(g_followers_lock);
    std::erase_if(g_followers, [](const auto& follower) { return follower.expired(); });
    for (const auto& follower : g_followers) {
      if (auto live = follower.lock()) followers.push_back(std::move(live));
    }
  }
  for (const auto& follower : followers) (*follower)();
}

std::shared_ptr<void> follow_shortcuts(std::function<void()> published) {
  auto follower = std::make_shared<std::function<void()>>(std::move(published));
  std::lock_guard lock(g_followers_lock);
  g_followers.push_back(follower);
  return follower;
}

hotkey::ShortcutSnapshot current_shortcuts() {
  std::shared_lock lock(g_lock);
  return g_snapshot;
}

}  // namespace tavrin::suppression
