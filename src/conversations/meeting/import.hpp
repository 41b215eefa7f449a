#pragma once
// Turning an existing recording into a meeting of its own.

#include <cstdint>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "base/report.hpp"
#include "vision/analyzer.hpp"
#include "vision/download.hpp"

namespace tavrin::meeting::import {

struct ImportRequest {
  std::filesystem::path file;
  std::optional<std::string> title;
  std::vector<std::string> attendees;  // trimmed, none empty
  float fps = 2.0F;
  bool vision = true;
  // The vision step's models and analyzer: the download and the app's loader by default.
  std::function<base::Result<vision::download::VisionModelPaths>(const std::atomic<bool>& cancel)> fetch_models =
      [](const std::atomic<bool>& cancel) { return vision::download::fetch_models(cancel); };
  vision::analyzer::Loader load_analyzer = vision::analyzer::load;
};
struct ImportOutcome {
  std::string id;
  std::string title;
  std::optional<std::uint64_t> duration_ms;
  std::uint64_t vision_frames = 0;
  std::optional<std::string> vision_warning;
};

// Probes the file and converts its audio (ffprobe and ffmpeg, started from an argument vector),
// makes a meeting of it, analyses a video's frames for speaker identification unless vision is
// off, and publishes its transcript. Every refusal of the file comes before the meetings folder is
// touched; a failed vision step only leaves its warning.
base::Result<ImportOutcome> import_recording(const ImportRequest& request);

// Wall-clock milliseconds since the Unix epoch, 0 before it.
std::uint64_t now_ms();
// Whether the path's extension, in ASCII lower case, is one of `extensions`.
bool has_extension(const std::filesystem::path& path, std::span<const std::string_view> extensions);

}  // namespace tavrin::meeting::import
