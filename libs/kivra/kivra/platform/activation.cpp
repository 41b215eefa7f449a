#include "kivra/platform/activation.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "base/panic.hpp"
#include "kivra/gpu/process_state.hpp"

namespace kivra::platform {

std::atomic<ActivationPolicy> activation_policy_now{ActivationPolicy::regular};

namespace {
// Main thread only, as the window events that change them.
std::function<void()>& activation_handler() {
  static std::function<void()> handler;
  return handler;
}
std::vector<std::uint32_t>& focused_windows() {
  static std::vector<std::uint32_t> windows;
  return windows;
}
}  // namespace

void set_activation_handler(std::function<void()> handler) { activation_handler() = std::move(handler); }

void note_window_focus(std::uint32_t window, bool focused) {
  auto& windows = focused_windows();
  const bool was_active = !windows.empty();
  const auto found = std::find(windows.begin(), windows.end(), window);
  if (!focused) {
    if (found != windows.end()) windows.erase(found);
    return;
  }
  if (found == windows.end()) windows.push_back(window);
  if (!was_active && activation_handler()) activation_handler()();
}

bool app_active() { return !focused_windows().empty(); }

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void set_activation_policy(ActivationPolicy value) {
  if (!on_main_thread()) base::fatal("the activation policy is set on the main thread");
  activation_policy_now.store(value, std::memory_order_release);
}

ActivationPolicy activation_policy() { return activation_policy_now.load(std::memory_order_acquire); }

}  // namespace kivra::platform
