#include "capture_host/screen_access.hpp"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/thread.hpp"

namespace tavrin::capture_host::screen_access {
namespace {

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::optional<Remembered>& cache() {
  static std::optional<Remembered> c;
  return c;
}
std::optional<Checks>& installed() {
  static std::optional<Checks> c;
  return c;
}

bool platform_preflight() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

}  // namespace

Access check_afresh() {
  std::function<Access()> check;
  {
    std::lock_guard lock(cache_mutex());
    if (installed() && installed()->check_afresh) check = installed()->check_afresh;
  }
  if (check) return check();
  return platform_preflight() ? Access::granted_usable : Access::not_granted;
}

bool preflight() {
  std::function<bool()> check;
  {
    std::lock_guard lock(cache_mutex());
    if (installed() && installed()->preflight) check = installed()->preflight;
  }
  return check ? check() : platform_preflight();
}

bool usable() {
  {
    std::lock_guard lock(cache_mutex());
    if (cache()) return cache()->access == Access::granted_usable;
  }
  return preflight();
}

std::optional<Remembered> remembered() {
  std::lock_guard lock(cache_mutex());
  return cache();
}

Access recheck_and_remember() {
  Access access = Access::not_granted;
  // The platform's check may block on its helper; it runs apart from the caller's loop state.
  base::spawn_unnamed([&] {
    access = check_afresh();
    std::lock_guard lock(cache_mutex());
    cache() = Remembered{std::chrono::steady_clock::now(), 0, access};
  }).join();
  return access;
}

void install_checks_for_tests(std::optional<Checks> checks) {
  std::lock_guard lock(cache_mutex());
  installed() = std::move(checks);
  cache().reset();
}

Status refresh_status() { return check_afresh() == Access::not_granted ? Status::missing : Status::granted; }

}  // namespace tavrin::capture_host::screen_access
