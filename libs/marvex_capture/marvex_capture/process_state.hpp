#pragma once
// What marvex_capture keeps for the whole process, all in one place: each slot below is one for the
// process, and the line above it says why. The modules named by the namespaces define the slots and
// say what they do.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace marvex_capture::ax {
struct Hit;
using Lookup = std::function<std::optional<Hit>(double x, double y)>;
// The lookup of the process's prober: one prober serves every capture of the process.
void set_process_lookup(Lookup lookup);
}  // namespace marvex_capture::ax

namespace marvex_capture::handoff {
class SystemClipboard;
// The clipboard the copies use: the process has one clipboard owner, the app's own pasteboard.
void install_system_clipboard(std::shared_ptr<SystemClipboard> clipboard);
}  // namespace marvex_capture::handoff

namespace marvex_capture::keyframes::testing {
// A test's fault in every luma worker, which the capture's workers start without a handle of it.
void set_worker_fault(std::function<void(std::size_t chunk)> fault);
}  // namespace marvex_capture::keyframes::testing

namespace marvex_capture::log {
class Sink;
// The library's log sink: the first sink of the process stays for its life.
void set_sink_if_unset(std::shared_ptr<Sink> sink);
}  // namespace marvex_capture::log

namespace marvex_capture::retention {
// Screen recordings in progress, raised by the capture engine: every retention pass of the process
// must see every recording of it.
inline std::atomic<std::uint64_t> RECORDING{0};
}  // namespace marvex_capture::retention

namespace marvex_capture::capture::platform {
// The last external application seen frontmost: the desktop's focus is the process's to follow.
extern std::atomic<std::int32_t> last_external;
// Whether the window probe succeeded once, for the same desktop.
extern std::atomic<bool> probe_succeeded;
}  // namespace marvex_capture::capture::platform
