#include "kivra/platform/activation.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "base/panic.hpp"

namespace kivra::platform {

namespace {
std::atomic<ActivationPolicy> policy{ActivationPolicy::regular};
}

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void set_activation_policy(ActivationPolicy value) {
  if (!on_main_thread()) base::fatal("the activation policy is set on the main thread");
  policy.store(value, std::memory_order_release);
}

ActivationPolicy activation_policy() { return policy.load(std::memory_order_acquire); }

}  // namespace kivra::platform
