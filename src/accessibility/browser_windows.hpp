#pragma once
// The pages a browser has open, read through the accessibility tree: the addresses and titles
// of its web documents, and the address of the page that holds the keyboard focus. Where the
// browser is not on the accessibility bus, its top-level window titles (X11) stand in, without
// addresses. The readers never fail: what cannot be read gives nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi_text.hpp"

namespace tavrin::accessibility {

struct BrowserWindows {
  std::vector<std::string> urls;    // no duplicates, the focused page first
  std::vector<std::string> titles;  // trimmed, none empty, no duplicates
  friend bool operator==(const BrowserWindows&, const BrowserWindows&) = default;
};

// Where the trees come from: the platform's, or a test's fake.
struct TreeSource {
  std::function<std::optional<platform::atspi::AppTree>(std::int32_t pid)> tree;
  std::function<std::vector<std::string>(std::int32_t pid)> window_titles;
  std::int32_t own_pid = 0;
};
const TreeSource& platform_source();

inline constexpr std::size_t kMaxVisited = 400;
inline constexpr std::size_t kMaxDepth = 40;

BrowserWindows browser_windows(std::int32_t pid, const TreeSource& source = platform_source());
std::optional<std::string> focused_web_url(std::int32_t pid, const TreeSource& source = platform_source());

}  // namespace tavrin::accessibility
