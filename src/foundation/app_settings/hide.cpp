#include "app_settings/hide.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "base/log.hpp"

namespace tavrin::app_settings {

namespace {

std::mutex hider_mutex;
std::function<void()> installed_hider;

}  // namespace

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

void set_hider(std::function<void()> hider) {
  const std::scoped_lock lock(hider_mutex);
  installed_hider = std::move(hider);
}

void hide_app() {
  if (!on_main_thread()) {
    BASE_WARN("tavrin::app_settings", "cannot hide Tavrin outside the main thread");
    return;
  }
  std::function<void()> hider;
  {
    const std::scoped_lock lock(hider_mutex);
    hider = installed_hider;
  }
  if (hider) hider();
}

}  // namespace tavrin::app_settings
