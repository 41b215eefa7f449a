#include "app_settings/hide.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include "base/log.hpp"

namespace tavrin::app_settings {

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

void hide_app(const std::function<void()>& hider) {
  if (!on_main_thread()) {
    BASE_WARN("tavrin::app_settings", "cannot hide Tavrin outside the main thread");
    return;
  }
  if (hider) hider();
}

}  // namespace tavrin::app_settings
