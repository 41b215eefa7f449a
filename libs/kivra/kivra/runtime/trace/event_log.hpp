#pragma once
// The bounded text log of what a window did with its input, read by tooling and scripted runs.

#include <cstddef>
#include <string>
#include <vector>

namespace kivra::runtime::event_log {

inline constexpr std::size_t max_lines = 512;

// Appends the line; a full log first drops its older half, so it never holds more than 512.
void push(std::vector<std::string>& log, std::string line);

}  // namespace kivra::runtime::event_log
