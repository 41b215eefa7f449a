#pragma once
// Regular expressions (ECMAScript syntax, as std::regex) for the tests that check a text's shape.
// std::regex is instantiated here once: included by a test file, its templates cost every test
// program that checks a pattern a few seconds of sanitizer compile.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Whether the whole of `text` matches `pattern`.
bool matches(std::string_view text, const std::string& pattern);
// Whether a part of `text` matches `pattern`.
bool contains_match(std::string_view text, const std::string& pattern);
// The groups of a whole match of `pattern`, the whole match first; empty when `text` does not match.
std::vector<std::string> match_groups(std::string_view text, const std::string& pattern);
// Group `group` of every match of `pattern` in `text`, in order (empty where the group took no part).
std::vector<std::string> find_all(std::string_view text, const std::string& pattern, std::size_t group = 0);

}  // namespace support
