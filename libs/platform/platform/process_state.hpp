#pragma once
// What platform keeps for the whole process, all in one place: each slot below is one for the
// process, and the line above it says why. The modules named by the namespaces define the slots
// and say what they do.

#include <atomic>
#include <chrono>
#include <cstdint>

struct _XDisplay;

namespace platform::file_chooser {
// Portal request tokens are named apart within the process: the portal tells its requests apart by
// sender and token.
extern std::atomic<std::uint32_t> g_token;
}  // namespace platform::file_chooser

namespace platform::pulse {
class Connection;
// The process's one connection to the sound server, which streams and listeners anywhere share.
extern std::atomic<Connection*> the_connection;
}  // namespace platform::pulse

namespace platform::secret_store {
// How long a call waits for the Secret Service's answer: its D-Bus worker is the process's one.
void set_answer_wait(std::chrono::milliseconds wait);
// That wait in milliseconds.
extern std::atomic<std::chrono::milliseconds::rep> answer_wait_ms;
}  // namespace platform::secret_store

namespace platform::x11 {
// The X session's display connection, opened once: the X server knows the process by it.
extern std::atomic<_XDisplay*> g_session;
// The threads' own display connections take serials unique in the process.
extern std::atomic<std::uint64_t> g_serials;
// The windows the app's own captures leave out: every capture of the process reads the one list.
void set_capture_excluded(std::uint32_t window, bool excluded);
// The same for a window id as the window library holds it.
void set_capture_excluded(unsigned long window, bool excluded);
}  // namespace platform::x11
