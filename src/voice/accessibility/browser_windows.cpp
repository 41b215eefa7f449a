#include "accessibility/browser_windows.hpp"

#include <unistd.h>

#include <algorithm>
#include <deque>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "platform/a11y_status.hpp"
#include "platform/x11_windows.hpp"

namespace tavrin::accessibility {

namespace {

void add_title(std::vector<std::string>& titles, const std::optional<std::string>& title) {
  if (!title) return;
  std::string trimmed(base::unicode::trim(*title));
  if (trimmed.empty() || std::ranges::find(titles, trimmed) != titles.end()) return;
  titles.push_back(std::move(trimmed));
}

std::optional<std::string> focused_in(const platform::atspi::AppTree& tree) {
  std::optional<std::string> found;
  // The outermost page wins: the top document, not a frame inside it.
  for (const auto& link : tree.focus_path) {
    if (link.web_area && link.url && !link.url->empty()) found = link.url;
  }
  return found;
}

void walk_window(const platform::atspi::Node& window, BrowserWindows& out) {
  add_title(out.titles, window.title);
  std::deque<std::pair<const platform::atspi::Node*, std::size_t>> queue{{&window, 0}};
  for (std::size_t visited = 0; !queue.empty() && visited < kMaxVisited; ++visited) {
    const auto [node, depth] = queue.front();
    queue.pop_front();
    if (node->web_area) {
      if (node->url && !node->url->empty() && std::ranges::find(out.urls, *node->url) == out.urls.end())
        out.urls.push_back(*node->url);
      add_title(out.titles, node->title);
      continue;
    }
    if (depth < kMaxDepth) {
      for (const auto& child : node->children) queue.emplace_back(&child, depth + 1);
    }
  }
}

// Toolkit accessibility on: 0; off: 1; no answer from the bus: its negative errno.
int toolkit_accessibility_switch(std::int32_t) {
  const auto enabled = platform::a11y_status::toolkit_accessibility();
  if (!enabled) return enabled.error();
  return *enabled ? 0 : 1;
}

}  // namespace

ManualAccessibility::ManualAccessibility(std::function<int(std::int32_t pid)> try_switch)
    : try_switch_(std::move(try_switch)) {}

void ManualAccessibility::ensure(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  if (std::ranges::find(tried_, pid) != tried_.end()) return;
  tried_.push_back(pid);  // stays either way: one try per process id
  if (const int status = try_switch_(pid); status != 0)
    BASE_DEBUG("tavrin::accessibility", "the browser has no manual accessibility switch", {"status", status}, {"pid", pid});
}

const TreeSource& platform_source() {
  static ManualAccessibility manual(&toolkit_accessibility_switch);
  static const TreeSource source{
      [](std::int32_t pid) { return platform::atspi::application_tree(pid, kMaxVisited, kMaxDepth); },
      [](std::int32_t pid) { return platform::x11::window_titles_of(pid); },
      static_cast<std::int32_t>(::getpid()),
      &manual,
  };
  return source;
}

BrowserWindows browser_windows(std::int32_t pid, const TreeSource& source) {
  BrowserWindows out;
  if (pid == source.own_pid) return out;
  if (source.manual) source.manual->ensure(pid);
  const auto tree = source.tree(pid);
  if (!tree || tree->windows.empty()) {
    // Not on the accessibility bus: the window titles are all there is.
    for (const auto& title : source.window_titles(pid)) add_title(out.titles, title);
    return out;
  }
  for (const auto& window : tree->windows) walk_window(window, out);
  if (auto focused = focused_in(*tree)) {
    std::erase(out.urls, *focused);
    out.urls.insert(out.urls.begin(), *focused);
  }
  return out;
}

base::Result<std::optional<std::string>> focused_web_url(std::int32_t pid, const TreeSource& source) {
  if (pid == source.own_pid) return std::nullopt;
  const auto tree = source.tree(pid);
  if (!tree) return std::unexpected(base::Report("the browser is not on the accessibility bus"));
  return focused_in(*tree);
}

}  // namespace tavrin::accessibility
