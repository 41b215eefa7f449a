#pragma once
// What base keeps for the whole process, all in one place: each slot below is one for the process,
// and the line above it says why. The modules named by the namespaces define the slots and say
// what they do.

#include <atomic>
#include <cstdint>
#include <functional>

namespace base {
struct PanicInfo;
using PanicHook = std::function<void(const PanicInfo&)>;
// The hook every panic is reported through: a panic ends the process, wherever it happens.
void set_panic_hook(PanicHook hook);
// The default panic printer and the terminate handler: std::terminate is the process's.
void install_error_report_hook();
}  // namespace base

namespace base::durable {
// Names the temporary files of this process apart: they share folders with every writer of it.
extern std::atomic<std::uint64_t> TEMP_COUNTER;
}  // namespace base::durable

namespace base::log {
// Whether the log's one subscriber is installed: every thread's log lines go to the process's sink.
extern std::atomic<bool> any_subscriber;
}  // namespace base::log
