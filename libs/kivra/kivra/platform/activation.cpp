#include "kivra/platform/activation.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/panic.hpp"

namespace kivra::platform {

namespace {
std::atomic<ActivationPolicy> policy{ActivationPolicy::regular};
// Main thread only, as the window events that change them.
std::function<void()>& activation_handler() {
  static std::function<void()> handler;
  return handler;
}
int focused_windows = 0;
}  // namespace

void set_activation_handler(std::function<void()> handler) { activation_handler() = std::move(handler); }

void note_window_focus(bool focused) {
  const bool was_active = focused_windows > 0;
  focused_windows = focused ? focused_windows + 1 : std::max(focused_windows - 1, 0);
  if (focused && !was_active && activation_handler()) activation_handler()();
}

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void set_activation_policy(ActivationPolicy value) {
  if (!on_main_thread()) base::fatal("the activation policy is set on the main thread");
  policy.store(value, std::memory_order_release);
}

ActivationPolicy activation_policy() { return policy.load(std::memory_order_acquire); }

}  // namespace kivra::platform
