#include "base/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "base/panic.hpp"
#include "base/unicode_text.hpp"

namespace base {

namespace {
thread_local std::string thread_name_storage;
thread_local bool thread_named = false;
}  // namespace

std::string_view current_thread_name() {
  if (thread_named) return thread_name_storage;
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  return "unnamed";
}

std::string kernel_thread_name(std::string_view name) {
  if (name.size() <= 15) return std::string(name);
  // No character is split.
  return std::string(name.substr(0, unicode::floor_char_boundary(name, 15)));
}

int lower_background_priority() {
  // On Linux a nice value belongs to the thread named by its id.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10) == 0 ? 0 : errno;
}

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1U, std::thread::hardware_concurrency());
}

void set_current_thread_name(std::string name) {
  // A name the kernel refuses (an inner NUL, say) only loses the kernel name.
  const std::string kernel = kernel_thread_name(name);
  (void)::pthread_setname_np(::pthread_self(), kernel.c_str());
  thread_name_storage = std::move(name);
  thread_named = true;
}

void detail::run_named(std::optional<std::string> name, const std::function<void()>& body) {
  if (name) set_current_thread_name(std::move(*name));
  try {
    body();
  } catch (const std::exception& error) {
    report_panic(PanicInfo{error.what(), "", 0, std::string(current_thread_name())});
  } catch (...) {
    report_panic(PanicInfo{"unknown exception", "", 0, std::string(current_thread_name())});
  }
}

void detail::fatal_spawn_failure(std::string_view name, const Report& report) {
  fatal("failed to spawn thread " + std::string(name) + ": " + report.alternate());
}

}  // namespace base
