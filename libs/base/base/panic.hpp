#pragma once
// Programming faults ("panics"). A panic is reported through the installed panic hook (the
// default one prints to standard error; the long-running modes add one that logs it) and then
// ends the process with status 101.

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/process_state.hpp"

namespace base {

struct PanicInfo {
  std::string message;
  std::string file;  // empty when unknown
  unsigned line = 0;
  std::string thread;

  // "message at file:line", or the message alone when the place is unknown.
  std::string description() const;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The hook now installed (the default printer unless `set_panic_hook`, in base/process_state.hpp,
// replaced it).
PanicHook take_panic_hook();

// Runs the panic hook for `info` without ending the process (a thread's escaped exception).
void report_panic(const PanicInfo& info);

// Reports the panic and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// `install_error_report_hook` (in base/process_state.hpp) installs the default panic printer and a
// terminate handler that reports an exception escaping the main thread as a panic. Safe to call
// more than once.

// The calling thread's stack as text, one frame a line.
std::string backtrace_text();

}  // namespace base
