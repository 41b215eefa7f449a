#include "marvex_capture/helper.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/json_record.hpp"

namespace marvex_capture::helper {

namespace {

constexpr const char* kName = "marvex-helper";

bool executable_file(const std::filesystem::path& candidate) {
  std::error_code error;
  return std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

base::Result<std::filesystem::path> find_from(const std::filesystem::path& start) {
  for (std::filesystem::path folder = start; !folder.empty(); folder = folder.parent_path()) {
    if (executable_file(folder / kName)) return folder / kName;
    if (folder == folder.parent_path()) break;
  }
  return std::unexpected(base::Report("marvex-helper not found").caused_by("searched from " + start.string()));
}

base::Result<std::filesystem::path> path() {
  if (const char* override_path = std::getenv("MARVEX_HELPER"); override_path != nullptr && *override_path != '\0') {
    return std::filesystem::path(override_path);
  }
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(base::Report("marvex-helper not found").caused_by(error.message()));
  return find_from(executable.parent_path());
}

const base::json::Record<FrameFile>& json_record(base::json::For<FrameFile>) {
  using base::json::field;
  static const auto record = base::json::record<FrameFile>(
      "FrameFile", field("t", &FrameFile::t).required(), field("actual", &FrameFile::actual).required(),
      field("width", &FrameFile::width).required(), field("height", &FrameFile::height).required(),
      field("file", &FrameFile::file).required());
  return record;
}

}  // namespace marvex_capture::helper
