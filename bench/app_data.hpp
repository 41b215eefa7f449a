#pragma once
// What the benchmarks that start the built `tavrin` give it: a private data folder with its run
// folder, a signed-in account when asked, and a launch that reaches nothing beyond the machine.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace bench {

// The run folder the app's sockets go in, readable by its owner alone.
inline void make_run_folder(const std::filesystem::path& data) {
  std::filesystem::create_directories(data / "run");
  std::filesystem::permissions(data / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

// A signed-in account with tokens no server takes, readable by its owner alone.
inline void write_signed_in_account(const std::filesystem::path& data) {
  const auto file = data / "tavrin-account.json";
  support::write_file(file, R"({"client_id":"client-0","access_token":"access-0","refresh_token":"refresh-0",)"
                            R"("expires_at_ms":0,"email":"user@example.com","name":"Test User"})");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

// `tavrin args…` on the data folder `data`, with no session bus and the cloud at a port that
// answers nothing.
inline support::Launch app_launch(const std::filesystem::path& data, std::vector<std::string> args) {
  support::Launch l;
  l.program = support::built(TAVRIN_EXE);
  l.args = std::move(args);
  l.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = data.string();
  l.env["XDG_RUNTIME_DIR"] = (data / "run").string();
  l.env["XDG_CONFIG_HOME"] = (data / "config").string();
  l.env["XDG_CACHE_HOME"] = (data / "cache").string();
  l.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  l.env["TAVRIN_URL"] = "http://127.0.0.1:9";  // nothing leaves the machine
  l.timeout = std::chrono::minutes(5);
  return l;
}

}  // namespace bench
