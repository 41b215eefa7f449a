#pragma once
// How the end-to-end tests start the built `tavrin`: a private data folder, no colour, the
// default log filter.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tree_paths.hpp"

inline support::Launch tavrin_launch(const std::filesystem::path& data, std::vector<std::string> args) {
  support::Launch launch;
  launch.program = support::built(TAVRIN_EXE);
  launch.args = std::move(args);
  launch.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = data.string();
  launch.env["NO_COLOR"] = "1";
  launch.unset_env = {"SPDLOG_LEVEL"};
  // A run that works ends long before; the limit only ends one that hangs, and a sanitizer
  // build on a loaded machine can take several seconds just to start.
  launch.timeout = std::chrono::seconds(60);
  return launch;
}
