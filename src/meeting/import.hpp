#pragma once
// Turning an existing recording into a meeting of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace tavrin::meeting::import {

struct ImportRequest {
  std::filesystem::path file;
  std::optional<std::string> title;
  std::vector<std::string> attendees;  // trimmed, none empty
  float fps = 2.0F;
  bool vision = true;
};
struct ImportOutcome {
  std::string id;
  std::string title;
  std::optional<std::uint64_t> duration_ms;
  std::uint64_t vision_frames = 0;
  std::optional<std::string> vision_warning;
};

// Fails before touching the meetings folder when the file cannot be read.
base::Result<ImportOutcome> import_recording(const ImportRequest& request);

}  // namespace tavrin::meeting::import
