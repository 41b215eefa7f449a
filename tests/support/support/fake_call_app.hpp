#pragma once
// A small fake call app: the sound server's recording client, copied under the name of a call
// app, records from a device of the test's sound server, so that the server reports that app's
// binary as the one using the microphone. It quits when destroyed.

#include <filesystem>
#include <optional>
#include <string>

#include "support/process.hpp"

namespace support {

class FakeCallApp {
 public:
  // `folder` receives the copy named `name`.
  FakeCallApp(const std::filesystem::path& folder, const std::string& name, const std::string& device) {
    const auto copy = folder / name;
    std::filesystem::copy_file(*find_program("pacat"), copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    Launch launch;
    launch.program = copy;
    launch.args = {"--record", "--device=" + device, "/dev/null"};
    launch.timeout = std::chrono::minutes(5);
    child_.emplace(launch);
  }
  void quit() { child_.reset(); }

 private:
  std::optional<Child> child_;
};

}  // namespace support
