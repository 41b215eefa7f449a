#pragma once
// The helper executable "marvex-helper" that does the camera and screen work out of process.

#include <filesystem>

#include "base/report.hpp"

namespace marvex_capture::helper {

// MARVEX_HELPER when set, else the first executable "marvex-helper" found in the running
// executable's folder or one of its ancestors. Fails with "marvex-helper not found".
base::Result<std::filesystem::path> path();

// The same search from `start` upwards, without the override (tests).
base::Result<std::filesystem::path> find_from(const std::filesystem::path& start);

}  // namespace marvex_capture::helper
