#pragma once
// Turning an existing recording into a meeting of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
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

// Probes the file and converts its audio with ffprobe and ffmpeg (started from an argument
// vector), makes a meeting of it and publishes its transcript. Every refusal of the file comes
// before the meetings folder is touched.
base::Result<ImportOutcome> import_recording(const ImportRequest& request);

// Wall-clock milliseconds since the Unix epoch, 0 before it.
std::uint64_t now_ms();
// Whether the path's extension, in ASCII lower case, is one of `extensions`.
bool has_extension(const std::filesystem::path& path, std::span<const std::string_view> extensions);

}  // namespace tavrin::meeting::import
