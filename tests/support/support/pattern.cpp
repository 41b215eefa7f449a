#include "support/pattern.hpp"

#include <regex>

namespace support {

bool matches(std::string_view text, const std::string& pattern) {
  return std::regex_match(text.begin(), text.end(), std::regex(pattern));
}

bool contains_match(std::string_view text, const std::string& pattern) {
  return std::regex_search(text.begin(), text.end(), std::regex(pattern));
}

std::vector<std::string> match_groups(std::string_view text, const std::string& pattern) {
  std::match_results<std::string_view::const_iterator> parts;
  if (!std::regex_match(text.begin(), text.end(), parts, std::regex(pattern))) return {};
  std::vector<std::string> groups;
  for (const auto& part : parts) groups.push_back(part.str());
  return groups;
}

std::vector<std::string> find_all(std::string_view text, const std::string& pattern, std::size_t group) {
  const std::regex expression(pattern);
  std::vector<std::string> found;
  for (std::regex_iterator<std::string_view::const_iterator> it(text.begin(), text.end(), expression), end; it != end; ++it)
    found.push_back((*it)[group].str());
  return found;
}

}  // namespace support
