#pragma once
// The environment that a start of the app through the system's opener passes on.

#include <string>
#include <utility>
#include <vector>

namespace tavrin::desktop {

// "--env" and "NAME=value" for each variable, sorted by name so that a start is reproducible.
std::vector<std::string> open_env_args(std::vector<std::pair<std::string, std::string>> variables);

}  // namespace tavrin::desktop
