#pragma once
// An Xvfb server of the test's own on a free display, with DISPLAY pointing at it while it
// lives, and the helpers that drive it: setxkbmap, xdotool, xclip.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace x11test {

class Xvfb {
 public:
  // Starts the server, with `extra` after its usual arguments; `ok()` is false (and `why()`
  // says) when it could not.
  explicit Xvfb(const std::vector<std::string>& extra = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string previous_;
  bool had_previous_ = false;
  std::string why_;
};

// A process named `name` (a copy of xmessage in `folder`) with one top-level window titled
// `title`, listed with its _NET_WM_PID in the root's _NET_CLIENT_LIST as a window manager
// would; ended with the object. `ok()` is false (and `why()` says) when it could not be set up.
class TitledWindowProcess {
 public:
  TitledWindowProcess(const std::string& folder, const std::string& name, const std::string& title);
  ~TitledWindowProcess();
  TitledWindowProcess(const TitledWindowProcess&) = delete;
  TitledWindowProcess& operator=(const TitledWindowProcess&) = delete;
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string why_;
};

// Whether a program is on PATH.
bool have(const std::string& program);
std::string find_program(const std::string& program);  // its path, or empty

// Runs a helper to its end; its exit status (-1 when it could not run or timed out).
int run(const std::vector<std::string>& argv, std::string* out = nullptr,
        const std::string& input = {},
        std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// Whether a window manager has taken over the display (EWMH's _NET_SUPPORTING_WM_CHECK on the
// root): windows mapped before then are taken over again later, which moves their focus.
bool window_manager_running();

// The id of the visible window of that exact name; empty while there is none.
std::string visible_window(const std::string& name);
// xwininfo's "Absolute upper-left X/Y", "Width" and "Height" of a window (-1 for a field it
// did not print; all 0 when it could not run).
std::array<int, 4> window_frame(const std::string& id);

// Whether `text` holds `part` (a log, a selection's targets).
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The key lines of a key window's log ("press x", "release x"), without its paste lines.
std::string keys_only(const std::string& log);

// Waits until `done` is true or `limit` passed; whether it came true. As long as the tests wait
// for their own programs by default: a window, a key or a paste can take seconds on a loaded
// machine, and a condition that holds ends the wait at once.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = support::kReadyWait) {
  const auto started = std::chrono::steady_clock::now();
  const auto end = started + limit;
  while (std::chrono::steady_clock::now() < end) {
    const auto asked = std::chrono::steady_clock::now();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        support::poll_pause(now - asked, std::chrono::milliseconds(10), now - started), end - now));
  }
  return done();
}

}  // namespace x11test
