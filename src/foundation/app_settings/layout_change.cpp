#include "app_settings/layout_change.hpp"

#include <atomic>

#include "app_settings/apply.hpp"
#include "base/log.hpp"

namespace tavrin::app_settings {
namespace {

// The target the app shell's layout lines have always been logged under.
constexpr const char* kLayoutChangeTarget = "tavrin::macos_kivra";

// A count rather than a flag: each follower takes the notices it has not seen yet.
std::atomic<std::uint64_t> g_notices{0};

}  // namespace

void note_input_source_changed() {
  g_notices.fetch_add(1);
  ring_change_bells();
}

LayoutFollower::LayoutFollower(const base::Clock& clock) : clock_(clock), notices_seen_(g_notices.load()) {
  // Without a layout to compare with, the first notice could not tell a change from none.
  (void)keyboard::ensure_layout();
  layout_ = keyboard::cached_layout();
}

std::optional<base::Clock::time_point> LayoutFollower::due() const {
  if (g_notices.load() != notices_seen_ && !due_) return clock_.now();
  return due_;
}

bool LayoutFollower::turn() {
  const std::uint64_t notices = g_notices.load();
  if (notices != notices_seen_) {
    notices_seen_ = notices;
    // Notices while the timer runs are covered by it: the read at its end sees the latest layout.
    if (!due_) due_ = clock_.now() + kDelay;
  }
  if (!due_ || clock_.now() < *due_) return false;
  due_.reset();
  if (auto read = keyboard::refresh_layout(); !read) {
    BASE_WARN(kLayoutChangeTarget, "could not read the new keyboard layout", {"error", read.error().alternate()});
    return false;
  }
  // Compared by object: a refresh that found the same layout keeps the cached one, and another
  // reader's refresh since the last turn still counts as the change it was.
  auto now = keyboard::cached_layout();
  if (now == layout_) return false;
  layout_ = std::move(now);
  BASE_INFO(kLayoutChangeTarget, "keyboard layout changed");
  rebuild_bindings();
  return true;
}

}  // namespace tavrin::app_settings
