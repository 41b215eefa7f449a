#pragma once
// The pages a browser has open, read through the accessibility tree: the addresses and titles
// of its web documents, and the address of the page that holds the keyboard focus. Where the
// browser is not on the accessibility bus, its top-level window titles (X11) stand in, without
// addresses. `browser_windows` never fails: what cannot be read gives nothing.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/report.hpp"
#include "platform/atspi_text.hpp"

namespace tavrin::accessibility {

struct BrowserWindows {
  std::vector<std::string> urls;    // no duplicates, the focused page first
  std::vector<std::string> titles;  // trimmed, none empty, no duplicates
  friend bool operator==(const BrowserWindows&, const BrowserWindows&) = default;
};

// The manual accessibility switch: asks a browser that builds its page tree only for assistive
// tools to build it. Tried once per process id for the life of the app; a browser that has no
// such switch is logged once, at debug level. On Linux the switch is the session's toolkit
// accessibility (see platform/a11y_status.hpp), which is read and never written: turning it on
// would change the user's desktop setting for every application, not ask one browser.
class ManualAccessibility {
 public:
  // `try_switch` answers 0 when the switch is on for the process, else the status to log.
  explicit ManualAccessibility(std::function<int(std::int32_t pid)> try_switch);
  void ensure(std::int32_t pid);

 private:
  std::function<int(std::int32_t)> try_switch_;
  std::mutex mutex_;
  std::vector<std::int32_t> tried_;  // only ever added to
};

// Where the trees come from: the platform's, or a test's fake.
struct TreeSource {
  std::function<std::optional<platform::atspi::AppTree>(std::int32_t pid)> tree;
  std::function<std::vector<std::string>(std::int32_t pid)> window_titles;
  std::int32_t own_pid = 0;
  ManualAccessibility* manual = nullptr;  // none: no switch is tried
};
const TreeSource& platform_source();

inline constexpr std::size_t kMaxVisited = 400;
inline constexpr std::size_t kMaxDepth = 40;

BrowserWindows browser_windows(std::int32_t pid, const TreeSource& source = platform_source());
// The address of the page that holds the focus, none when no page does; fails when the browser
// is not on the accessibility bus, so that its tab cannot be read at all.
base::Result<std::optional<std::string>> focused_web_url(std::int32_t pid, const TreeSource& source = platform_source());

}  // namespace tavrin::accessibility
