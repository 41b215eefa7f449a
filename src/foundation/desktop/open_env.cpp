#include "desktop/open_env.hpp"

#include <algorithm>

namespace tavrin::desktop {

std::vector<std::string> open_env_args(std::vector<std::pair<std::string, std::string>> variables) {
  std::ranges::stable_sort(variables, {}, &std::pair<std::string, std::string>::first);
  std::vector<std::string> args;
  args.reserve(variables.size() * 2);
  for (auto& [name, value] : variables) {
    args.emplace_back("--env");
    args.push_back(name + "=" + value);
  }
  return args;
}

}  // namespace tavrin::desktop
