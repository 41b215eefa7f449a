#pragma once
// The helper executable "marvex-helper" that does the camera and screen work out of process.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json_fwd.hpp"
#include "base/report.hpp"

namespace marvex_capture::helper {

// MARVEX_HELPER when set, else the first executable "marvex-helper" found in the running
// executable's folder or one of its ancestors. Fails with "marvex-helper not found".
base::Result<std::filesystem::path> path();

// The same search from `start` upwards, without the override (tests).
base::Result<std::filesystem::path> find_from(const std::filesystem::path& start);

// One frame the helper grabbed from a movie, an element of its "frames" reply (a JSON array).
struct FrameFile {
  std::uint64_t t = 0;       // the movie time asked for, ms
  std::uint64_t actual = 0;  // the time of the frame decoded, ms
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string file;  // raw RGBA pixels, row by row
  friend bool operator==(const FrameFile&, const FrameFile&) = default;
};
const base::json::Record<FrameFile>& json_record(base::json::For<FrameFile>);

}  // namespace marvex_capture::helper
