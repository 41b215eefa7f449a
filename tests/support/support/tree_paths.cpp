#include "support/tree_paths.hpp"

#include <stdexcept>
#include <string>
#include <system_error>

namespace support {

// Defined in the file tavrin_tree_paths writes for each executable: the build folder and the
// source tree, relative to the executable's folder.
extern const char* const build_from_executable;
extern const char* const tree_from_executable;

namespace {

const std::filesystem::path& executable_folder() {
  static const std::filesystem::path folder = [] {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot find the test executable: " + error.message());
    return executable.parent_path();
  }();
  return folder;
}

}  // namespace

std::filesystem::path built(std::string_view in_build) {
  return (executable_folder() / build_from_executable / in_build).lexically_normal();
}

std::filesystem::path in_tree(std::string_view in_tree) {
  return (executable_folder() / tree_from_executable / in_tree).lexically_normal();
}

}  // namespace support
